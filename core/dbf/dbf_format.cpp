// SPDX-License-Identifier: MIT
// The table file's header as bytes.
#include "core/dbf/dbf_format.h"

#include "core/dbf/table.h"
#include "core/util/little_endian.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace core::dbf::detail {

namespace {

// Goes through unsigned char because toupper is undefined for negative values, which bytes above
// 127 would be where char is signed.
std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Byte offsets inside a field descriptor.
constexpr std::size_t kDescriptorName = 0;  // 11 bytes, NUL-padded
constexpr std::size_t kDescriptorNameSize = 11;
constexpr std::size_t kDescriptorType = 11;
constexpr std::size_t kDescriptorLength = 16;
constexpr std::size_t kDescriptorDecimals = 17;

}  // namespace

// Matches capital letters only; a lower-case or unknown code becomes Other, which lets a table
// with such a field still be read.
FieldType typeFromCode(char code)
{
    switch (code) {
    case 'C': return FieldType::Character;
    case 'N': return FieldType::Numeric;
    case 'F': return FieldType::Float;
    case 'D': return FieldType::Date;
    case 'L': return FieldType::Logical;
    case 'M': return FieldType::Memo;
    default: return FieldType::Other;
    }
}

// The first character must be a letter, the rest letters, digits or underscores: "A_1" passes,
// while "1A", "_A" and an empty name do not.
bool validName(std::string_view name, std::size_t maxLength)
{
    if (name.empty() || name.size() > maxLength || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// An empty result means the field can be created; otherwise the text states the rule that was
// broken. Memo and Other are refused here although decodeDbfHeader reads them.
std::string fieldProblem(const FieldDefinition& definition)
{
    switch (definition.type) {
    case FieldType::Character:
        return definition.length >= 1 && definition.length <= 254 && definition.decimals == 0 ? "" : "width 1 to 254";
    case FieldType::Numeric:
    case FieldType::Float:
        // Decimals need two more places, for the point and a digit before it: width 3 allows 1
        // decimal, but 2 would need width 4.
        return definition.length >= 1 && definition.length <= 20 &&
                       (definition.decimals == 0 || definition.decimals + 2 <= definition.length)
                   ? ""
                   : "width 1 to 20, decimals below width - 1";
    case FieldType::Date:
        return definition.length == 8 && definition.decimals == 0 ? "" : "width 8";
    case FieldType::Logical:
        return definition.length == 1 && definition.decimals == 0 ? "" : "width 1";
    case FieldType::Memo:
    case FieldType::Other:
        break;
    }
    return "a type this engine does not create";
}

// Writes into a header that already exists, so the string must reach past the record count. The
// rest of the header stays as it is.
void stampDbfHeader(std::string& fileHeader, std::uint32_t recordCount)
{
    const core::text::Date today = core::text::today();
    // The year is one byte counted from 1900, so 2024 becomes 124 and years after 2155 stay at
    // 255.
    fileHeader[1] = static_cast<char>(std::clamp(today.year - 1900, 0, 255));
    fileHeader[2] = static_cast<char>(today.month);
    fileHeader[3] = static_cast<char>(today.day);
    util::putLe32(&fileHeader[kHeaderRecordCount], recordCount);
}

// Gives the bytes of a complete table without records. `names` runs parallel to `fields` and needs
// at least as many elements. The record length is taken as passed; decodeDbfHeader later refuses
// one smaller than the field widths plus one.
std::string encodeDbfHeader(const std::vector<FieldDefinition>& fields, const std::vector<std::string>& names,
                            std::size_t recordLength)
{
    const std::size_t headerLength = kFileHeaderSize + kFieldDescriptorSize * fields.size() + 1;
    // The extra byte is the end-of-file mark, which is not part of the header length.
    std::string bytes(headerLength + 1, '\0');
    bytes[0] = static_cast<char>(kVersionDbase3);
    stampDbfHeader(bytes, 0);
    util::putLe16(&bytes[kHeaderHeaderLength], static_cast<std::uint16_t>(headerLength));
    util::putLe16(&bytes[kHeaderRecordLength], static_cast<std::uint16_t>(recordLength));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t at = kFileHeaderSize + i * kFieldDescriptorSize;
        // The buffer is zeroed, so shorter names are NUL-padded; one of 11 bytes fills the slot
        // without a NUL.
        std::memcpy(&bytes[at + kDescriptorName], names[i].data(), std::min(names[i].size(), kDescriptorNameSize));
        // The enumerator's own value is the type byte, so it must equal the letter typeFromCode
        // expects.
        bytes[at + kDescriptorType] = static_cast<char>(fields[i].type);
        bytes[at + kDescriptorLength] = static_cast<char>(fields[i].length);
        bytes[at + kDescriptorDecimals] = static_cast<char>(fields[i].decimals);
    }
    bytes[headerLength - 1] = kHeaderTerminator;
    bytes[headerLength] = kEndOfFile;
    return bytes;
}

// On failure `why` holds the reason and `header` must not be used: it may be untouched or only
// partly filled.
bool decodeDbfHeader(std::string_view b, DbfHeader& header, std::string& why)
{
    if (b.size() < kFileHeaderSize + 1) {
        why = "not a table file (too short)";
        return false;
    }
    header = DbfHeader{};
    header.headerLength = util::le16(b.data() + kHeaderHeaderLength);
    header.recordLength = util::le16(b.data() + kHeaderRecordLength);
    header.recordCount = util::le32(b.data() + kHeaderRecordCount);
    // `b` has to contain the whole header, not just its fixed part; the descriptor loop relies on
    // this for its bounds.
    if (header.headerLength < kFileHeaderSize + 1 || header.headerLength > b.size() || header.recordLength == 0) {
        why = "not a table file (bad header)";
        return false;
    }
    // The first byte of a record is the deletion flag, so fields start at 1. Widths of 10 and 8
    // give offsets 1 and 11 and an end of 19.
    std::size_t offset = 1;
    for (std::size_t at = kFileHeaderSize; at + kFieldDescriptorSize <= header.headerLength;
         at += kFieldDescriptorSize) {
        // Some writers end the descriptors with a line feed instead of a carriage return.
        if (b[at] == kHeaderTerminator || b[at] == '\x0A')
            break;
        Field field;
        const std::string_view rawName = b.substr(at + kDescriptorName, kDescriptorNameSize);
        field.name = upperAscii(rawName.substr(0, std::min(rawName.find('\0'), rawName.size())));
        while (!field.name.empty() && field.name.back() == ' ')
            field.name.pop_back();
        // The raw letter is kept beside the type, since different unknown codes all map to Other.
        field.typeCode = b[at + kDescriptorType];
        field.type = typeFromCode(field.typeCode);
        // Read as unsigned, or a width above 127 would turn negative where char is signed.
        field.length = static_cast<std::uint8_t>(b[at + kDescriptorLength]);
        field.decimals = static_cast<std::uint8_t>(b[at + kDescriptorDecimals]);
        field.offset = offset;
        offset += field.length;
        header.fields.push_back(std::move(field));
    }
    // A record longer than its fields is accepted; a shorter one would let a field reach into the
    // next record.
    if (header.fields.empty() || offset > header.recordLength) {
        why = "not a table file (field descriptors do not match the record length)";
        return false;
    }
    return true;
}

}  // namespace core::dbf::detail
