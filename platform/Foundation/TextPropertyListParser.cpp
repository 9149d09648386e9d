#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

#include <string>

namespace {

bool isBareChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The old text form: "strings", bare words, (arrays), {dictionaries = ...;} and
// <hex data>, with C and C++ comments. A file that is only "key = value;" pairs
// reads as a dictionary, as the platform's strings files do.
class TextParser {
public:
    explicit TextParser(std::string_view input) : m_in(input) {}

    foundation::ParseResult parse()
    {
        if (m_in.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
        std::size_t start = m_pos;
        if (!skipSpace())
            return failure();
        if (m_pos == m_in.size())
            return fail("empty input"), failure();
        Ref<NSObject> root = parseValue(0);
        if (!root)
            return failure();
        if (!skipSpace())
            return failure();
        if (m_pos < m_in.size() && m_in[m_pos] == '=' && objc_cast<NSString>(root.get())) {
            m_pos = start;
            auto dictionary = NSDictionary::make();
            if (!parseEntries(*dictionary, 0, false))
                return failure();
            return {std::move(dictionary), {}};
        }
        if (m_pos != m_in.size())
            return fail("unexpected text after the property list"), failure();
        return {std::move(root), {}};
    }

private:
    foundation::ParseResult failure() { return {nullptr, "text property list: " + m_error}; }

    bool fail(std::string_view message)
    {
        if (m_error.empty())
            m_error = std::string(message) + " at offset " + std::to_string(m_pos);
        return false;
    }

    bool skipSpace()
    {
        while (m_pos < m_in.size()) {
            char c = m_in[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                m_pos++;
            } else if (m_in.substr(m_pos, 2) == "//") {
                std::size_t end = m_in.find('\n', m_pos);
                m_pos = end == std::string_view::npos ? m_in.size() : end + 1;
            } else if (m_in.substr(m_pos, 2) == "/*") {
                std::size_t end = m_in.find("*/", m_pos + 2);
                if (end == std::string_view::npos)
                    return fail("unterminated comment");
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    Ref<NSObject> parseValue(int depth)
    {
        if (m_pos >= m_in.size())
            return fail("unexpected end of input"), nullptr;
        char c = m_in[m_pos];
        if (c == '{' || c == '(') {
            if (depth >= NSPropertyListMaxDepth)
                return fail("nested too deeply"), nullptr;
            m_pos++;
            if (c == '(')
                return parseArray(depth);
            auto dictionary = NSDictionary::make();
            if (!parseEntries(*dictionary, depth, true))
                return nullptr;
            return dictionary;
        }
        if (c == '<')
            return parseData();
        if (c == '"' || c == '\'')
            return parseQuoted();
        if (isBareChar(c)) {
            std::size_t start = m_pos;
            while (m_pos < m_in.size() && isBareChar(m_in[m_pos]))
                m_pos++;
            return NSString::make(m_in.substr(start, m_pos - start));
        }
        return fail("unexpected character"), nullptr;
    }

    Ref<NSObject> parseArray(int depth)
    {
        auto array = NSArray::make();
        for (;;) {
            if (!skipSpace())
                return nullptr;
            if (m_pos < m_in.size() && m_in[m_pos] == ')') {
                m_pos++;
                return array;
            }
            Ref<NSObject> item = parseValue(depth + 1);
            if (!item)
                return nullptr;
            array->objects.push_back(std::move(item));
            if (!skipSpace())
                return nullptr;
            if (m_pos < m_in.size() && m_in[m_pos] == ',')
                m_pos++;
            else if (m_pos >= m_in.size() || m_in[m_pos] != ')')
                return fail("expected ',' or ')' in array"), nullptr;
        }
    }

    // Entries up to '}' (braced) or the end of the input; the last ';' may be left out.
    bool parseEntries(NSDictionary& dictionary, int depth, bool braced)
    {
        for (;;) {
            if (!skipSpace())
                return false;
            if (braced && m_pos < m_in.size() && m_in[m_pos] == '}') {
                m_pos++;
                return true;
            }
            if (!braced && m_pos == m_in.size())
                return true;
            if (m_pos >= m_in.size())
                return fail("unterminated dictionary");
            Ref<NSObject> key = parseValue(depth + 1);
            if (!key)
                return false;
            auto* keyString = objc_cast<NSString>(key.get());
            if (!keyString)
                return fail("dictionary key is not a string");
            if (!skipSpace())
                return false;
            if (m_pos >= m_in.size() || m_in[m_pos] != '=')
                return fail("expected '=' in dictionary");
            m_pos++;
            if (!skipSpace())
                return false;
            Ref<NSObject> value = parseValue(depth + 1);
            if (!value)
                return false;
            dictionary.setObject(Ref<NSString>::retain(keyString), std::move(value));
            if (!skipSpace())
                return false;
            if (m_pos < m_in.size() && m_in[m_pos] == ';')
                m_pos++;
            else if (braced ? m_pos >= m_in.size() || m_in[m_pos] != '}' : m_pos != m_in.size())
                return fail("expected ';' in dictionary");
        }
    }

    Ref<NSObject> parseData()
    {
        m_pos++;
        std::vector<std::uint8_t> bytes;
        int high = -1;
        for (; m_pos < m_in.size(); m_pos++) {
            char c = m_in[m_pos];
            if (c == '>') {
                if (high >= 0)
                    return fail("odd number of hex digits in data"), nullptr;
                m_pos++;
                return NSData::make(std::move(bytes));
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            int v = hexValue(c);
            if (v < 0)
                return fail("bad character in data"), nullptr;
            if (high < 0) {
                high = v;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
                high = -1;
            }
        }
        return fail("unterminated data"), nullptr;
    }

    Ref<NSObject> parseQuoted()
    {
        char quote = m_in[m_pos++];
        std::string out;
        char16_t pendingHigh = 0;  // a high surrogate waiting for its low half
        auto flushHigh = [&] {
            if (pendingHigh)
                foundation::appendUTF8(out, 0xFFFD);
            pendingHigh = 0;
        };
        while (m_pos < m_in.size()) {
            char c = m_in[m_pos++];
            if (c == quote) {
                flushHigh();
                return NSString::make(out);
            }
            if (c != '\\') {
                flushHigh();
                out += c;
                continue;
            }
            if (m_pos >= m_in.size())
                break;
            char e = m_in[m_pos++];
            if (e == 'U' || e == 'u') {
                char32_t code = 0;
                int digits = 0;
                while (digits < 4 && m_pos < m_in.size() && hexValue(m_in[m_pos]) >= 0)
                    code = code * 16 + static_cast<char32_t>(hexValue(m_in[m_pos++])), digits++;
                if (digits == 0)
                    return fail("bad \\U escape"), nullptr;
                if (code >= 0xDC00 && code <= 0xDFFF && pendingHigh) {
                    foundation::appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800u) << 10) + (code - 0xDC00));
                    pendingHigh = 0;
                    continue;
                }
                flushHigh();
                if (code >= 0xD800 && code <= 0xDBFF)
                    pendingHigh = static_cast<char16_t>(code);
                else
                    foundation::appendUTF8(out, code >= 0xDC00 && code <= 0xDFFF ? 0xFFFD : code);
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                unsigned code = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && m_pos < m_in.size() && m_in[m_pos] >= '0' && m_in[m_pos] <= '7'; k++)
                    code = code * 8 + static_cast<unsigned>(m_in[m_pos++] - '0');
                foundation::appendUTF8(out, code);
                continue;
            }
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: out += e;
            }
        }
        return fail("unterminated string"), nullptr;
    }

    std::string_view m_in;
    std::size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

foundation::ParseResult foundation::parseTextPropertyList(std::string_view bytes)
{
    return TextParser(bytes).parse();
}
