// SPDX-License-Identifier: MIT
// The text a cell shows in a CSV export: numbers in general form with "," as decimal mark, dates as
// dd.mm.yyyy[ hh:mm:ss], logicals and errors as Russian Excel writes them.
#pragma once

#include "core/sheet/workbook.h"

#include <cstdint>
#include <optional>
#include <string>

namespace core::sheet {

// Appends `value` in general form: at most 15 significant digits, the shortest text that gives them back,
// "," as the decimal mark, no grouping; whole numbers below 1E+15 never take an exponent, numbers from
// 1E+15 up or below 1E-05 do ("1,23E+20", "1E-06").
void appendGeneralNumber(std::string& out, double value);
std::string generalNumber(double value);

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// The calendar date and time of a serial number, rounded to the second. In the 1900 system serial 60 is the
// day that never was (29.02.1900) and 0 is 00.01.1900, as Excel shows them. nullopt for negative serials and
// those past 31.12.9999.
std::optional<DateTime> dateTimeFromSerial(double serial, bool date1904);
// The serial of a date and time in the given system (the inverse, for puts of dates).
double serialFromDateTime(const DateTime& dateTime, bool date1904);

// The longest text writeNumberText produces.
inline constexpr std::size_t kMaxNumberText = 40;
// Writes the text of appendNumberText at `out` (room for kMaxNumberText bytes) and returns its length.
std::size_t writeNumberText(char* out, double value, const FormatInfo& format, bool date1904);
// Writes the text of appendGeneralNumber at `out` (room for kMaxNumberText bytes) and returns its length.
std::size_t writeGeneralNumber(char* out, double value);

// Appends the text of a number under `format`: "dd.mm.yyyy", "dd.mm.yyyy hh:mm:ss" when the format shows a
// time, "hh:mm:ss" for a time of day alone; general form when the format is no date or the serial is none.
void appendNumberText(std::string& out, double value, const FormatInfo& format, bool date1904);

// The text of any value, UTF-8: texts as stored, logicals "ИСТИНА"/"ЛОЖЬ", errors "#Н/Д" and the like.
std::string displayText(const CellValue& value, const FormatInfo& format, bool date1904);

}  // namespace core::sheet
