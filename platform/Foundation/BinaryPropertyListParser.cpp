#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSString.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

class BinaryParser {
public:
    explicit BinaryParser(std::string_view input) : m_in(input) {}

    foundation::ParseResult parse()
    {
        if (m_in.size() < headerSize + trailerSize + 1 || m_in.substr(0, 8) != "bplist00")
            return fail("not a binary property list"), failure();
        std::size_t trailer = m_in.size() - trailerSize;
        m_offsetSize = static_cast<unsigned char>(m_in[trailer + 6]);
        m_refSize = static_cast<unsigned char>(m_in[trailer + 7]);
        std::uint64_t count = readUnsigned(trailer + 8, 8);
        std::uint64_t top = readUnsigned(trailer + 16, 8);
        m_offsetTable = readUnsigned(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail("bad trailer"), failure();
        // Every object takes at least one byte and one offset, so the file bounds the count.
        if (count == 0 || count > trailer || top >= count || m_offsetTable < headerSize || m_offsetTable > trailer ||
            (trailer - m_offsetTable) / m_offsetSize < count)
            return fail("bad trailer"), failure();
        m_objectCount = count;
        m_objects.assign(count, nullptr);
        m_state.assign(count, State::Unread);
        Ref<NSObject> root = object(top, 0);
        if (!root)
            return failure();
        return {std::move(root), {}};
    }

private:
    enum class State : unsigned char { Unread, Reading, Read };

    foundation::ParseResult failure() { return {nullptr, "binary property list: " + m_error}; }

    bool fail(std::string_view message, std::uint64_t at = 0)
    {
        if (m_error.empty())
            m_error = std::string(message) + (at ? " at offset " + std::to_string(at) : "");
        return false;
    }

    std::uint64_t readUnsigned(std::size_t at, std::size_t size) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; i++)
            v = v << 8 | static_cast<unsigned char>(m_in[at + i]);
        return v;
    }

    // Objects live between the header and the offset table.
    bool inObjects(std::uint64_t at, std::uint64_t size) const
    {
        return at >= headerSize && at <= m_offsetTable && size <= m_offsetTable - at;
    }

    // Shared objects are read once and shared; an object that contains itself is refused.
    Ref<NSObject> object(std::uint64_t index, int depth)
    {
        if (index >= m_objectCount)
            return fail("object reference out of range"), nullptr;
        if (m_state[index] == State::Read)
            return m_objects[index];
        if (m_state[index] == State::Reading)
            return fail("object contains itself"), nullptr;
        m_state[index] = State::Reading;
        std::uint64_t offset = readUnsigned(m_offsetTable + index * m_offsetSize, m_offsetSize);
        Ref<NSObject> result = parseObject(offset, depth);
        if (!result)
            return nullptr;
        m_state[index] = State::Read;
        m_objects[index] = result;
        return result;
    }

    // The count in a marker's low nibble, or in the integer that follows it.
    bool readCount(std::uint64_t& at, unsigned nibble, std::uint64_t& count)
    {
        if (nibble != 0xF) {
            count = nibble;
            return true;
        }
        if (!inObjects(at, 1))
            return fail("truncated object", at);
        auto marker = static_cast<unsigned char>(m_in[at]);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return fail("bad count", at);
        std::size_t size = std::size_t{1} << (marker & 0x0F);
        if (!inObjects(at + 1, size))
            return fail("truncated count", at);
        count = readUnsigned(at + 1, size);
        at += 1 + size;
        return true;
    }

    Ref<NSObject> parseObject(std::uint64_t at, int depth)
    {
        if (!inObjects(at, 1) || at == m_offsetTable)
            return fail("object offset out of range", at), nullptr;
        auto marker = static_cast<unsigned char>(m_in[at]);
        unsigned type = marker >> 4, nibble = marker & 0x0F;
        std::uint64_t start = at++;
        switch (type) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return NSNumber::makeBool(marker == 0x09);
            return fail("unsupported object", start), nullptr;
        case 0x1:
            return parseInteger(at, nibble);
        case 0x2:
            return parseReal(at, nibble);
        case 0x3: {
            if (marker != 0x33 || !inObjects(at, 8))
                return fail("bad date", start), nullptr;
            return NSDate::make(std::bit_cast<double>(readUnsigned(at, 8)));
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            std::uint64_t count = 0;
            if (!readCount(at, nibble, count))
                return nullptr;
            std::uint64_t unit = type == 0x6 ? 2 : 1;
            if (count > m_offsetTable || !inObjects(at, count * unit))
                return fail("truncated object", start), nullptr;
            std::string_view bytes = m_in.substr(at, count * unit);
            if (type == 0x4)
                return NSData::make(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            return NSString::make(type == 0x5 ? latin1(bytes) : utf16(bytes));
        }
        case 0x8: {
            if (!inObjects(at, nibble + 1u))
                return fail("truncated UID", start), nullptr;
            auto uid = NSDictionary::make();
            uid->setObject("CF$UID", NSNumber::makeUnsigned(readUnsigned(at, nibble + 1u)));
            return uid;
        }
        case 0xA:
        case 0xC:
        case 0xD: {
            std::uint64_t count = 0;
            if (!readCount(at, nibble, count))
                return nullptr;
            if (depth >= NSPropertyListMaxDepth)
                return fail("nested too deeply", start), nullptr;
            std::uint64_t refs = type == 0xD ? 2 : 1;
            if (count > m_offsetTable || !inObjects(at, count * refs * m_refSize))
                return fail("truncated collection", start), nullptr;
            return type == 0xD ? parseDictionary(at, count, depth) : parseArray(at, count, depth);
        }
        default:
            return fail("unsupported object", start), nullptr;
        }
    }

    Ref<NSObject> parseInteger(std::uint64_t at, unsigned nibble)
    {
        if (nibble > 4 || !inObjects(at, std::uint64_t{1} << nibble))
            return fail("bad integer", at - 1), nullptr;
        if (nibble == 4) {
            // 128-bit: what fits in 64 bits, signed or unsigned.
            std::uint64_t high = readUnsigned(at, 8), low = readUnsigned(at + 8, 8);
            if (high == 0)
                return low > static_cast<std::uint64_t>(INT64_MAX) ? NSNumber::makeUnsigned(low)
                                                                    : NSNumber::makeInteger(static_cast<std::int64_t>(low));
            if (high == UINT64_MAX && low > static_cast<std::uint64_t>(INT64_MAX))
                return NSNumber::makeInteger(static_cast<std::int64_t>(low));
            return fail("integer out of range", at - 1), nullptr;
        }
        std::uint64_t v = readUnsigned(at, std::size_t{1} << nibble);
        // Widths below eight bytes are unsigned; eight bytes are signed.
        return NSNumber::makeInteger(static_cast<std::int64_t>(v));
    }

    Ref<NSObject> parseReal(std::uint64_t at, unsigned nibble)
    {
        if (nibble == 2 && inObjects(at, 4))
            return NSNumber::makeReal(std::bit_cast<float>(static_cast<std::uint32_t>(readUnsigned(at, 4))));
        if (nibble == 3 && inObjects(at, 8))
            return NSNumber::makeReal(std::bit_cast<double>(readUnsigned(at, 8)));
        return fail("bad real", at - 1), nullptr;
    }

    Ref<NSObject> parseArray(std::uint64_t at, std::uint64_t count, int depth)
    {
        auto array = NSArray::make();
        array->objects.reserve(count);
        for (std::uint64_t i = 0; i < count; i++) {
            Ref<NSObject> item = object(readUnsigned(at + i * m_refSize, m_refSize), depth + 1);
            if (!item)
                return nullptr;
            array->objects.push_back(std::move(item));
        }
        return array;
    }

    Ref<NSObject> parseDictionary(std::uint64_t at, std::uint64_t count, int depth)
    {
        auto dictionary = NSDictionary::make();
        for (std::uint64_t i = 0; i < count; i++) {
            Ref<NSObject> key = object(readUnsigned(at + i * m_refSize, m_refSize), depth + 1);
            if (!key)
                return nullptr;
            auto* keyString = objc_cast<NSString>(key.get());
            if (!keyString)
                return fail("dictionary key is not a string", at), nullptr;
            Ref<NSObject> value = object(readUnsigned(at + (count + i) * m_refSize, m_refSize), depth + 1);
            if (!value)
                return nullptr;
            dictionary->setObject(Ref<NSString>::retain(keyString), std::move(value));
        }
        return dictionary;
    }

    static std::string latin1(std::string_view bytes)
    {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes)
            foundation::appendUTF8(out, static_cast<unsigned char>(c));
        return out;
    }

    static std::string utf16(std::string_view bytes)
    {
        std::string out;
        out.reserve(bytes.size());
        std::size_t units = bytes.size() / 2;
        auto unit = [&](std::size_t i) {
            return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                         static_cast<unsigned char>(bytes[2 * i + 1]));
        };
        for (std::size_t i = 0; i < units; i++) {
            char32_t c = unit(i);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
                i++;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
            }
            foundation::appendUTF8(out, c);
        }
        return out;
    }

    std::string_view m_in;
    std::string m_error;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_offsetTable = 0;
    std::uint64_t m_objectCount = 0;
    std::vector<Ref<NSObject>> m_objects;
    std::vector<State> m_state;
};

}  // namespace

foundation::ParseResult foundation::parseBinaryPropertyList(std::string_view bytes)
{
    return BinaryParser(bytes).parse();
}
