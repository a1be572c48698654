// SPDX-License-Identifier: MIT
// The text a cell shows in a CSV export.
#include "core/sheet/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace core::sheet {

namespace {

constexpr int kMaxDigits = 15;
constexpr std::int64_t kLastSerialDay = 2958465;  // 31.12.9999 in the 1900 system

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

const std::int64_t kEpoch1900 = daysFromCivil(1899, 12, 30);
const std::int64_t kEpoch1904 = daysFromCivil(1904, 1, 1);

void appendTwo(std::string& out, int value)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void appendFour(std::string& out, int value)
{
    appendTwo(out, value / 100);
    appendTwo(out, value % 100);
}

}  // namespace

void appendGeneralNumber(std::string& out, double value)
{
    if (std::isnan(value) || std::isinf(value)) {
        out += "#ЧИСЛО!";  // a NaN or infinity stored in a file
        return;
    }
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // The shortest round-trip digits; when they are more than 15, the value rounded to 15 digits instead.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto digitCount = [](std::string_view t) {
        std::size_t n = 0;
        for (char c : t) {
            if (c == 'e')
                break;
            n += (c >= '0' && c <= '9');
        }
        return n;
    };
    if (digitCount(text) > kMaxDigits) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kMaxDigits - 1);
        text = std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    // text is "-d.ddde+XX": split into sign, digits and the exponent of the first digit.
    bool negative = false;
    if (text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    char digits[32];
    std::size_t count = 0;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.')
            digits[count++] = text[i];
    while (count > 1 && digits[count - 1] == '0')
        --count;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

    if (negative)
        out.push_back('-');
    if (exponent >= kMaxDigits || exponent < -5) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back(',');
            out.append(digits + 1, count - 1);
        }
        out.push_back('E');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100)
            out.push_back(static_cast<char>('0' + magnitude / 100));
        appendTwo(out, magnitude % 100);
        return;
    }
    if (exponent < 0) {
        out += "0,";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, count);
        return;
    }
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (count <= integerDigits) {
        out.append(digits, count);
        out.append(integerDigits - count, '0');
        return;
    }
    out.append(digits, integerDigits);
    out.push_back(',');
    out.append(digits + integerDigits, count - integerDigits);
}

std::string generalNumber(double value)
{
    std::string out;
    appendGeneralNumber(out, value);
    return out;
}

std::optional<DateTime> dateTimeFromSerial(double serial, bool date1904)
{
    if (!(serial >= 0) || serial > static_cast<double>(kLastSerialDay + 1))
        return std::nullopt;
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const std::int64_t days = seconds / 86400;
    const std::int64_t time = seconds % 86400;
    if (days > (date1904 ? kLastSerialDay - 1462 : kLastSerialDay))
        return std::nullopt;
    DateTime dt;
    dt.hour = static_cast<int>(time / 3600);
    dt.minute = static_cast<int>(time / 60 % 60);
    dt.second = static_cast<int>(time % 60);
    if (date1904) {
        civilFromDays(kEpoch1904 + days, dt.year, dt.month, dt.day);
    } else if (days == 0) {
        dt.year = 1900, dt.month = 1, dt.day = 0;
    } else if (days == 60) {
        dt.year = 1900, dt.month = 2, dt.day = 29;
    } else {
        // Before the leap day that never was, serials run one day ahead of the real calendar.
        civilFromDays(kEpoch1900 + days + (days < 60 ? 1 : 0), dt.year, dt.month, dt.day);
    }
    return dt;
}

double serialFromDateTime(const DateTime& dt, bool date1904)
{
    const std::int64_t civil = daysFromCivil(dt.year, static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day));
    std::int64_t days = civil - (date1904 ? kEpoch1904 : kEpoch1900);
    if (!date1904 && days >= 1 && days < 61)
        days -= 1;  // 1900-01-01 is serial 1, and 1900-02-28 is 59
    return static_cast<double>(days) + (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400.0;
}

void appendNumberText(std::string& out, double value, const FormatInfo& format, bool date1904)
{
    if (format.isDate) {
        if (std::optional<DateTime> dt = dateTimeFromSerial(value, date1904)) {
            const bool time = format.showsTime;
            const bool date = format.showsDate || !time;
            if (date) {
                appendTwo(out, dt->day);
                out.push_back('.');
                appendTwo(out, dt->month);
                out.push_back('.');
                appendFour(out, dt->year);
            }
            if (time) {
                if (date)
                    out.push_back(' ');
                appendTwo(out, dt->hour);
                out.push_back(':');
                appendTwo(out, dt->minute);
                out.push_back(':');
                appendTwo(out, dt->second);
            }
            return;
        }
    }
    appendGeneralNumber(out, value);
}

std::string displayText(const CellValue& value, const FormatInfo& format, bool date1904)
{
    std::string out;
    switch (value.kind) {
    case CellKind::Empty:
        break;
    case CellKind::Number:
        appendNumberText(out, value.number, format, date1904);
        break;
    case CellKind::Text:
        out = value.text;
        break;
    case CellKind::Boolean:
        out = value.boolean ? "ИСТИНА" : "ЛОЖЬ";
        break;
    case CellKind::Error:
        out = errorText(value.error);
        break;
    }
    return out;
}

}  // namespace core::sheet
