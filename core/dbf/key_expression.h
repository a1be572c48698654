// SPDX-License-Identifier: MIT
// Index key expressions over one field: FIELD, UPPER(FIELD), STR(FIELD[, length[, decimals]]), DTOS(FIELD).
#pragma once

#include "core/dbf/field.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::dbf::detail {

class KeyExpression {
public:
    // Parses `text` (letter case ignored, blanks allowed around names and arguments) against the table's fields.
    // nullopt when the expression is not one of the forms above or does not fit the field's type
    // (UPPER of a character field, STR of a numeric one, DTOS of a date).
    static std::optional<KeyExpression> parse(std::string_view text, const std::vector<Field>& fields);

    std::size_t fieldIndex() const { return m_field; }
    std::size_t keyLength() const { return m_keyLength; }
    // Character keys pad with blanks and compare as bytes; binary keys (a bare numeric or date field) are
    // 8-byte order-preserving encodings of a double and pad with zero bytes.
    bool isBinary() const { return m_kind == Kind::Number || m_kind == Kind::JulianDay; }

    // Writes the key of `record` (a whole record, deletion flag first) into `key` (keyLength() bytes).
    void evaluate(const char* record, char* key) const;

    // The encoding of binary keys: the double big-endian with the sign bit set for values >= 0 and every
    // bit inverted for negative ones, so that byte order is numeric order.
    static void encodeDouble(double value, char* key);

private:
    enum class Kind { Field, Upper, Str, Dtos, Number, JulianDay };
    Kind m_kind = Kind::Field;
    std::size_t m_field = 0;
    Field m_descriptor;
    std::size_t m_keyLength = 0;
    int m_strLength = 10;
    int m_strDecimals = 0;
};

}  // namespace core::dbf::detail
