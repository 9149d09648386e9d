#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSString.h>

#include <charconv>
#include <cmath>

namespace {

class XMLWriter {
public:
    bool write(id obj, int depth)
    {
        // Shared objects are written once per reference, so a small binary file can
        // stand for an enormous XML one: nothing is written that could not be read.
        if (out.size() > NSPropertyListMaxFileSize)
            return false;
        if (auto* string = objc_cast<NSString>(obj))
            return element("string", escaped(string->value), depth);
        if (auto* number = objc_cast<NSNumber>(obj))
            return writeNumber(*number, depth);
        if (auto* dictionary = objc_cast<NSDictionary>(obj))
            return writeDictionary(*dictionary, depth);
        if (auto* array = objc_cast<NSArray>(obj))
            return writeArray(*array, depth);
        if (auto* data = objc_cast<NSData>(obj))
            return writeData(*data, depth);
        if (auto* date = objc_cast<NSDate>(obj)) {
            std::optional<std::string> text = NSDateISO8601(date->timeIntervalSinceReferenceDate);
            return text && element("date", *text, depth);
        }
        return false;
    }

    std::string out;

private:
    void indent(int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

    bool element(std::string_view name, std::string_view content, int depth)
    {
        indent(depth);
        out += '<';
        out += name;
        out += '>';
        out += content;
        out += "</";
        out += name;
        out += ">\n";
        return true;
    }

    // Carriage returns go out as references, since every XML reader turns a literal
    // one into a line feed.
    static std::string escaped(std::string_view text)
    {
        std::string result;
        result.reserve(text.size());
        for (char c : text) {
            switch (c) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '\r': result += "&#13;"; break;
            default: result += c;
            }
        }
        return result;
    }

    bool writeNumber(const NSNumber& number, int depth)
    {
        if (auto* b = std::get_if<bool>(&number.value)) {
            indent(depth);
            out += *b ? "<true/>\n" : "<false/>\n";
            return true;
        }
        if (auto* real = std::get_if<double>(&number.value)) {
            if (std::isnan(*real))
                return element("real", "nan", depth);
            if (std::isinf(*real))
                return element("real", *real > 0 ? "+infinity" : "-infinity", depth);
        }
        return element(number.kind() == NSNumber::Kind::Real ? "real" : "integer", number.text(), depth);
    }

    bool writeDictionary(const NSDictionary& dictionary, int depth)
    {
        if (depth >= NSPropertyListMaxDepth)
            return false;
        indent(depth);
        if (dictionary.count() == 0) {
            out += "<dict/>\n";
            return true;
        }
        out += "<dict>\n";
        for (const auto& entry : dictionary.entries()) {
            element("key", escaped(entry.key->value), depth + 1);
            if (!write(entry.value.get(), depth + 1))
                return false;
        }
        indent(depth);
        out += "</dict>\n";
        return true;
    }

    bool writeArray(const NSArray& array, int depth)
    {
        if (depth >= NSPropertyListMaxDepth)
            return false;
        indent(depth);
        if (array.objects.empty()) {
            out += "<array/>\n";
            return true;
        }
        out += "<array>\n";
        for (const auto& item : array.objects)
            if (!write(item.get(), depth + 1))
                return false;
        indent(depth);
        out += "</array>\n";
        return true;
    }

    bool writeData(const NSData& data, int depth)
    {
        indent(depth);
        out += "<data>\n";
        std::string text = NSBase64Encode(data.bytes);
        // Lines narrow as the indentation grows, counting a tab as eight columns.
        std::size_t width = static_cast<std::size_t>(std::max(16, 76 - depth * 8)) / 4 * 4;
        for (std::size_t at = 0; at < text.size(); at += width) {
            indent(depth);
            out.append(text, at, width);
            out += '\n';
        }
        indent(depth);
        out += "</data>\n";
        return true;
    }
};

}  // namespace

std::optional<std::string> NSPropertyListXMLData(id plist) noexcept
{
    try {
        XMLWriter writer;
        writer.out = foundation::xmlPropertyListHeader;
        if (!writer.write(plist, 0))
            return std::nullopt;
        writer.out += "</plist>\n";
        if (writer.out.size() > NSPropertyListMaxFileSize)
            return std::nullopt;
        return std::move(writer.out);
    } catch (...) {
        return std::nullopt;
    }
}
