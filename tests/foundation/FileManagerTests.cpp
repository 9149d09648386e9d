// The file-exists test and the mapping of device paths onto the host.
#include "FoundationTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

using namespace foundation_test;

namespace {

TEST(NSFileManagerTest, AnyFileSystemObjectExists)
{
    DeviceRootScope root;
    AutoreleasePool pool;
    writeFile(root.host("/file"), "x");
    fs::create_directory(root.host("/directory"));
    ASSERT_EQ(mkfifo(root.host("/fifo").c_str(), 0644), 0);
    fs::create_symlink(root.host("/file"), root.host("/link"));
    fs::create_symlink(root.host("/nowhere"), root.host("/dangling"));
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = root.host("/socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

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

// Sets or clears environment variables for one test, restoring them after.
class EnvironmentScope {
public:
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
        EXPECT_EQ(NSDeviceRoot(), row.root);
        std::string expected = std::string(row.root);
        if (expected.back() == '/')
            expected.pop_back();
        EXPECT_EQ(NSDevicePath("/var/mobile/x.plist"), expected + "/var/mobile/x.plist");
    }
}

}  // namespace
