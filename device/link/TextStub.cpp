#include "TextStub.h"

#include "ObjectFile.h"

#include <fstream>
#include <sstream>

namespace qkld {
namespace {

std::string trim(const std::string& s)
{
    std::size_t begin = s.find_first_not_of(" \t\r'\"");
    std::size_t end = s.find_last_not_of(" \t\r'\"");
    return begin == std::string::npos ? "" : s.substr(begin, end - begin + 1);
}

// A flow list "[ a, b, ... ]" starting on `line`, continued on the next lines.
std::vector<std::string> flowList(std::string text, std::istream& in)
{
    std::string more;
    while (text.find(']') == std::string::npos && std::getline(in, more))
        text += " " + more;
    std::size_t open = text.find('['), close = text.find(']');
    std::vector<std::string> items;
    if (open == std::string::npos || close == std::string::npos)
        return items;
    std::stringstream list(text.substr(open + 1, close - open - 1));
    std::string item;
    while (std::getline(list, item, ','))
        if (!trim(item).empty())
            items.push_back(trim(item));
    return items;
}

class StubReader {
public:
    StubReader(const std::string& path, const std::string& target) : path_(path), target_(target) {}

    void line(const std::string& text, std::istream& in)
    {
        std::string body = trim(text);
        if (text.starts_with("--- ")) {
            stubs.emplace_back();
            return;
        }
        if (body.empty() || body[0] == '#' || stubs.empty())
            return;
        bool topLevel = text[0] != ' ' && text[0] != '-';
        if (topLevel)
            inExports_ = body == "exports:" || body == "reexports:";
        if (body.starts_with("- "))
            body = trim(body.substr(2));
        std::size_t colon = body.find(':');
        if (colon == std::string::npos)
            return;
        std::string key = body.substr(0, colon), value = body.substr(colon + 1);
        if (topLevel)
            topLevelKey(key, trim(value));
        else if (inExports_)
            exportKey(key, value, in);
    }

    std::vector<TextStub> stubs;

private:
    void topLevelKey(const std::string& key, const std::string& value)
    {
        TextStub& stub = stubs.back();
        if (key == "install-name")
            stub.installName = value;
        else if ((key == "current-version" && !parseVersion(value, &stub.currentVersion)) ||
                 (key == "compatibility-version" && !parseVersion(value, &stub.compatibilityVersion)))
            throw LinkError(path_ + ": " + key + " is not a version: " + value);
    }

    void exportKey(const std::string& key, const std::string& value, std::istream& in)
    {
        std::vector<std::string> items = flowList(value, in);
        if (key == "targets") {
            matches_ = false;
            for (const auto& t : items)
                matches_ = matches_ || t == target_;
            return;
        }
        if (!matches_)
            return;
        for (const auto& item : items) {
            if (key == "symbols" || key == "weak-symbols" || key == "thread-local-symbols") {
                stubs.back().symbols.insert(item);
            } else if (key == "objc-classes") {
                stubs.back().symbols.insert("_OBJC_CLASS_$_" + item);
                stubs.back().symbols.insert("_OBJC_METACLASS_$_" + item);
            } else if (key == "objc-ivars") {
                stubs.back().symbols.insert("_OBJC_IVAR_$_" + item);
            }
        }
    }

    const std::string& path_;
    const std::string& target_;
    bool inExports_ = false;
    bool matches_ = false;
};

}  // namespace

bool parseVersion(const std::string& text, std::uint32_t* packed)
{
    std::uint32_t parts[3] = {0, 0, 0};
    std::stringstream in(text);
    std::string part;
    for (int i = 0; std::getline(in, part, '.'); ++i) {
        if (i > 2 || part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 5)
            return false;
        parts[i] = std::uint32_t(std::stoul(part));
    }
    if (parts[0] > 0xffff || parts[1] > 0xff || parts[2] > 0xff)
        return false;
    *packed = parts[0] << 16 | parts[1] << 8 | parts[2];
    return true;
}

std::vector<TextStub> TextStub::read(const std::string& path, const std::string& target)
{
    std::ifstream in(path);
    if (!in)
        throw LinkError(path + ": cannot be read");
    StubReader reader(path, target);
    std::string text;
    while (std::getline(in, text))
        reader.line(text, in);
    for (const auto& stub : reader.stubs)
        if (stub.installName.empty())
            throw LinkError(path + ": a library without an install-name");
    if (reader.stubs.empty())
        throw LinkError(path + ": not a text stub");
    return reader.stubs;
}

}  // namespace qkld
