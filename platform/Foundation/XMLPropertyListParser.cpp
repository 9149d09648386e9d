#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSString.h>

#include <array>
#include <cmath>
#include <string>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr auto nameChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; c++)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == ':' || c == '.' || c == '-';
    return table;
}();

bool isNameChar(char c)
{
    return nameChars[static_cast<unsigned char>(c)];
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

struct Tag {
    std::string_view name;
    bool closing = false;
    bool empty = false;  // <name/>
};

class XMLParser {
public:
    explicit XMLParser(std::string_view input) : m_in(input) {}

    foundation::ParseResult parse()
    {
        if (m_in.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        Tag tag;
        if (startsWith(foundation::xmlPropertyListHeader)) {
            // What the general path below would read of it: the declaration, the
            // document type and the <plist> tag, with the white space between them.
            m_pos += foundation::xmlPropertyListHeader.size();
            tag.name = "plist";
        } else if (!skipMisc() || !readTag(tag)) {
            return failure();
        }
        Ref<NSObject> root;
        if (tag.name == "plist" && !tag.closing) {
            if (tag.empty)
                return fail("the <plist> element is empty"), failure();
            Tag value;
            if (!skipMisc() || !readTag(value))
                return failure();
            if (value.closing)
                return fail("the <plist> element holds no value"), failure();
            root = parseValue(value, 0);
            if (!root)
                return failure();
            Tag end;
            if (!skipMisc() || !readTag(end))
                return failure();
            if (!end.closing || end.name != "plist")
                return fail("expected </plist>"), failure();
        } else {
            root = parseValue(tag, 0);
            if (!root)
                return failure();
        }
        if (!skipMisc())
            return failure();
        while (m_pos < m_in.size() && m_in[m_pos] == '\0')
            m_pos++;
        if (m_pos != m_in.size())
            return fail("unexpected text after the property list"), failure();
        return {std::move(root), {}};
    }

private:
    foundation::ParseResult failure() { return {nullptr, "XML property list: " + m_error}; }

    bool fail(std::string_view message)
    {
        if (m_error.empty())
            m_error = std::string(message) + " at offset " + std::to_string(m_pos);
        return false;
    }

    bool startsWith(std::string_view prefix) const { return m_in.substr(m_pos, prefix.size()) == prefix; }

    bool skipPast(std::string_view end, std::string_view what)
    {
        std::size_t at = m_in.find(end, m_pos);
        if (at == std::string_view::npos)
            return fail(std::string("unterminated ") + std::string(what));
        m_pos = at + end.size();
        return true;
    }

    // White space, comments, processing instructions and the document type.
    bool skipMisc()
    {
        for (;;) {
            while (m_pos < m_in.size() && isSpace(m_in[m_pos]))
                m_pos++;
            if (m_pos + 1 >= m_in.size() || m_in[m_pos] != '<' || (m_in[m_pos + 1] != '!' && m_in[m_pos + 1] != '?'))
                return true;
            if (startsWith("<!--")) {
                if (!skipPast("-->", "comment"))
                    return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>", "processing instruction"))
                    return false;
            } else if (startsWith("<!DOCTYPE")) {
                if (!skipDoctype())
                    return false;
            } else {
                return true;
            }
        }
    }

    bool skipDoctype()
    {
        char quote = 0;
        int brackets = 0;
        for (m_pos += 9; m_pos < m_in.size(); m_pos++) {
            char c = m_in[m_pos];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                brackets++;
            } else if (c == ']') {
                brackets--;
            } else if (c == '>' && brackets <= 0) {
                m_pos++;
                return true;
            }
        }
        return fail("unterminated document type");
    }

    bool readTag(Tag& tag)
    {
        if (m_pos >= m_in.size())
            return fail("unexpected end of input");
        if (m_in[m_pos] != '<')
            return fail("expected a tag");
        m_pos++;
        tag = Tag{};
        if (m_pos < m_in.size() && m_in[m_pos] == '/') {
            tag.closing = true;
            m_pos++;
        }
        std::size_t start = m_pos;
        while (m_pos < m_in.size() && isNameChar(m_in[m_pos]))
            m_pos++;
        tag.name = m_in.substr(start, m_pos - start);
        if (tag.name.empty())
            return fail("expected a tag name");
        char quote = 0;
        for (; m_pos < m_in.size(); m_pos++) {
            char c = m_in[m_pos];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                tag.empty = m_in[m_pos - 1] == '/' && !tag.closing;
                m_pos++;
                return true;
            }
        }
        return fail("unterminated tag");
    }

    bool appendEntity(std::string& out)
    {
        std::size_t end = m_in.find(';', m_pos);
        if (end == std::string_view::npos || end - m_pos > 12)
            return fail("unterminated entity");
        std::string_view name = m_in.substr(m_pos + 1, end - m_pos - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty())
                return fail("empty character reference");
            char32_t code = 0;
            for (char c : digits) {
                int v = c >= '0' && c <= '9'                ? c - '0'
                        : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                            : -1;
                if (v < 0)
                    return fail("bad character reference");
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
                if (code > 0x10FFFF)
                    return fail("character reference out of range");
            }
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                return fail("character reference to an invalid character");
            foundation::appendUTF8(out, code);
        } else {
            return fail("unknown entity");
        }
        m_pos = end + 1;
        return true;
    }

    // The character data of an element up to its end tag.
    bool readText(std::string_view element, std::string& out)
    {
        while (m_pos < m_in.size()) {
            std::size_t stop = m_pos;
            while (stop < m_in.size() && m_in[stop] != '<' && m_in[stop] != '&' && m_in[stop] != '\r')
                stop++;
            if (stop == m_in.size())
                break;
            out.append(m_in.substr(m_pos, stop - m_pos));
            m_pos = stop;
            char c = m_in[m_pos];
            if (c == '\r') {
                // Line ends read as "\n", as every XML reader gives them.
                out += '\n';
                m_pos += startsWith("\r\n") ? 2 : 1;
            } else if (c == '&') {
                if (!appendEntity(out))
                    return false;
            } else if (startsWith("<![CDATA[")) {
                std::size_t end = m_in.find("]]>", m_pos + 9);
                if (end == std::string_view::npos)
                    return fail("unterminated CDATA section");
                out.append(m_in.substr(m_pos + 9, end - m_pos - 9));
                m_pos = end + 3;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->", "comment"))
                    return false;
            } else if (closesWithoutAttributes(element)) {
                // The common end, </element>, read without the general tag reader.
                m_pos += element.size() + 3;
                return true;
            } else {
                Tag tag;
                if (!readTag(tag))
                    return false;
                if (!tag.closing || tag.name != element)
                    return fail("unexpected tag <" + std::string(tag.name) + "> in <" + std::string(element) + ">");
                return true;
            }
        }
        return fail("unterminated <" + std::string(element) + ">");
    }

    // Whether `</element>` stands at the position, just so.
    bool closesWithoutAttributes(std::string_view element) const
    {
        std::size_t at = m_pos;
        return m_in.size() - at >= element.size() + 3 && m_in[at + 1] == '/' &&
               m_in.compare(at + 2, element.size(), element) == 0 && m_in[at + 2 + element.size()] == '>';
    }

    bool text(const Tag& tag, std::string& out) { return tag.empty || readText(tag.name, out); }

    Ref<NSObject> parseValue(const Tag& tag, int depth)
    {
        if (tag.closing)
            return fail("unexpected </" + std::string(tag.name) + ">"), nullptr;
        std::string_view name = tag.name;
        // The commonest element first.
        if (name == "string") {
            std::string content;
            if (!text(tag, content))
                return nullptr;
            return foundation::sharedString(std::move(content));
        }
        if (name == "dict")
            return parseDictionary(tag, depth);
        if (name == "array")
            return parseArray(tag, depth);
        if (name == "true" || name == "false") {
            if (!tag.empty) {
                Tag end;
                if (!skipMisc() || !readTag(end))
                    return nullptr;
                if (!end.closing || end.name != name)
                    return fail("expected </" + std::string(name) + ">"), nullptr;
            }
            return NSNumber::makeBool(name == "true");
        }
        std::string content;
        if (name == "integer") {
            if (!text(tag, content))
                return nullptr;
            return parseInteger(trim(content));
        }
        if (name == "real") {
            if (!text(tag, content))
                return nullptr;
            return parseReal(trim(content));
        }
        if (name == "date") {
            if (!text(tag, content))
                return nullptr;
            std::optional<double> date = NSDateFromISO8601(trim(content));
            if (!date)
                return fail("bad date"), nullptr;
            return NSDate::make(*date);
        }
        if (name == "data") {
            if (!text(tag, content))
                return nullptr;
            return NSData::make(NSBase64Decode(content));
        }
        return fail("unknown element <" + std::string(name) + ">"), nullptr;
    }

    Ref<NSObject> parseDictionary(const Tag& tag, int depth)
    {
        if (depth >= NSPropertyListMaxDepth)
            return fail("nested too deeply"), nullptr;
        auto dictionary = NSDictionary::make();
        if (tag.empty)
            return dictionary;
        for (;;) {
            Tag keyTag;
            if (!skipMisc() || !readTag(keyTag))
                return nullptr;
            if (keyTag.closing && keyTag.name == "dict")
                return dictionary;
            if (keyTag.closing || keyTag.name != "key")
                return fail("expected <key> in <dict>"), nullptr;
            std::string keyText;
            if (!text(keyTag, keyText))
                return nullptr;
            Ref<NSString> key = foundation::sharedString(std::move(keyText));
            Tag valueTag;
            if (!skipMisc() || !readTag(valueTag))
                return nullptr;
            Ref<NSObject> value = parseValue(valueTag, depth + 1);
            if (!value)
                return nullptr;
            dictionary->setObject(std::move(key), std::move(value));
        }
    }

    Ref<NSObject> parseArray(const Tag& tag, int depth)
    {
        if (depth >= NSPropertyListMaxDepth)
            return fail("nested too deeply"), nullptr;
        auto array = NSArray::make();
        if (tag.empty)
            return array;
        for (;;) {
            Tag itemTag;
            if (!skipMisc() || !readTag(itemTag))
                return nullptr;
            if (itemTag.closing && itemTag.name == "array")
                return array;
            Ref<NSObject> item = parseValue(itemTag, depth + 1);
            if (!item)
                return nullptr;
            if (array->objects.empty())
                array->objects.reserve(8);  // the first few items (a colour record's five) take one allocation
            array->objects.push_back(std::move(item));
        }
    }

    Ref<NSObject> parseInteger(std::string_view text)
    {
        bool negative = false;
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            negative = text[0] == '-';
            text.remove_prefix(1);
        }
        unsigned base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty())
            return fail("bad integer"), nullptr;
        std::uint64_t magnitude = 0;
        for (char c : text) {
            unsigned v = c >= '0' && c <= '9'                 ? static_cast<unsigned>(c - '0')
                         : base == 16 && c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                         : base == 16 && c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                              : 99;
            if (v >= base)
                return fail("bad integer"), nullptr;
            if (magnitude > (UINT64_MAX - v) / base)
                return fail("integer out of range"), nullptr;
            magnitude = magnitude * base + v;
        }
        if (negative) {
            if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
                return fail("integer out of range"), nullptr;
            return NSNumber::makeInteger(static_cast<std::int64_t>(0 - magnitude));
        }
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
            return NSNumber::makeUnsigned(magnitude);
        return NSNumber::makeInteger(static_cast<std::int64_t>(magnitude));
    }

    Ref<NSObject> parseReal(std::string_view text)
    {
        std::string_view word = text;
        bool negative = false;
        if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
            negative = word[0] == '-';
            word.remove_prefix(1);
        }
        if (equalsIgnoringCase(word, "nan"))
            return NSNumber::makeReal(NAN);
        if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity"))
            return NSNumber::makeReal(negative ? -HUGE_VAL : HUGE_VAL);
        double value = 0;
        if (text.empty() || foundation::scanDecimal(text, value) != text.size())
            return fail("bad real"), nullptr;
        return NSNumber::makeReal(value);
    }

    std::string_view m_in;
    std::size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

foundation::ParseResult foundation::parseXMLPropertyList(std::string_view bytes)
{
    return XMLParser(bytes).parse();
}
