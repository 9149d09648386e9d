// Helpers for the Foundation tests: a private device root, files, and small
// constructors for expected property lists.
#pragma once

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace foundation_test {

namespace fs = std::filesystem;

// A fresh folder, made the device root for as long as it lives.
class DeviceRootScope {
public:
    // The parent folder is base if given, else TMPDIR, else /tmp.
    explicit DeviceRootScope(const char* base = nullptr)
    {
        std::string pattern = std::string(base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) +
                              "/qkt-foundation-XXXXXX";
        // mkdtemp writes the real name over the X's, so pattern is a changeable string and is
        // copied to m_path afterwards. A throw here leaves the environment untouched.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        const char* old = std::getenv("QKT_DEVICE_ROOT");
        m_hadRoot = old != nullptr;
        // Copied now, because setenv may make the pointer from getenv invalid.
        if (old)
            m_oldRoot = old;
        setenv("QKT_DEVICE_ROOT", m_path.c_str(), 1);
    }
    ~DeviceRootScope()
    {
        // A variable that was unset is unset again rather than set to an empty text, hence the
        // separate flag.
        if (m_hadRoot)
            setenv("QKT_DEVICE_ROOT", m_oldRoot.c_str(), 1);
        else
            unsetenv("QKT_DEVICE_ROOT");
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the folder and restore the environment a second time.
    DeviceRootScope(const DeviceRootScope&) = delete;
    DeviceRootScope& operator=(const DeviceRootScope&) = delete;

    const fs::path& path() const { return m_path; }
    // Dropping the leading slash matters: joining an absolute path would discard m_path, so
    // "/etc/x" would name the host's own file. `..` and links are left as they are.
    fs::path host(const std::string& devicePath) const { return m_path / fs::path(devicePath).relative_path(); }

private:
    fs::path m_path;
    bool m_hadRoot = false;
    std::string m_oldRoot;
};

inline void writeFile(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command; gives its standard output and exit status.
inline std::pair<std::string, int> run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // The output was read to its end first, so the command can't block on a full pipe. An exit by
    // signal gives -1, as does a failed popen.
    int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline std::string sourceDir()
{
    const char* dir = std::getenv("QKT_SOURCE_DIR");
    return dir ? dir : ".";
}

inline std::string quoted(const fs::path& path)
{
    std::string text = "'";  // appended: GCC 12 -O3 warns (-Wrestrict) on "'" + temporary
    text += path.string();
    return text + "'";
}

// ---- expected values ---------------------------------------------------------------
using Obj = Ref<NSObject>;

inline Obj S(std::string_view text)
{
    return NSString::make(text);
}
inline Obj I(std::int64_t value)
{
    return NSNumber::makeInteger(value);
}
// For values above the signed range, up to 2^64 - 1.
inline Obj U(std::uint64_t value)
{
    return NSNumber::makeUnsigned(value);
}
inline Obj R(double value)
{
    return NSNumber::makeReal(value);
}
inline Obj B(bool value)
{
    return NSNumber::makeBool(value);
}
inline Obj Data(std::vector<std::uint8_t> bytes)
{
    return NSData::make(std::move(bytes));
}
inline Obj Date(double since2001)
{
    return NSDate::make(since2001);
}
inline Obj A(std::initializer_list<Obj> items)
{
    return NSArray::make(std::vector<Obj>(items));
}
inline Obj D(std::initializer_list<std::pair<const char*, Obj>> entries)
{
    auto dictionary = NSDictionary::make();
    for (const auto& [key, value] : entries)
        dictionary->setObject(key, value);
    return dictionary;
}

// Equality that also tells kinds apart: a boolean is not the integer 1, a real 1.0 is
// not the integer 1, and -1 is not 2^64 - 1.
inline bool same(id a, id b)
{
    if (!a || !b)
        return a == b;
    // Classes must match, except that two dictionaries or two arrays may differ, as a mutable and
    // an immutable one do; past this point the cast of b succeeds wherever that of a did.
    if (object_getClass(a) != object_getClass(b) &&
        !(objc_cast<NSDictionary>(a) && objc_cast<NSDictionary>(b)) && !(objc_cast<NSArray>(a) && objc_cast<NSArray>(b)))
        return false;
    if (auto* x = objc_cast<NSNumber>(a)) {
        auto* y = objc_cast<NSNumber>(b);
        auto integral = [](const NSNumber* n) {
            return n->kind() == NSNumber::Kind::Integer || n->kind() == NSNumber::Kind::Unsigned;
        };
        // Integer and Unsigned count as one kind, so I(1) and U(1) go on to the comparison by
        // value; other kinds must match exactly.
        if (integral(x) != integral(y) || (!integral(x) && x->kind() != y->kind()))
            return false;
        return x->isEqual(*y);
    }
    if (auto* x = objc_cast<NSArray>(a)) {
        auto* y = objc_cast<NSArray>(b);
        if (x->objects.size() != y->objects.size())
            return false;
        for (std::size_t i = 0; i < x->objects.size(); i++)
            if (!same(x->objects[i].get(), y->objects[i].get()))
                return false;
        return true;
    }
    if (auto* x = objc_cast<NSDictionary>(a)) {
        auto* y = objc_cast<NSDictionary>(b);
        if (x->count() != y->count())
            return false;
        // Entries are compared by position, so the keys must also come in the same order.
        for (std::size_t i = 0; i < x->count(); i++) {
            const auto& ex = x->entries()[i];
            const auto& ey = y->entries()[i];
            if (ex.key->value != ey.key->value || !same(ex.value.get(), ey.value.get()))
                return false;
        }
        return true;
    }
    // What is left, such as strings, data and dates, is compared by its own isEqual:.
    return msgSend<BOOL>(a, SELECTOR("isEqual:"), b);
}

// Readable text of a property list for failure messages.
inline std::string show(id obj)
{
    if (!obj)
        return "(none)";
    // An object with no XML form, such as one that is not a property list, falls back to its
    // description.
    std::optional<std::string> xml = NSPropertyListXMLData(obj);
    return xml ? *xml : NSDescription(obj);
}

}  // namespace foundation_test
