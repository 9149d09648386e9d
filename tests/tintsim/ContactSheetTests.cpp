// The device tool's contact sheet: screenshots scaled into rows, each labelled.
#include <DeviceSession.h>

#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testing_support::DeviceRoot;
using testing_support::runCommand;

using Rgb = std::array<int, 3>;

// A picture of one colour, as a device screenshot would be (portrait).
void writePicture(const fs::path& path, Rgb colour, int width = 200, int height = 356)
{
    // RGB24 leaves the top byte of each 32-bit pixel unused, so a picture has no alpha. The
    // default 200 x 356 halves exactly: at a width of 100 the height is 178, the size the layout
    // test expects.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // ASSERT needs a function that returns void, and a failure leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Each test has its own root as a working folder for its pictures, the sheet and the tool's
// standard error. The tool gets these only as full paths, never as a --root option.
class ContactSheet : public ::testing::Test {
protected:
    // Gives the tool's standard output and exit status. The arguments go into the command line as
    // they are, so the caller quotes paths and labels. Standard error overwrites one file on each
    // run, so errors() tells about the latest call only.
    std::pair<std::string, int> sheet(const std::string& arguments)
    {
        return runCommand("'" + testing_support::deviceBin("tintsim").string() + "' contact-sheet " + arguments +
                          " 2>'" + (root.path() / "stderr").string() + "'");
    }
    // Before the first sheet() there is no such file, and the result is an empty string.
    std::string errors() const
    {
        std::ifstream in(root.path() / "stderr");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string path(const std::string& name) const { return (root.path() / name).string(); }

    DeviceRoot root;
};

// Owns the surface and destroys it once, so pass an Image by reference. Cairo returns an error
// surface, not null, for a PNG it cannot read; that makes ok() false and may still be destroyed.
// Check ok() before at().
struct Image {
    explicit Image(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Image() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    Rgb at(int x, int y) const
    {
        // Cairo requires a flush before its pixels are read directly.
        cairo_surface_flush(surface);
        // The stride is in bytes and may exceed four times the width, so the row is found in bytes
        // before the cast. Nothing checks x and y; callers keep them inside the sheet.
        auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        // A pixel is one native 32-bit word with red above green above blue: {220, 30, 30} is
        // 0xdc1e1e under the top byte, and shifting by 16 gives 0xdc, 220. The top byte is
        // ignored.
        std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
        return {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff), static_cast<int>(pixel & 0xff)};
    }
    cairo_surface_t* surface;
};

// Pictures keep their order across the rows, each scaled to the width, and every
// label draws text under its own picture.
TEST_F(ContactSheet, LaysThePicturesOutInRowsInOrderWithTheirLabels)
{
    const std::array<Rgb, 3> colours{{{220, 30, 30}, {30, 200, 60}, {40, 60, 230}}};
    std::string arguments = "--columns 2 --width 100 '" + path("sheet.png") + "'";
    for (std::size_t i = 0; i < colours.size(); i++) {
        std::string name = "step" + std::to_string(i) + ".png";
        writePicture(root.path() / name, colours[i]);
        // The quotes go round the whole LABEL=PNG because the label holds a space.
        arguments += " 'step " + std::to_string(i) + "=" + path(name) + "'";
    }
    auto [out, status] = sheet(arguments);
    // Stops here on failure, since parsing an empty answer would throw.
    ASSERT_EQ(status, 0) << errors();
    auto answer = nlohmann::json::parse(out);
    EXPECT_EQ(answer["images"], 3);

    Image image(path("sheet.png"));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(answer["size"], nlohmann::json({image.width(), image.height()}));
    // Two columns of 100 pixels and two rows of 100 x 178 pictures with their labels.
    ASSERT_GT(image.width(), 200);
    // Three pictures side by side would need at least 300 pixels, so this proves that the row
    // broke after two.
    ASSERT_LT(image.width(), 300);
    // Where each colour lies on the sheet.
    struct Box {
        // Starts inside out, so the first matching pixel sets all four sides. A colour that is
        // never found leaves a hugely negative width, which fails the size check below.
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    };
    std::array<Box, 3> boxes;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            for (std::size_t i = 0; i < colours.size(); i++)
                if (image.at(x, y) == colours[i]) {
                    Box& box = boxes[i];
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
                }
    for (const Box& box : boxes) {
        // Both edges belong to the box, hence the + 1. The 2 pixels of tolerance allow for scaling
        // that blends a picture's edge into other colours, which the exact match above does not
        // count.
        EXPECT_NEAR(box.right - box.left + 1, 100, 2);
        EXPECT_NEAR(box.bottom - box.top + 1, 178, 2);
    }
    // First row: 1, 2; second row: 3 under 1.
    EXPECT_GT(boxes[1].left, boxes[0].right);
    EXPECT_EQ(boxes[1].top, boxes[0].top);
    EXPECT_GT(boxes[2].top, boxes[0].bottom);
    EXPECT_EQ(boxes[2].left, boxes[0].left);

    // Text under each picture: dark pixels in its label's strip, none where a fourth
    // picture would be.
    auto darkUnder = [&](int left, int bottom) {
        // Counts pixels with red below 128 in a strip of up to 40 rows, cut off at the foot of the
        // sheet. The green and blue pictures have red values of 30 and 40 and would count as dark,
        // so the strip starts 2 rows below the picture.
        int dark = 0;
        for (int y = bottom + 2; y < std::min(bottom + 42, image.height()); y++)
            for (int x = left; x < left + 100; x++)
                dark += image.at(x, y)[0] < 128;
        return dark;
    };
    EXPECT_GT(darkUnder(boxes[0].left, boxes[0].bottom), 20);
    EXPECT_GT(darkUnder(boxes[1].left, boxes[1].bottom), 20);
    EXPECT_GT(darkUnder(boxes[2].left, boxes[2].bottom), 20);
    // The second column's left with the second row's bottom gives the label strip of the empty
    // fourth place.
    EXPECT_EQ(darkUnder(boxes[1].left, boxes[2].bottom), 0);
    // Half of 100 and half of 178 give the middle of the empty place, which must look like the
    // sheet's corner.
    EXPECT_EQ(image.at(boxes[1].left + 50, boxes[2].top + 89), image.at(1, 1));
}

// Nothing is written, and a sheet already there stays, when any argument is bad.
TEST_F(ContactSheet, BadArgumentsAreClearErrorsThatLeaveTheSheetAsItWas)
{
    writePicture(root.path() / "good.png", {10, 20, 30});
    std::ofstream(path("text.png")) << "not a picture";
    fs::create_directory(path("folder.png"));
    // Plain text stands in for the old sheet, so any write to it shows up in the comparison below.
    // The temporary stream closes at the end of the statement, before the tool runs.
    std::ofstream(path("sheet.png")) << "the sheet before";
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::string good = "'good=" + path("good.png") + "'";
    // Status 2 is for arguments that are wrong in themselves, 1 for well-formed ones whose files
    // cannot be used. The bad pictures come after a good one, so a sheet must not be begun before
    // all of them are read.
    const Case cases[] = {
        {"", 2, "no output file"},
        {"'" + path("sheet.png") + "'", 2, "no pictures"},
        {"'" + path("sheet.png") + "' '" + path("good.png") + "'", 2, "is not LABEL=PNG"},
        {"'" + path("sheet.png") + "' 'label='", 2, "is not LABEL=PNG"},
        {"--columns 0 '" + path("sheet.png") + "' " + good, 2, "--columns takes a whole number"},
        {"--width wide '" + path("sheet.png") + "' " + good, 2, "--width takes a whole number"},
        {"--height 3 '" + path("sheet.png") + "' " + good, 2, "unknown option '--height'"},
        {"'" + path("sheet.png") + "' " + good + " 'gone=" + path("missing.png") + "'", 1, "missing.png"},
        {"'" + path("sheet.png") + "' " + good + " 'text=" + path("text.png") + "'", 1, "cannot read"},
        {"'" + path("sheet.png") + "' " + good + " 'folder=" + path("folder.png") + "'", 1, "is not a file"},
        {"'" + path("no/such/folder/sheet.png") + "' " + good, 1, "cannot write"},
    };
    // All cases share one sheet.png, so a case that damages it makes the later ones fail too; look
    // at the first failure.
    for (const Case& c : cases) {
        auto [out, status] = sheet(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments;
        EXPECT_EQ(out, "") << c.arguments;
        EXPECT_NE(errors().find(c.message), std::string::npos) << c.arguments << "\n" << errors();
        std::ifstream before(path("sheet.png"));
        std::string text((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "the sheet before") << c.arguments;
    }
    EXPECT_FALSE(fs::exists(path("sheet.png.writing")));
}

}  // namespace
