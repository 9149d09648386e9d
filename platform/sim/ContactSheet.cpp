#include "ContactSheet.h"

#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace sim {

namespace {

const char usage[] = "usage: tintsim contact-sheet [--columns N] [--width PX] OUT LABEL=PNG...\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "tintsim: contact-sheet: %s\n%s", message.c_str(), usage);
    return 2;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct Picture {
    std::string label;
    std::string path;
    Surface surface;
};

bool positive(const std::string& word, int limit, int& value)
{
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && value >= 1 && value <= limit;
}

// The sheet's proportions, in pixels.
constexpr int margin = 24;
constexpr int gap = 20;
constexpr int labelHeight = 64;
constexpr double labelSize = 15;

void drawLabel(cairo_t* cr, const std::string& text, double x, double y, int width)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, labelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_height(layout, (labelHeight - 8) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

}  // namespace

int contactSheet(const std::vector<std::string>& args)
{
    int columns = 0;
    int width = 240;
    std::size_t next = 0;
    while (next < args.size() && args[next].starts_with("--")) {
        const std::string& option = args[next];
        if (next + 1 >= args.size())
            return usageError(option + " needs a value");
        if (option == "--columns" && positive(args[next + 1], 64, columns)) {
        } else if (option == "--width" && positive(args[next + 1], 4096, width)) {
        } else if (option == "--columns" || option == "--width") {
            return usageError(option + " takes a whole number from 1 up, not '" + args[next + 1] + "'");
        } else {
            return usageError("unknown option '" + option + "'");
        }
        next += 2;
    }
    if (next >= args.size())
        return usageError("no output file");
    fs::path out = args[next++];
    if (next >= args.size())
        return usageError("no pictures");

    std::vector<Picture> pictures;
    for (; next < args.size(); next++) {
        const std::string& word = args[next];
        std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == word.size())
            return usageError("'" + word + "' is not LABEL=PNG");
        Picture picture{word.substr(0, equals), word.substr(equals + 1), nullptr};
        // Only a file is opened: a pipe or a device at the path would never end.
        std::error_code ignored;
        if (!fs::is_regular_file(picture.path, ignored)) {
            std::fprintf(stderr, "tintsim: contact-sheet: '%s' (%s) is not a file\n", picture.path.c_str(),
                         picture.label.c_str());
            return 1;
        }
        picture.surface.reset(cairo_image_surface_create_from_png(picture.path.c_str()));
        cairo_status_t status = cairo_surface_status(picture.surface.get());
        if (status != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(picture.surface.get()) <= 0 ||
            cairo_image_surface_get_height(picture.surface.get()) <= 0) {
            std::fprintf(stderr, "tintsim: contact-sheet: cannot read '%s' (%s): %s\n", picture.path.c_str(),
                         picture.label.c_str(), cairo_status_to_string(status));
            return 1;
        }
        pictures.push_back(std::move(picture));
    }

    int count = static_cast<int>(pictures.size());
    if (columns == 0)
        columns = std::min(count, 6);
    columns = std::min(columns, count);
    int rows = (count + columns - 1) / columns;
    // Every cell is as tall as the tallest picture scaled to the width.
    int cellHeight = 0;
    for (const Picture& picture : pictures) {
        double scale = static_cast<double>(width) / cairo_image_surface_get_width(picture.surface.get());
        cellHeight = std::max(cellHeight,
                              static_cast<int>(std::ceil(cairo_image_surface_get_height(picture.surface.get()) * scale)));
    }
    int sheetWidth = 2 * margin + columns * width + (columns - 1) * gap;
    int sheetHeight = 2 * margin + rows * (cellHeight + labelHeight) + (rows - 1) * gap;

    Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheetWidth, sheetHeight));
    cairo_t* cr = cairo_create(sheet.get());
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.95);
    cairo_paint(cr);
    for (int i = 0; i < count; i++) {
        const Picture& picture = pictures[static_cast<std::size_t>(i)];
        double x = margin + (i % columns) * (width + gap);
        double y = margin + (i / columns) * (cellHeight + labelHeight + gap);
        double scale = static_cast<double>(width) / cairo_image_surface_get_width(picture.surface.get());
        double height = cairo_image_surface_get_height(picture.surface.get()) * scale;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture.surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_rectangle(cr, x - 0.5, y - 0.5, width + 1, height + 1);
        cairo_set_source_rgb(cr, 0.70, 0.70, 0.72);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        drawLabel(cr, std::to_string(i + 1) + ". " + picture.label, x, y + cellHeight + 6, width);
    }
    cairo_destroy(cr);

    // Written beside OUT and renamed over it, so that a failed write leaves OUT as it was.
    fs::path temporary = out.string() + ".writing";
    cairo_status_t written = cairo_surface_write_to_png(sheet.get(), temporary.c_str());
    std::error_code error;
    if (written == CAIRO_STATUS_SUCCESS)
        fs::rename(temporary, out, error);
    if (written != CAIRO_STATUS_SUCCESS || error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        std::fprintf(stderr, "tintsim: contact-sheet: cannot write '%s': %s\n", out.c_str(),
                     written != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(written) : error.message().c_str());
        return 1;
    }
    std::puts(nlohmann::json{{"contact-sheet", out.string()}, {"size", {sheetWidth, sheetHeight}}, {"images", count}}
                  .dump()
                  .c_str());
    return 0;
}

}  // namespace sim
