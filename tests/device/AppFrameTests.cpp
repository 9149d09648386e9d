// The frame SpringBoard reads from the app in front, against a stand-in app that hands
// over whatever bytes the test prepared: only a frame whose header fits the screen is
// taken, only the rows it says were drawn are copied, and a refused frame leaves the
// last one on screen with a line in the log.
#include <SpringBoard/SBAppFrame.h>
#include <SpringBoard/SBApplication.h>

#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int width = 4, height = 3, stride = width * 4;

// Answers every command; for `frame PATH`, writes the bundle's next-frame file over the
// start of PATH. It is started from its descriptor, so it finds its bundle through the
// root, not through its own name.
constexpr const char* standInApp = R"(#!/usr/bin/env python3
import os, sys
here = os.path.join(os.environ["QKT_DEVICE_ROOT"], "Applications/Frames.app")
for line in sys.stdin:
    words = line.split()
    if words[:1] == ["frame"]:
        with open(os.path.join(here, "next-frame"), "rb") as f:
            data = f.read()
        fd = os.open(words[1], os.O_WRONLY)
        os.pwrite(fd, data, 0)
        os.close(fd)
    print("{}", flush=True)
)";

class AppFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qkt-app-frame-" + std::to_string(getpid()));
        bundle = root / "Applications/Frames.app";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Frames") << standInApp;
        fs::permissions(bundle / "Frames", fs::perms::owner_all);
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        ASSERT_EQ(cairo_image_surface_get_stride(surface), stride);
        std::string why;
        app = SBApplication::launch({"org.example.frames", "Frames", "/Applications/Frames.app", "Frames", nullptr, ""},
                                    why);
        ASSERT_TRUE(app) << why;
    }
    void TearDown() override
    {
        app.reset();
        cairo_surface_destroy(surface);
        unsetenv("QKT_DEVICE_ROOT");
        fs::remove_all(root);
    }

    // The next frame the app hands over: the header, then every row of one colour.
    void prepare(SBAppFrameHeader header, std::uint32_t colour)
    {
        std::string bytes(SBAppFrameFileSize(stride, height), '\0');
        std::memcpy(bytes.data(), &header, sizeof header);
        for (std::size_t at = SBAppFramePixelsOffset; at < bytes.size(); at += 4)
            std::memcpy(bytes.data() + at, &colour, 4);
        std::ofstream(bundle / "next-frame", std::ios::binary) << bytes;
    }

    static SBAppFrameHeader header(std::uint64_t counter, std::uint32_t top = 0, std::uint32_t bottom = height)
    {
        return {SBAppFrameMagic, SBAppFrameVersion, width, height, stride, top, bottom, 0, counter};
    }

    // The first pixel of each row of the surface.
    std::vector<std::uint32_t> rows()
    {
        cairo_surface_flush(surface);
        std::vector<std::uint32_t> found;
        for (int y = 0; y < height; y++) {
            std::uint32_t pixel;
            std::memcpy(&pixel, cairo_image_surface_get_data(surface) + y * stride, 4);
            found.push_back(pixel);
        }
        return found;
    }

    fs::path root, bundle;
    cairo_surface_t* surface = nullptr;
    std::unique_ptr<SBApplication> app;
};

using Rows = std::vector<std::uint32_t>;
constexpr std::uint32_t red = 0xffff0000, green = 0xff00ff00, blue = 0xff0000ff;

TEST_F(AppFrame, AFrameThatDoesNotFitIsRefusedAndTheLastStays)
{
    prepare(header(0), red);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app->readFrame(surface)) << "no frame yet, and none counted";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does not fit"), std::string::npos);

    prepare(header(1), red);
    ASSERT_TRUE(app->readFrame(surface));
    EXPECT_EQ(rows(), (Rows{red, red, red}));

    struct Case {
        const char* what;
        void (*spoil)(SBAppFrameHeader&);
    };
    const Case cases[] = {
        {"no frame header", [](SBAppFrameHeader& h) { h.magic = 0x01020304; }},
        {"another version of the frame", [](SBAppFrameHeader& h) { h.version = 2; }},
        {"another width", [](SBAppFrameHeader& h) { h.width = width + 1; }},
        {"another height", [](SBAppFrameHeader& h) { h.height = height - 1; }},
        {"another stride", [](SBAppFrameHeader& h) { h.stride = stride + 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SBAppFrameHeader spoilt = header(2);
        c.spoil(spoilt);
        prepare(spoilt, blue);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(app->readFrame(surface)) << "the last frame stays on screen";
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.what), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(rows(), (Rows{red, red, red}));
    }
}

TEST_F(AppFrame, OnlyTheRowsDrawnSinceTheLastFrameAreCopied)
{
    prepare(header(1), red);
    ASSERT_TRUE(app->readFrame(surface));

    prepare(header(2, 1, 2), green);
    ASSERT_TRUE(app->readFrame(surface));
    EXPECT_EQ(rows(), (Rows{red, green, red})) << "the next frame: its drawn rows";

    prepare(header(2, 0, 3), blue);
    ASSERT_TRUE(app->readFrame(surface));
    EXPECT_EQ(rows(), (Rows{red, green, red})) << "the same frame again: nothing";

    prepare(header(5, 0, 1), blue);
    ASSERT_TRUE(app->readFrame(surface));
    EXPECT_EQ(rows(), (Rows{blue, blue, blue})) << "frames missed between: every row";

    prepare(header(6, 2, 9), green);
    ASSERT_TRUE(app->readFrame(surface));
    EXPECT_EQ(rows(), (Rows{green, green, green})) << "drawn rows past the end: every row";
}

}  // namespace
