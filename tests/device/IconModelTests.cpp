// The home screen's model of the installed apps, read in the process: folders and
// bundles inside the device root only, and a bundle read again only when it changed.
#include <SpringBoard/SBIconModel.h>

#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class IconModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = fs::temp_directory_path() / ("qkt-icon-model-" + std::to_string(getpid()));
        root = scratch / "root";
        outside = scratch / "outside";
        fs::create_directories(root / "Applications");
        fs::create_directories(outside);
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QKT_DEVICE_ROOT");
        fs::remove_all(scratch);
    }

    static void writeBundle(const fs::path& bundle, const std::string& identifier)
    {
        fs::create_directories(bundle);
        std::ofstream(bundle / "Info.plist") << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
                                             << identifier
                                             << "</string><key>CFBundleIconFiles</key><array><string>Icon</string>"
                                                "</array></dict></plist>\n";
        writeIcon(bundle / "Icon.png", 0.5);
    }

    static void writeIcon(const fs::path& file, double red)
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, red, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_write_to_png(surface, file.c_str());
        cairo_surface_destroy(surface);
    }

    static std::vector<std::string> identifiers()
    {
        std::vector<std::string> found;
        for (const SBApplicationInfo& app : SBIconModel::shared().applications())
            found.push_back(app.bundleIdentifier);
        return found;
    }

    fs::path scratch, root, outside;
};

TEST_F(IconModel, LinksLeadingOutOfTheRootShowNothing)
{
    writeBundle(outside / "Away.app", "org.example.away");
    writeBundle(root / "opt/Inside.app", "org.example.inside");
    fs::create_directory_symlink(outside / "Away.app", root / "Applications/Away.app");
    fs::create_directory_symlink("/opt/Inside.app", root / "Applications/Inside.app");
    fs::create_directory_symlink("../../../../../../../..", root / "Applications/Up.app");
    SBIconModel::shared().reload();
    EXPECT_EQ(identifiers(), std::vector<std::string>{"org.example.inside"});
    ASSERT_EQ(SBIconModel::shared().applications().size(), 1u);
    EXPECT_TRUE(SBIconModel::shared().applications()[0].icon);

    // The applications folder itself a link out of the root.
    fs::create_directories(root / "var/jb");
    fs::create_directories(outside / "Applications");
    writeBundle(outside / "Applications/Host.app", "org.example.host");
    fs::create_directory_symlink(outside / "Applications", root / "var/jb/Applications");
    SBIconModel::shared().reload();
    EXPECT_EQ(identifiers(), std::vector<std::string>{"org.example.inside"});
}

TEST_F(IconModel, ABundleIsReadAgainOnlyWhenOneOfItsFilesChanged)
{
    writeBundle(root / "Applications/One.app", "org.example.one");
    writeBundle(root / "Applications/Two.app", "org.example.two");
    auto icons = [] {
        std::vector<const UIImage*> found;
        for (const SBApplicationInfo& app : SBIconModel::shared().applications())
            found.push_back(app.icon.get());
        return found;
    };
    SBIconModel::shared().reload();
    const std::vector<const UIImage*> first = icons();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[0] && first[1]);

    EXPECT_FALSE(SBIconModel::shared().reload()) << "nothing changed";
    EXPECT_EQ(icons(), first) << "the icons decoded before, kept";

    writeIcon(root / "Applications/Two.app/Icon.png", 1.0);
    SBIconModel::shared().reload();
    std::vector<const UIImage*> after = icons();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], first[0]);
    EXPECT_NE(after[1], first[1]) << "the changed icon, read again";
    EXPECT_EQ(SBIconModel::shared().applications()[1].icon->pixelAtPixel(1, 1).red, 255);

    std::ofstream(root / "Applications/One.app/Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.example.first</string></dict></plist>\n";
    EXPECT_TRUE(SBIconModel::shared().reload());
    EXPECT_EQ(identifiers(), (std::vector<std::string>{"org.example.first", "org.example.two"}));
}

// The home screen is drawn again when reload says the list changed: a bundle that
// names another icon file, or whose icon file is rewritten, has changed.
TEST_F(IconModel, AnotherIconFileOrTheSameFileRewrittenIsAChange)
{
    const fs::path bundle = root / "Applications/One.app";
    writeBundle(bundle, "org.example.one");
    SBIconModel::shared().reload();
    auto red = [] { return SBIconModel::shared().applications().at(0).icon->pixelAtPixel(1, 1).red; };
    ASSERT_EQ(red(), 128);

    writeIcon(bundle / "Other.png", 1.0);
    std::ofstream(bundle / "Info.plist") << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                            "<string>org.example.one</string><key>CFBundleIconFiles</key>"
                                            "<array><string>Other</string></array></dict></plist>\n";
    EXPECT_TRUE(SBIconModel::shared().reload()) << "the bundle names another icon";
    EXPECT_EQ(red(), 255);
    EXPECT_EQ(SBIconModel::shared().applications().at(0).iconFile, "/Applications/One.app/Other.png");

    writeIcon(bundle / "Other.png", 0.0);
    EXPECT_TRUE(SBIconModel::shared().reload()) << "the icon file it names, rewritten";
    EXPECT_EQ(red(), 0);
    EXPECT_FALSE(SBIconModel::shared().reload());
}

}  // namespace
