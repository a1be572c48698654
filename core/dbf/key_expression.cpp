// SPDX-License-Identifier: MIT
#include "core/dbf/key_expression.h"

#include "core/text/cp1251.h"

#include <cctype>
#include <cstring>

namespace core::dbf::detail {

namespace {

// Compiles an index key expression into a small rule and applies that rule to records to get keys
// of fixed length. KeyExpression::parse reads the text through Parser, a cursor that moves only
// forward, finds the field by name, checks its type against the form used, and stores the kind,
// the key length and a copy of the field's descriptor. evaluate then needs just the record bytes,
// not the field list. Text kinds produce characters, while bare numeric and date fields go through
// encodeDouble so that comparing bytes also compares values.
struct Parser {
    std::string_view text;
    std::size_t pos = 0;

    void blanks()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
    }
    // Returns the name in upper case to match the stored field names, or an empty string when no
    // name character follows the blanks.
    std::string name()
    {
        blanks();
        std::string out;
        // The casts to unsigned char are required: the ctype functions are undefined for negative
        // char values, which bytes above 127 can be.
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_'))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos++])));
        return out;
    }
    // Consumes the character only on a match, so parse can probe for an optional comma or bracket
    // and carry on if it is absent.
    bool take(char c)
    {
        blanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    std::optional<int> number()
    {
        blanks();
        int value = 0;
        std::size_t start = pos;
        // The limit on `value` prevents overflow. "123456" stops at 1234, which is already above
        // the limits parse checks, so the expression is refused.
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && value < 1000)
            value = value * 10 + (text[pos++] - '0');
        if (pos == start)
            return std::nullopt;
        return value;
    }
    bool atEnd()
    {
        blanks();
        return pos == text.size();
    }
};

// The comparison is exact, so both names must be upper case already; with duplicates the first
// field wins.
std::optional<std::size_t> findField(const std::vector<Field>& fields, const std::string& name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name)
            return i;
    return std::nullopt;
}

// Julian day number of a Gregorian date (2000-01-01 gives 2451545).
long julianDay(const core::text::Date& date)
{
    // `a` is 1 for January and February and 0 otherwise. Those two months are counted at the end
    // of the previous year, which puts the leap day last.
    long a = (14 - date.month) / 12;
    long y = date.year + 4800 - a;
    long m = date.month + 12 * a - 3;
    // For 2000-01-01, a = 1, y = 6799 and m = 10, so the sum is 1 + 306 + 2481635 + 1699 - 67 + 16
    // - 32045 = 2451545. The divisions must stay integer divisions.
    return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

}  // namespace

std::optional<KeyExpression> KeyExpression::parse(std::string_view text, const std::vector<Field>& fields)
{
    Parser p{text};
    std::string head = p.name();
    if (head.empty())
        return std::nullopt;
    KeyExpression key;
    // The bracket decides what the first name means, so a field called STR can still be used bare.
    if (!p.take('(')) {
        auto index = findField(fields, head);
        if (!index || !p.atEnd())
            return std::nullopt;
        key.m_field = *index;
        // The descriptor is copied, so the key does not depend on the lifetime of `fields`.
        key.m_descriptor = fields[*index];
        switch (fields[*index].type) {
        case FieldType::Numeric:
        case FieldType::Float:
            key.m_kind = Kind::Number;
            key.m_keyLength = 8;
            break;
        case FieldType::Date:
            key.m_kind = Kind::JulianDay;
            key.m_keyLength = 8;
            break;
        case FieldType::Logical:
            // A bare logical field has no key form here.
            return std::nullopt;
        default:
            key.m_kind = Kind::Field;
            key.m_keyLength = fields[*index].length;
        }
        return key;
    }
    auto index = findField(fields, p.name());
    if (!index)
        return std::nullopt;
    key.m_field = *index;
    key.m_descriptor = fields[*index];
    FieldType type = fields[*index].type;
    if (head == "UPPER") {
        if (type != FieldType::Character)
            return std::nullopt;
        key.m_kind = Kind::Upper;
        key.m_keyLength = fields[*index].length;
    } else if (head == "STR") {
        if (type != FieldType::Numeric && type != FieldType::Float)
            return std::nullopt;
        key.m_kind = Kind::Str;
        // Both arguments are optional. Without them the defaults of 10 characters and 0 decimals
        // apply, so 42 gives eight blanks and "42".
        if (p.take(',')) {
            auto length = p.number();
            if (!length || *length < 1 || *length > 255)
                return std::nullopt;
            key.m_strLength = *length;
            if (p.take(',')) {
                auto decimals = p.number();
                if (!decimals || *decimals > 15)
                    return std::nullopt;
                key.m_strDecimals = *decimals;
            }
        }
        key.m_keyLength = static_cast<std::size_t>(key.m_strLength);
    } else if (head == "DTOS") {
        if (type != FieldType::Date)
            return std::nullopt;
        key.m_kind = Kind::Dtos;
        key.m_keyLength = 8;
    } else {
        return std::nullopt;
    }
    // Shared by all function forms: an extra argument, as in UPPER(NAME,3), or text after the
    // bracket refuses the whole expression.
    if (!p.take(')') || !p.atEnd())
        return std::nullopt;
    return key;
}

void KeyExpression::encodeDouble(double value, char* key)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // 1.0 goes from 3FF0000000000000 to BFF0000000000000 and -1.0 from BFF0000000000000 to
    // 400FFFFFFFFFFFFF, so -1.0 sorts first. Negative zero passes this test too and gets the same
    // key as zero.
    if (value >= 0)
        bits |= 0x8000000000000000ull;
    else
        bits = ~bits;
    // Shifting writes the highest byte first whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
}

void KeyExpression::evaluate(const char* record, char* key) const
{
    const char* bytes = record + m_descriptor.offset;
    const std::size_t width = m_descriptor.length;
    switch (m_kind) {
    case Kind::Field:
        std::memcpy(key, bytes, width);
        return;
    case Kind::Upper:
        // The conversion is byte for byte, so the key stays as wide as the field.
        for (std::size_t i = 0; i < width; ++i)
            key[i] = core::text::cp1251Upper(bytes[i]);
        return;
    case Kind::Str: {
        // STR() shows a number too wide for its length as asterisks.
        std::string text = formatNumber(parseNumber({bytes, width}), m_strLength, m_strDecimals);
        if (text.empty())
            text.assign(static_cast<std::size_t>(m_strLength), '*');
        // The text has exactly m_strLength characters on both paths, which is also the key length.
        std::memcpy(key, text.data(), m_keyLength);
        return;
    }
    case Kind::Dtos:
        // A valid stored date is its own key; anything else is the empty date's blanks.
        if (core::text::dateFromDtos({bytes, width}).isEmpty())
            std::memset(key, ' ', 8);
        else
            std::memcpy(key, bytes, 8);
        return;
    case Kind::Number:
        // A blank numeric field parses as 0 and therefore shares its key with a stored zero.
        encodeDouble(parseNumber({bytes, width}), key);
        return;
    case Kind::JulianDay: {
        core::text::Date date = core::text::dateFromDtos({bytes, width});
        // Eight zero bytes sort before every encoded day number of zero or more, because those
        // have the top bit set.
        if (date.isEmpty())
            std::memset(key, 0, 8);
        else
            encodeDouble(static_cast<double>(julianDay(date)), key);
        return;
    }
    }
}

}  // namespace core::dbf::detail
