// SPDX-License-Identifier: MIT
// dBASE field descriptors and the encoding of field values inside a record.
#pragma once

#include "core/text/date.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace core::dbf {

// The field types of a dBASE III table; types of other dialects are kept as raw bytes (Other).
enum class FieldType : char {
    Character = 'C',
    Numeric = 'N',
    Float = 'F',  // read like Numeric
    Date = 'D',
    Logical = 'L',
    Memo = 'M',   // the 10-byte block number, read as text; memo files are not opened
    Other = '?',
};

struct Field {
    std::string name;                       // upper case ASCII, at most 10 characters
    FieldType type = FieldType::Character;
    char typeCode = 'C';                     // the byte in the descriptor (differs from `type` for Other)
    std::uint8_t length = 0;
    std::uint8_t decimals = 0;
    std::size_t offset = 0;                  // inside the record; 1 for the first field (after the deletion flag)
};

// What a field holds: Character, Memo and Other give their raw bytes (code page of the table, padded with
// blanks to the width); Numeric and Float a number (0 when blank); Date a date (empty when blank); Logical a bool.
using FieldValue = std::variant<std::string, double, core::text::Date, bool>;

// A field description for creating a table. Requires: name of 1 to 10 letters, digits or '_' starting with a
// letter; C 1-254 wide, N 1-20 wide with decimals below width - 1 (or 0), D 8, L 1.
struct FieldDefinition {
    std::string name;
    FieldType type;
    std::uint8_t length;
    std::uint8_t decimals = 0;
};

namespace detail {

// Decodes the `field.length` bytes at `bytes` (the field inside a record).
FieldValue decodeField(const Field& field, const char* bytes);

// Encodes `value` into the field's bytes. Returns an empty string on success, otherwise what is wrong
// (type mismatch, a number too wide for the field, an invalid date), for the caller's Fault.
// Character values longer than the field are cut, shorter ones padded with blanks.
std::string encodeField(const Field& field, const FieldValue& value, char* bytes);

// The numeric value of a Numeric or Float field's bytes: blanks give 0, text after the number is ignored.
double parseNumber(std::string_view bytes);

// `value` right-aligned in `width` characters with `decimals` decimals; empty when it does not fit.
std::string formatNumber(double value, int width, int decimals);

}  // namespace detail
}  // namespace core::dbf
