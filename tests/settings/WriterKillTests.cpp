// Writers of the settings file killed at random points, as a person closing the app or
// a crashing process would: readers beside them only ever see whole versions, and
// nothing the killed writers were writing stays in the preferences folder.
#include <settings/Settings.h>

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The colours the writers save; they differ in length, so that a torn file cannot
// pass for one of them.
const std::vector<std::string>& savedColours()
{
    static const std::vector<std::string> colours = {
        "UIDeviceRGBColorSpace 1 0 0 1",
        "UIDeviceRGBColorSpace 0 0 1 " + std::string(2000, '1'),
        "UIDeviceWhiteColorSpace 0.5 1",
    };
    return colours;
}

// 0 when the file holds one whole version the writers could have written, else why not.
int checkVersion(const fs::path& path)
{
    AutoreleasePool pool;
    NSPropertyListReadResult result = NSPropertyListFromFile(path.string());
    auto* settings = objc_cast<NSDictionary>(result.object.get());
    if (!settings)
        return 10;
    std::string open = NSStringValue(settings->objectForKey(settingsOpenKey));
    if (open != "on" && open != "off")
        return 11;
    auto* record = objc_cast<NSArray>(settings->objectForKey(settingsSaveColorKey));
    if (!record)
        return 12;
    std::string description;
    for (const auto& item : record->objects) {
        if (!description.empty())
            description += ' ';
        description += NSStringValue(item.get());
    }
    for (const std::string& colour : savedColours())
        if (description == colour)
            return 0;
    return 13;
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class WriterKillTest : public ::testing::Test {
protected:
    WriterKillTest()
    {
        // In memory where possible: a kill waits for the fsync under way, and a disk's
        // fsync would leave time for only a few hundred kills.
        std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                              "qkt-kill-XXXXXX";
        root = mkdtemp(pattern.data());
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        path = root / fs::path(settingsFilePath).relative_path();
        fs::create_directories(path.parent_path());
    }
    ~WriterKillTest() override
    {
        unsetenv("QKT_DEVICE_ROOT");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root, path;
};

// Hundreds of short-lived writer processes, each toggling and saving in a loop until
// it is killed at a random moment; half of them write through named temporary files,
// as on a file system without unnamed ones.
TEST_F(WriterKillTest, EveryVersionIsWholeAndNothingIsLeftBehind)
{
    ASSERT_TRUE(settingsCreate());
    ASSERT_TRUE(settingsWriteValue(settingsSaveColorKey,
                                   settingsMakeColorRecord(NSString::make(savedColours()[0]).get()).get()));

    // The readers read until the killing is over: until `killing` hangs up.
    int readCounts[2] = {};
    int readerPipe[2], killing[2];
    ASSERT_EQ(::pipe(readerPipe), 0);
    ASSERT_EQ(::pipe(killing), 0);
    std::vector<pid_t> readers;
    for (int r = 0; r < 2; r++) {
        pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            ::close(killing[1]);
            int reads = 0;
            for (pollfd over{killing[0], POLLIN, 0};;) {
                if (int why = checkVersion(path))
                    _exit(why);
                reads++;
                if (::poll(&over, 1, 0) != 0)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));  // leave the writers room
            }
            ssize_t ignored = ::write(readerPipe[1], &reads, sizeof reads);
            (void)ignored;
            _exit(0);
        }
        readers.push_back(reader);
    }
    ::close(readerPipe[1]);
    ::close(killing[0]);

    // Three writers run at once, so that each also meets the others' temporary files;
    // one of them, picked at random, is killed after a random moment and replaced.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMicroseconds(0, 2000);
    int kills = 0, failedWriters = 0, started = 0;
    auto startWriter = [&]() -> pid_t {
        int n = started++;
        pid_t writer = fork();
        if (writer == 0) {
            ::close(killing[1]);
            if (n % 2)
                setenv("QKT_ATOMIC_WRITE_NAMED", "1", 1);
            for (std::size_t i = static_cast<std::size_t>(n);; i++) {
                AutoreleasePool pool;
                const std::string& colour = savedColours()[i % savedColours().size()];
                if (!settingsToggle() ||
                    !settingsWriteValue(settingsSaveColorKey, settingsMakeColorRecord(NSString::make(colour).get()).get()))
                    _exit(2);
            }
        }
        return writer;
    };
    auto stop = [&](pid_t writer) {
        ::kill(writer, SIGKILL);
        int status = 0;
        if (waitpid(writer, &status, 0) == writer && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            kills++;
        else
            failedWriters++;
    };
    std::vector<pid_t> writers;
    const int writersKilled = 500;
    while (kills + failedWriters < writersKilled) {
        while (writers.size() < 3) {
            writers.push_back(startWriter());
            ASSERT_GT(writers.back(), 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        std::size_t victim = std::uniform_int_distribution<std::size_t>(0, writers.size() - 1)(random);
        stop(writers[victim]);
        writers.erase(writers.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    for (pid_t writer : writers)
        stop(writer);
    ::close(killing[1]);
    for (pid_t reader : readers) {
        int status = 0;
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        // Exit codes: 10 not a dictionary, 11 no flag, 12 no record, 13 a record never saved.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
    }
    for (int& count : readCounts)
        if (::read(readerPipe[0], &count, sizeof count) != sizeof count)
            count = 0;
    ::close(readerPipe[0]);

    std::size_t leftBeforeNextWrite = folderEntries(path.parent_path()).size() - 1;
    std::printf("writers killed: %d, failed: %d; reads checked: %d; temporary files left by the killed: %zu\n", kills,
                failedWriters, readCounts[0] + readCounts[1], leftBeforeNextWrite);
    EXPECT_EQ(failedWriters, 0);
    EXPECT_EQ(kills, writersKilled + 2) << "and the two still running at the end";
    EXPECT_GT(readCounts[0] + readCounts[1], 0);
    EXPECT_EQ(checkVersion(path), 0);

    // The next writer that runs to the end removes whatever the killed ones left.
    ASSERT_TRUE(settingsToggle());
    EXPECT_EQ(folderEntries(path.parent_path()), std::vector<std::string>{path.filename().string()});
    EXPECT_EQ(checkVersion(path), 0);
}

}  // namespace
