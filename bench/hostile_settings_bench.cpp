// A keyboard layout pass with the feature on reads the settings file four times. This
// measures that pass over the slowest settings files that can be built within the
// size the settings access reads, each holding "open" = "on" and a valid colour
// record beside its bulk, so that every read goes all the way; next to it the pass
// over the file the settings app writes, and over a file past the limit. Each is
// reported as a share of a 120 Hz frame.
#include "BenchDevice.h"
#include "RatioReport.h"

#include <settings/Settings.h>

#include <Foundation/Foundation.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UIKit.h>
#include <substrate/Loader.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t limit = settingsMaxFileSize;

// ---- files -----------------------------------------------------------------------------

const char* const xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                            "<key>open</key><string>on</string>";
const char* const xmlRecord = "<key>saveColor</key><array><string>UIDeviceRGBColorSpace</string><string>0.2</string>"
                              "<string>0.4</string><string>0.8</string><string>1</string></array>";
const char* const xmlTail = "</dict>\n</plist>\n";

// As many units as fit between a head and a tail within the limit.
std::string fill(const std::string& head, const std::function<std::string(std::size_t)>& unit, const std::string& tail)
{
    std::string out = head;
    for (std::size_t i = 0;; i++) {
        std::string next = unit(i);
        if (out.size() + next.size() + tail.size() > limit)
            break;
        out += next;
    }
    return out + tail;
}

std::string name(std::size_t i)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    do {
        out += digits[i % 62];
        i /= 62;
    } while (i);
    return out;
}

std::string appFile()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>open</key>\n\t<string>on</string>\n\t<key>saveColor</key>\n\t<array>\n"
           "\t\t<string>UIDeviceRGBColorSpace</string>\n\t\t<string>0.2</string>\n\t\t<string>0.4</string>\n"
           "\t\t<string>0.8</string>\n\t\t<string>1</string>\n\t</array>\n</dict>\n</plist>\n";
}

std::string xmlDistinctKeys()
{
    return fill(std::string(xmlHead) + xmlRecord, [](std::size_t i) { return "<key>" + name(i) + "</key><true/>"; },
                xmlTail);
}

std::string xmlEmptyCollections()
{
    return fill(std::string(xmlHead) + xmlRecord + "<key>x</key><array>", [](std::size_t) { return "<dict/>"; },
                std::string("</array>") + xmlTail);
}

std::string xmlCharacterReferences()
{
    return fill(std::string(xmlHead) + xmlRecord + "<key>x</key><string>", [](std::size_t) { return "&#x10FFFF;"; },
                std::string("</string>") + xmlTail);
}

// Arrays nested as deep as the reader allows (the root dictionary and the array that
// holds them take two levels), as many times as fit; when one such nest does not fit
// in a file, the deepest nest that does.
std::string nested(const std::string& head, const std::string& open, const std::string& close,
                   const std::string& separator, const std::string& tail)
{
    std::size_t depth = NSPropertyListMaxDepth - 2;
    auto nest = [&] {
        std::string out;
        for (std::size_t i = 0; i < depth; i++)
            out += open;
        for (std::size_t i = 0; i < depth; i++)
            out += close;
        return out;
    };
    while (head.size() + nest().size() + tail.size() > limit)
        depth--;
    std::string one = nest();
    return fill(head + one, [&](std::size_t) { return separator + one; }, tail);
}

std::string xmlNestedAtTheDepthLimit()
{
    return nested("<plist><dict><key>open</key><string>on</string><key>saveColor</key><array><string>x</string>"
                  "<string>1</string><string>0</string><string>0</string><string>1</string></array><key>x</key><array>",
                  "<array>", "</array>", "", "</array></dict></plist>");
}

std::string textNestedAtTheDepthLimit()
{
    return nested("{open=on;saveColor=(x,\"0.2\",\"0.4\",\"0.8\",1);x=(", "(", ")", ",", ")}");
}

// Record items that are long decimal numbers, each read with floatValue by the colour
// read.
std::string xmlLongNumbers()
{
    std::size_t digits = (limit - 400) / 4;
    std::string number = "0." + std::string(digits - 8, '0') + "1e+" + std::to_string(digits - 9);
    std::string out = std::string(xmlHead) + "<key>saveColor</key><array><string>x</string>";
    for (int i = 0; i < 4; i++)
        out += "<string>" + number + "</string>";
    return out + "</array>" + xmlTail;
}

std::string textBareStrings()
{
    return fill("{open=on;saveColor=(x,\"0.2\",\"0.4\",\"0.8\",1);x=(", [](std::size_t) { return "a,"; }, "a)}");
}

std::string textEmptyArrays()
{
    return fill("{open=on;saveColor=(x,\"0.2\",\"0.4\",\"0.8\",1);x=(", [](std::size_t) { return "(),"; }, "()) }");
}

std::string textDistinctKeys()
{
    return fill("{open=on;saveColor=(x,\"0.2\",\"0.4\",\"0.8\",1);", [](std::size_t i) { return name(i) + "=a;"; }, "}");
}

// A binary property list: objects in order, references of `refSize` bytes, offsets of
// two bytes, object 0 at the top.
std::string binary(const std::vector<std::string>& objects, unsigned refSize)
{
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    std::size_t table = out.size();
    for (std::size_t offset : offsets) {
        out += static_cast<char>(offset >> 8);
        out += static_cast<char>(offset & 0xff);
    }
    std::string trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = static_cast<char>(refSize);
    for (int i = 0; i < 8; i++) {
        trailer[8 + i] = static_cast<char>(std::uint64_t(objects.size()) >> (56 - 8 * i));
        trailer[24 + i] = static_cast<char>(std::uint64_t(table) >> (56 - 8 * i));
    }
    return out + trailer;
}

std::string ascii(std::string_view text)
{
    return static_cast<char>(0x50 | text.size()) + std::string(text);
}

std::string ref(std::size_t index, unsigned refSize)
{
    std::string out;
    for (unsigned i = refSize; i-- > 0;)
        out += static_cast<char>(index >> (8 * i));
    return out;
}

std::string countMarker(unsigned char type, std::size_t count)
{
    if (count < 15)
        return std::string(1, static_cast<char>(type << 4 | count));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x11" + static_cast<char>(count >> 8) +
           static_cast<char>(count & 0xff);
}

// Objects 1 to 10 of every binary file: the two keys and their values, the record's
// five strings, and one `true`; object 0, the top dictionary, and any more come after.
std::vector<std::string> binaryBase(unsigned refSize)
{
    std::vector<std::string> objects(11);
    objects[1] = ascii("open");
    objects[2] = ascii("on");
    objects[3] = ascii("saveColor");
    objects[4] = countMarker(0xA, 5);
    for (std::size_t i = 5; i < 10; i++)
        objects[4] += ref(i, refSize);
    objects[5] = ascii("x");
    objects[6] = ascii("0.2");
    objects[7] = ascii("0.4");
    objects[8] = ascii("0.8");
    objects[9] = ascii("1");
    objects[10] = "\x09";
    return objects;
}

// One array of one-byte references to the same shared `true`.
std::string binarySharedReferences()
{
    std::size_t count = limit - 8 - 32 - 100;
    std::vector<std::string> objects = binaryBase(1);
    objects.push_back(ascii("x"));  // 11
    objects.push_back(countMarker(0xA, count) + std::string(count, '\x0a'));  // 12
    objects[0] = countMarker(0xD, 3) + ref(1, 1) + ref(3, 1) + ref(11, 1) + ref(2, 1) + ref(4, 1) + ref(12, 1);
    std::string out = binary(objects, 1);
    while (out.size() > limit) {
        count -= out.size() - limit;
        objects[12] = countMarker(0xA, count) + std::string(count, '\x0a');
        out = binary(objects, 1);
    }
    return out;
}

// A dictionary of as many distinct short keys as fit, each holding the shared `true`.
std::string binaryDistinctKeys()
{
    auto build = [](std::size_t keys) {
        std::vector<std::string> objects = binaryBase(2);
        std::string top = countMarker(0xD, keys + 2) + ref(1, 2) + ref(3, 2);
        std::string values = ref(2, 2) + ref(4, 2);
        for (std::size_t i = 0; i < keys; i++) {
            top += ref(objects.size(), 2);
            values += ref(10, 2);
            objects.push_back(ascii(name(i)));
        }
        objects[0] = top + values;
        return binary(objects, 2);
    };
    std::size_t keys = limit / 10;
    while (build(keys).size() > limit)
        keys--;
    return build(keys);
}

std::string overTheLimit()
{
    std::string out = std::string(xmlHead) + xmlRecord;
    for (std::size_t i = 0; out.size() < (std::size_t{16} << 20) - 100; i++)
        out += "<key>" + name(i) + "</key><true/>";
    return out + xmlTail;
}

// ---- the device ----------------------------------------------------------------------

struct Device {
    fs::path root;
    Ref<UIKBRenderConfig> config;
    Ref<UIPeripheralHostView> host;

    Device()
    {
        root = bench::makeDeviceRoot("qkt-hostile-bench");
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
        fs::create_directories(fs::path(NSDevicePath(settingsFilePath)).parent_path());
        write(appFile());
        MSInitialize();
        config = UIKBRenderConfig::make();
        host = UIPeripheralHostView::make(CGRectMake(0, 352, 320, 216), config.get());
        msgSend<void>(host.get(), SELECTOR("layoutSubviews"));  // creates and places the image view
    }
    ~Device() { fs::remove_all(root); }

    void write(const std::string& bytes) const
    {
        std::ofstream(NSDevicePath(settingsFilePath), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

Device& device()
{
    static Device* d = new Device;
    return *d;
}

struct File {
    const char* name;
    std::string (*make)();
    bool read;  // whether the settings access reads it (false past the limit)
};

const File files[] = {
    {"app", appFile, true},
    {"xml-distinct-keys", xmlDistinctKeys, true},
    {"xml-empty-dicts", xmlEmptyCollections, true},
    {"xml-character-references", xmlCharacterReferences, true},
    {"xml-nested-at-depth-limit", xmlNestedAtTheDepthLimit, true},
    {"text-nested-at-depth-limit", textNestedAtTheDepthLimit, true},
    {"xml-long-numbers", xmlLongNumbers, true},
    {"text-bare-strings", textBareStrings, true},
    {"text-empty-arrays", textEmptyArrays, true},
    {"text-distinct-keys", textDistinctKeys, true},
    {"binary-shared-references", binarySharedReferences, true},
    {"binary-distinct-keys", binaryDistinctKeys, true},
    {"over-the-limit-16MB", overTheLimit, false},
};

std::string passName(const File& file)
{
    return std::string("KeyboardLayoutPass/") + file.name;
}

void KeyboardLayoutPass(benchmark::State& state, const File& file)
{
    std::string bytes = file.make();
    if ((bytes.size() <= limit) != file.read) {
        state.SkipWithError("the file is on the wrong side of the limit");
        return;
    }
    device().write(bytes);
    // Every file read must be one the pass reads all the way: on, with a colour.
    if (settingsIsEnabled() != file.read || settingsReadColor().has_value() != file.read) {
        state.SkipWithError("the file does not read as it should");
        return;
    }
    UIPeripheralHostView* host = device().host.get();
    for (auto _ : state) {
        AutoreleasePool pool;
        msgSend<void>(host, SELECTOR("layoutSubviews"));
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    device();
    std::vector<std::pair<std::string, double>> shares;
    for (const File& file : files) {
        benchmark::RegisterBenchmark(passName(file).c_str(), KeyboardLayoutPass, file);
        // Within the limit no pass may take half a frame (on a quiet machine the worst
        // takes about a sixth); past it, the file is refused at its first read and the
        // pass costs no more than over the app's file.
        shares.push_back({passName(file), 0.5});
    }
    std::vector<bench::Ratio> ratios;
    for (const File& file : files)
        if (!file.read)
            ratios.push_back({passName(file), passName(files[0]), 1.5});
    return bench::runAndReport(argc, argv, ratios, shares);
}
