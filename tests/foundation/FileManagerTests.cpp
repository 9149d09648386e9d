// The file-exists test and the mapping of device paths onto the host.
#include "FoundationTestSupport.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

using namespace foundation_test;

namespace {

TEST(NSFileManagerTest, AnyFileSystemObjectExists)
{
    DeviceRootScope root;
    AutoreleasePool pool;
    writeFile(root.host("/file"), "x");
    fs::create_directory(root.host("/directory"));
    ASSERT_EQ(mkfifo(root.host("/fifo").c_str(), 0644), 0);
    fs::create_symlink("/file", root.host("/link"));  // a link's absolute target starts at the device root
    fs::create_symlink("/nowhere", root.host("/dangling"));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = root.host("/socket").string();
    // sun_path is a small fixed array; a strictly smaller size leaves room for the terminating
    // zero that strcpy writes, so a long temporary folder stops the test here.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // "/dangling" is absent because the test follows links to their target, and "/file/below"
    // because a plain file has nothing beneath it.
    struct Row {
        const char* path;
        bool exists;
    } rows[] = {
        {"/file", true},      {"/directory", true}, {"/fifo", true},    {"/socket", true},
        {"/link", true},      {"/dangling", false}, {"/missing", false}, {"/file/below", false},
    };
    id manager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
    EXPECT_EQ(manager, msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager")));
    for (const Row& row : rows)
        EXPECT_EQ(msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), NSString::make(row.path).autorelease()),
                  row.exists)
            << row.path;
    EXPECT_FALSE(msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), static_cast<id>(nullptr)));
    close(sock);
}

// The device root is the device's `/`: `..` of it is itself, and symbolic links, also
// those leading out of it, resolve inside it. A host file outside is never reached.
class DeviceRootJail : public ::testing::Test {
protected:
    DeviceRootJail()
    {
        std::string pattern = fs::temp_directory_path() / "qkt-outside-XXXXXX";
        outside = mkdtemp(pattern.data());
        fs::create_directories(root.host("/etc"));
        // The inside and outside files differ in their name value, so a read that got out would
        // show "host" instead of "device".
        writeFile(root.host("/etc/hostname"), "{ name = device; }");
        writeFile(outside / "secret", "{ name = host; }");
        fs::create_directory_symlink("/etc", root.host("/link"));
        // On the host these steps would climb out of the root; with `..` stopping at the device
        // root, the link comes to the root's own /etc.
        fs::create_directory_symlink("../../../../../../../../../etc", root.host("/up"));
        // A host normally has this file while the device root has none, so finding it would mean
        // the link was followed on the host.
        fs::create_symlink("/etc/passwd", root.host("/passwd"));
        fs::create_directory_symlink(outside, root.host("/out"));
    }
    ~DeviceRootJail() override
    {
        std::error_code ignored;
        fs::remove_all(outside, ignored);
    }

    static id path(const std::string& text) { return NSString::make(text).autorelease(); }

    // Members are destroyed in reverse order, so the pool drains before the root folder is removed
    // and the old environment restored.
    DeviceRootScope root;
    AutoreleasePool pool;
    fs::path outside;
};

TEST_F(DeviceRootJail, ReadsFindTheRootsOwnFilesOrNone)
{
    const struct {
        std::string path;
        bool found;  // the root's /etc/hostname; otherwise nothing
    } rows[] = {
        {"/../../etc/hostname", true},
        {"/link/hostname", true},
        {"/up/hostname", true},
        {"etc/../../../etc/hostname", true},
        {"/../../etc/passwd", false},
        {"/passwd", false},
        {"/out/secret", false},
        {outside.string() + "/secret", false},
        {"/../../../../" + outside.string() + "/secret", false},
    };
    id manager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), path(row.path)), row.found);
        id handle = msgSend<id>(objc_getClass("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), path(row.path));
        ASSERT_EQ(handle != nullptr, row.found);
        if (handle) {
            auto* data = objc_cast<NSData>(msgSend<id>(handle, SELECTOR("readDataToEndOfFile")));
            ASSERT_TRUE(data);
            EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), "{ name = device; }");
        }
        auto* dictionary = objc_cast<NSDictionary>(
            msgSend<id>(objc_getClass("NSDictionary"), SELECTOR("dictionaryWithContentsOfFile:"), path(row.path)));
        EXPECT_EQ(dictionary ? NSStringValue(dictionary->objectForKey("name")) : "none", row.found ? "device" : "none");
        NSPropertyListReadResult read = NSPropertyListFromDeviceFile(row.path);
        EXPECT_EQ(static_cast<bool>(read), row.found) << read.error;
        struct stat status {};
        EXPECT_EQ(NSDeviceStat(row.path, status) == 0, row.found);
        // The file handed to exec and the loaders is the root's own.
        std::optional<NSDeviceFile> file = NSDeviceFile::open(row.path);
        ASSERT_EQ(file.has_value(), row.found);
        if (file) {
            struct stat opened {}, expected {};
            ASSERT_EQ(fstat(file->descriptor(), &opened), 0);
            ASSERT_EQ(::stat(root.host("/etc/hostname").c_str(), &expected), 0);
            EXPECT_EQ(opened.st_ino, expected.st_ino);
            EXPECT_EQ(fs::read_symlink(file->hostPath()), fs::canonical(root.host("/etc/hostname")));
        }
    }
    // A folder is no file to run, and a FIFO none to wait for.
    ASSERT_EQ(mkfifo(root.host("/etc/fifo").c_str(), 0600), 0);
    for (const char* notAFile : {"/link", "/etc/fifo"}) {
        errno = 0;
        EXPECT_FALSE(NSDeviceFile::open(notAFile)) << notAFile;
        EXPECT_EQ(errno, EACCES) << notAFile;
    }
}

TEST_F(DeviceRootJail, FolderListingsStayInTheRoot)
{
    // Links appear in a listing by name even when their target is lacking, as "out" and "passwd"
    // do. In "/up/../link/" the `..` applies to the folder the link leads to: /up is /etc, its
    // parent is the root, and /link then leads back to /etc.
    const struct {
        std::string path;
        std::optional<std::vector<std::string>> names;  // sorted; none: unreadable
        int error = 0;
    } rows[] = {
        {"/", std::vector<std::string>{"etc", "link", "out", "passwd", "up"}},
        {"/link", std::vector<std::string>{"hostname"}},
        {"/up/../link/", std::vector<std::string>{"hostname"}},
        {"/out", std::nullopt, ENOENT},
        {"/etc/hostname", std::nullopt, ENOTDIR},
        {"/passwd", std::nullopt, ENOENT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        errno = 0;
        auto names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(row.path);
        if (names)
            std::sort(names->begin(), names->end());
        EXPECT_EQ(names, row.names);
        if (!row.names) {
            EXPECT_EQ(errno, row.error);
        }
    }
}

TEST_F(DeviceRootJail, WritesLandInTheRootOrFail)
{
    fs::create_directories(root.host("/var/mobile"));
    // "/var/mobile/../../../../up/written" climbs four levels from a folder two deep, stops at the
    // root, then follows /up to /etc and so lands at /etc/written.
    const struct {
        std::string path;
        const char* landsAt;  // in the root; none: the write fails
    } rows[] = {
        {"/../../written", "/written"},
        {"/link/written", "/etc/written"},
        {"/var/mobile/../../../../up/written", "/etc/written"},
        {"/out/written", nullptr},  // leads to the root's own copy of that folder, which it lacks
        {"/../../../../" + outside.string() + "/written", nullptr},
    };
    Ref<NSData> bytes = NSData::make({'{', '}'});
    Ref<NSDictionary> dictionary = NSDictionary::make();
    for (const auto& row : rows) {
        for (BOOL atomically : {YES, NO}) {
            SCOPED_TRACE(row.path + (atomically ? " atomically" : " in place"));
            std::error_code ignored;
            // Two rows land at /etc/written and each row runs twice, so the file of an earlier
            // pass is removed first; the error when there is none is ignored.
            if (row.landsAt)
                fs::remove(root.host(row.landsAt), ignored);
            bool written = msgSend<BOOL>(bytes.get(), SELECTOR("writeToFile:atomically:"), path(row.path), atomically);
            EXPECT_EQ(written, row.landsAt != nullptr);
            // This writes over the data's file, and finding "<dict/>" afterwards shows that the
            // dictionary replaced the "{}" at the same place.
            written = msgSend<BOOL>(dictionary.get(), SELECTOR("writeToFile:atomically:"), path(row.path), atomically);
            EXPECT_EQ(written, row.landsAt != nullptr);
            if (row.landsAt) {
                EXPECT_NE(readFile(root.host(row.landsAt)).find("<dict/>"), std::string::npos);
            }
        }
    }
    // The host's side of the links holds only what it held.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(root.host("/..") / "written"));
}

TEST_F(DeviceRootJail, FoldersAreMadeInTheRoot)
{
    // Rows build on each other: the second names the folder the first made, without a leading
    // slash and with doubled and trailing ones, and making it again succeeds. The fourth adds
    // "below" to the /etc/made of the third.
    const struct {
        std::string path;
        std::optional<std::string> madeAt;  // in the root; none: it fails
        int error = 0;
    } rows[] = {
        {"/var/run", "/var/run"},
        {"var//run/", "/var/run"},
        {"/link/made", "/etc/made"},
        {"/../../up/made/below", "/etc/made/below"},
        {"/out/made", std::nullopt, ENOENT},  // the link leads to the root's own copy of that path, which it lacks
        {"/etc/hostname/below", std::nullopt, ENOTDIR},
        {"/passwd", std::nullopt, ENOENT},  // /etc/passwd, which the root lacks: a dangling link
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        errno = 0;
        EXPECT_EQ(NSDeviceCreateDirectories(row.path), row.madeAt ? 0 : -1);
        if (row.madeAt)
            EXPECT_TRUE(fs::is_directory(root.host(*row.madeAt)));
        else
            EXPECT_EQ(errno, row.error);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// Where the kernel has no openat2, no device file opens, rather than one outside the
// root, and the first attempt says why. A child process stands for such a kernel.
TEST_F(DeviceRootJail, WithoutOpenat2NothingOpens)
{
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    // A seccomp filter can't be removed once installed, so it goes into a child and leaves the
    // other tests' process alone.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(errors[1], 2);
        // Loads the system call number and compares it with openat2: on a match the next statement
        // answers ENOSYS, otherwise one statement is skipped and the call is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // A process without privileges may install a filter only after giving up new privileges,
        // so this order is required.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(100);
        id manager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
        bool found = msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), path("/etc/hostname"));
        bool read = msgSend<id>(objc_getClass("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"),
                                path("/etc/hostname")) != nullptr;
        bool written = msgSend<BOOL>(NSDictionary::make().get(), SELECTOR("writeToFile:atomically:"),
                                     path("/etc/written"), YES);
        // _exit leaves without the fixture's teardown, which would remove the folders the parent
        // still checks. Each operation that succeeded adds its own bit, so 5 would mean found and
        // written.
        _exit((found ? 1 : 0) + (read ? 2 : 0) + (written ? 4 : 0));
    }
    // The parent must close its own writing end, or the read loop would never see the end of the
    // pipe. Reading before waitpid also keeps the child from blocking on a full pipe.
    close(errors[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(errors[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: found, 2: read, 4: written; 100: no seccomp";
    EXPECT_FALSE(fs::exists(root.host("/etc/written")));
    // The whole text is compared, so the message must come once although the child tried three
    // operations.
    EXPECT_EQ(said, "Foundation: this kernel has no openat2 (Linux 5.6 or later has it), without which a device "
                    "path cannot be kept inside the device root; no device file is opened\n");
}

// Sets or clears environment variables for one test, restoring them after.
class EnvironmentScope {
public:
    // A null value unsets the variable. The old value is copied into the list before the change,
    // since the pointer from getenv may not outlive it.
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentScope()
    {
        // Undone newest first, so that a name set twice ends at its value from before the first
        // call.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(NSDevicePathTest, RootComesFromTheEnvironment)
{
    // The device root variable wins, then the data home, then the home folder; an empty value
    // counts as unset, as in the third and fifth rows.
    struct Row {
        const char* deviceRoot;
        const char* dataHome;
        const char* home;
        const char* root;
    } rows[] = {
        {"/r", "/data", "/home/u", "/r"},
        {"/r/", nullptr, nullptr, "/r/"},
        {"", "/data", "/home/u", "/data/quartzkeytints/device"},
        {nullptr, "/data", "/home/u", "/data/quartzkeytints/device"},
        {nullptr, "", "/home/u", "/home/u/.local/share/quartzkeytints/device"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/quartzkeytints/device"},
    };
    for (const Row& row : rows) {
        EnvironmentScope environment;
        environment.set("QKT_DEVICE_ROOT", row.deviceRoot);
        environment.set("XDG_DATA_HOME", row.dataHome);
        environment.set("HOME", row.home);
        // The rows expect different roots within one process, so the root must be read from the
        // environment anew and not kept from the first call.
        EXPECT_EQ(NSDeviceRoot(), row.root);
        std::string expected = std::string(row.root);
        // The join puts in one slash: root "/r/" and "/var/mobile/x.plist" give
        // "/r/var/mobile/x.plist", though NSDeviceRoot keeps the trailing slash.
        if (expected.back() == '/')
            expected.pop_back();
        EXPECT_EQ(NSDevicePath("/var/mobile/x.plist"), expected + "/var/mobile/x.plist");
    }
}

// The root's folder is kept open between calls: each change of the variables that
// name it, and a folder removed and made anew at its path, is seen at the next call,
// also in a forked child.
// One thread kept for a test, which runs what it is given, one thing at a time.
class OtherThread {
public:
    OtherThread() : m_thread([this] { serve(); }) {}
    ~OtherThread()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    std::string run(const std::function<std::string()>& work)
    {
        std::unique_lock guard(m_lock);
        m_work = &work;
        m_wake.notify_all();
        m_wake.wait(guard, [&] { return !m_work; });
        return m_result;
    }

private:
    void serve()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return m_stop || m_work; });
            if (m_stop)
                return;
            m_result = (*m_work)();
            m_work = nullptr;
            m_wake.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    const std::function<std::string()>* m_work = nullptr;
    std::string m_result;
    bool m_stop = false;
    std::thread m_thread;
};

TEST(NSDevicePathTest, TheKeptRootFollowsTheEnvironmentAndTheFolder)
{
    DeviceRootScope first, second;
    writeFile(first.host("/which"), "first");
    writeFile(second.host("/which"), "second");
    auto which = [] {
        int fd = NSDeviceOpen("/which", O_RDONLY | O_CLOEXEC);
        char buffer[16] = {};
        ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer - 1);
        if (fd >= 0)
            ::close(fd);
        return n < 0 ? std::string("none") : std::string(buffer);
    };
    const struct {
        const char* step;
        std::function<void()> change;
        std::string expected;
    } steps[] = {
        {"the first root", [&] { setenv("QKT_DEVICE_ROOT", first.path().c_str(), 1); }, "first"},
        {"the second root", [&] { setenv("QKT_DEVICE_ROOT", second.path().c_str(), 1); }, "second"},
        {"the first again, spelt with a slash", [&] { setenv("QKT_DEVICE_ROOT", (first.path().string() + "/").c_str(), 1); }, "first"},
        {"its folder removed and made anew",
         [&] {
             fs::remove_all(first.path());
             writeFile(first.host("/which"), "anew");
         },
         "anew"},
        {"no folder at the path", [&] { fs::remove_all(first.path()); }, "none"},
    };
    // A thread that read at the step before, and so kept that step's root, reads as
    // this one does after this one read.
    OtherThread other;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(which(), step.expected);
        EXPECT_EQ(other.run(which), step.expected);
        // A child forked from this process reads as it does.
        pid_t child = fork();
        if (child == 0)
            _exit(which() == step.expected ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// An existence test hands what it found to a read that follows at once on the same
// thread: that read gives the file as the test found it, even if it was replaced in
// between. Any other device call, another path, a wait, another thread or another
// root in between makes the read look the path up again, and nothing stays open.
TEST(NSFileManagerTest, AReadRightAfterAnExistenceTestReadsWhatTheTestFound)
{
    DeviceRootScope root, second;
    AutoreleasePool pool;
    writeFile(root.host("/other"), "other");
    writeFile(second.host("/file"), "second root");
    auto read = [](const char* path) -> std::string {
        AutoreleasePool inner;
        id handle = msgSend<id>(objc_getClass("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"),
                                NSString::make(path).autorelease());
        auto* data = objc_cast<NSData>(msgSend<id>(handle, SELECTOR("readDataToEndOfFile")));
        return data ? std::string(data->bytes.begin(), data->bytes.end()) : "none";
    };
    auto openDescriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    OtherThread other;
    const struct {
        const char* between;
        std::function<void()> act;
        const char* path;
        std::string expected;
    } rows[] = {
        {"nothing", [] {}, "/file", "found"},
        {"a wait", [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, "/file", "replaced"},
        {"another device call", [] { struct stat status; NSDeviceStat("/other", status); }, "/file", "replaced"},
        {"nothing, another path read", [] {}, "/other", "other"},
        {"another root", [&] { setenv("QKT_DEVICE_ROOT", second.path().c_str(), 1); }, "/file", "second root"},
        {"nothing, the read on another thread", [] {}, nullptr, "replaced"},
    };
    id manager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.between);
        setenv("QKT_DEVICE_ROOT", root.path().c_str(), 1);
        writeFile(root.host("/file"), "found");
        read("/other");  // the root kept, so that the count below holds no root's folder
        long before = openDescriptors();
        EXPECT_TRUE(msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), NSString::make("/file").autorelease()));
        writeFile(root.host("/new"), "replaced");
        fs::rename(root.host("/new"), root.host("/file"));
        row.act();
        EXPECT_EQ(row.path ? read(row.path) : other.run([&] { return read("/file"); }), row.expected);
        setenv("QKT_DEVICE_ROOT", root.path().c_str(), 1);
        read("/other");
        EXPECT_EQ(openDescriptors(), before);
    }
    // A forked child does not share the parent's found file (nor its offset).
    setenv("QKT_DEVICE_ROOT", root.path().c_str(), 1);
    EXPECT_TRUE(msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), NSString::make("/other").autorelease()));
    pid_t child = fork();
    if (child == 0)
        _exit(read("/other") == "other" ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read("/other"), "other");
}

}  // namespace
