// The device under load: several programs lay out their keyboards and panels without
// pause while the device tool saves colours without pause. Every layout must show a
// colour that was saved, and nothing may fail.
#include "DeviceSession.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern char** environ;

using namespace testing_support;
using nlohmann::json;

namespace {

struct Colour {
    const char* description;
    json components;  // as a panel's background
    json pixel;       // as the keyboard tint's centre pixel
};

const Colour colours[] = {
    {"UIDeviceRGBColorSpace 1 0 0 1", {1, 0, 0, 1}, {255, 0, 0, 255}},
    {"UIDeviceRGBColorSpace 0 0 1 1", {0, 0, 1, 1}, {0, 0, 255, 255}},
    {"UIDeviceRGBColorSpace 0 1 0 1", {0, 1, 0, 1}, {0, 255, 0, 255}},
};

constexpr int saveCount = 40;

// Runs `tintsim settings save` `saveCount` times; exits with the number of failed saves,
// after writing the number of saves to `countFd`.
[[noreturn]] void saveAll(const DeviceRoot& root, int countFd)
{
    std::string tool = deviceBin("tintsim").string();
    std::string rootPath = root.path().string();
    int saves = 0, failures = 0;
    for (std::size_t n = 1; n <= saveCount; n++) {
        std::string description = colours[n % std::size(colours)].description;
        const char* argv[] = {tool.c_str(), "--root", rootPath.c_str(), "settings", "save", description.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures++;
        posix_spawn_file_actions_destroy(&actions);
        saves++;
    }
    ssize_t ignored = ::write(countFd, &saves, sizeof saves);
    (void)ignored;
    _exit(failures);
}

TEST(DeviceLoadTest, EveryLayoutShowsASavedColourWhileColoursAreSaved)
{
    DeviceRoot root;
    root.install();
    root.writeSettings(openEntry("on") + recordEntry({"UIDeviceRGBColorSpace", "1", "0", "0", "1"}));

    struct Program {
        const char* name;
        bool panels;
        std::unique_ptr<DeviceSession> session;
    };
    std::vector<Program> programs;
    for (auto [name, panels] : {std::pair{"SpringBoard", true}, {"SpringBoard", true}, {"Notes", false}}) {
        programs.push_back({name, panels, std::make_unique<DeviceSession>(name, root)});
        ASSERT_TRUE(programs.back().session->send("keyboard set-backdrop 0 0 0 320 216").contains("backdrop"));
    }

    std::set<json> pixels, backgrounds;
    for (const Colour& colour : colours) {
        pixels.insert(colour.pixel);
        backgrounds.insert(colour.components);
    }

    int countPipe[2];
    ASSERT_EQ(::pipe(countPipe), 0);
    pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0)
        saveAll(root, countPipe[1]);
    ::close(countPipe[1]);

    // Every program lays out over and over until the saver has ended (its count arrives).
    long reads = 0, wrong = 0;
    for (pollfd saved{countPipe[0], POLLIN, 0}; ::poll(&saved, 1, 0) == 0;) {
        for (Program& program : programs) {
            DeviceSession& session = *program.session;
            session.send("keyboard layout");
            json pixel = session.send("tint")["tint"]["image"]["pixel"];
            reads++;
            if (!pixels.count(pixel)) {
                wrong++;
                ADD_FAILURE() << program.name << " keyboard tint " << pixel;
            }
            if (!program.panels)
                continue;
            for (const char* panel : {"cc layout", "hud layout"}) {
                json background = session.send(panel)["background"];
                reads++;
                if (!backgrounds.count(background)) {
                    wrong++;
                    ADD_FAILURE() << program.name << " " << panel << " " << background;
                }
            }
        }
    }

    int status = 0, saves = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    if (::read(countPipe[0], &saves, sizeof saves) != sizeof saves)
        saves = 0;
    ::close(countPipe[0]);
    int failedSaves = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::printf("layouts checked: %ld, showing an unsaved colour: %ld; saves: %d, failed: %d\n", reads, wrong, saves,
                failedSaves);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(saves, saveCount);
    EXPECT_GE(reads, 7) << "at least one round of every program's layouts";
    for (Program& program : programs)
        EXPECT_EQ(program.session->finish(), 0) << program.name << "\n" << program.session->log();
}

}  // namespace
