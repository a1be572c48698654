// SPDX-License-Identifier: MIT
// Typing cells that a file holds only as text (delimited text, DIF), as a spreadsheet's text import does for a
// Russian locale: decimal comma, dd.mm.yyyy dates, ИСТИНА/ЛОЖЬ; codes with leading zeros stay text. What a file
// shows of its own convention (a decimal point, month-first slash dates) wins over the locale.
#pragma once

#include "core/sheet/workbook.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace core::sheet {

struct TextConventions {
    char decimal = ',';            // ',' or '.'
    bool monthFirstSlash = false;  // "12/31/2023"; day first otherwise
};

// Learns a file's conventions from a sample of its fields.
class ConventionSniffer {
public:
    void see(std::string_view field);
    TextConventions result() const;

private:
    std::uint32_t m_commaDecimals = 0;
    std::uint32_t m_pointDecimals = 0;
    std::uint32_t m_dayFirst = 0;    // a first slash component above 12
    std::uint32_t m_monthFirst = 0;  // a second one above 12
};

enum class TextDate : std::uint8_t { None, Date, DateTime, Time };

struct TypedText {
    CellKind kind = CellKind::Text;
    double number = 0.0;
    bool boolean = false;
    TextDate date = TextDate::None;  // the number is a serial date or time of this kind
};

// The value a text stands for. Empty text is Text (callers leave such cells out).
TypedText typeText(std::string_view text, const TextConventions& conventions, bool date1904);
// `="00123"`, the way writers keep a code's zeros through a spreadsheet's text import: true with the text
// inside in `inner`.
bool formulaLiteral(std::string_view text, std::string& inner);
// The same for a number as a machine wrote it ("-150.5", "1.5E+3"): '.' as the decimal mark, no grouping.
bool parsePlainNumber(std::string_view text, double& value);

}  // namespace core::sheet
