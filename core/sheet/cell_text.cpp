// SPDX-License-Identifier: MIT
// The text a cell shows in a CSV export.
#include "core/sheet/cell_text.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace core::sheet {

namespace {

// Turns cell values into CSV text and converts between date serials and calendar dates.
// displayText chooses by kind and sends numbers to writeNumberText, which tries zero padding, then
// plain numbers, then elapsed time, then calendar dates, and falls back to general form when a
// serial has no date. The write functions fill the caller's buffer without a terminating zero and
// return the length; the append functions wrap them with a buffer on the stack. The state kept
// between calls is a cache of whole-day dates, one per thread.
constexpr int kMaxDigits = 15;
constexpr std::int64_t kLastSerialDay = 2958465;  // 31.12.9999 in the 1900 system

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is taken to start in March, which puts the leap day last; January and February
    // therefore count to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The fraction gives the days before a month in a year from March: 0 for March, (153 + 2) / 5
    // = 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    // Division truncates toward zero, so negative days are moved down first to land in the right
    // 400-year era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Reverses the month formula of daysFromCivil: day 31 gives 157 / 153 = 1, April, and the next
    // line makes it the 1st.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// With day 0 on 30.12.1899, serial 61 falls on 01.03.1900 although the system counts a 29.02.1900;
// serials before 60 need a shift of one day.
const std::int64_t kEpoch1900 = daysFromCivil(1899, 12, 30);
const std::int64_t kEpoch1904 = daysFromCivil(1904, 1, 1);

char* writeTwo(char* out, int value)
{
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

char* writeFour(char* out, int value)
{
    // 2024 is written as 20 and 24. writeTwo keeps two digits of what it gets, so the year must
    // stay within 0 to 9999.
    return writeTwo(writeTwo(out, value / 100), value % 100);
}

// Serial days already turned into "dd.mm.yyyy": registers repeat a few hundred dates many thousand times.
struct DayCache {
    // A day's slot is its serial modulo 4096, so dates within about eleven years of each other do
    // not push one another out.
    static constexpr std::size_t kSlots = 4096;
    std::int64_t day[kSlots];
    bool system1904[kSlots];
    char text[kSlots][10];
    // -1 marks an empty slot: the cache is asked for non-negative days alone.
    DayCache() { std::fill(std::begin(day), std::end(day), -1); }
};

}  // namespace

std::size_t writeGeneralNumber(char* const start, double value)
{
    char* out = start;
    if (std::isnan(value) || std::isinf(value)) {
        constexpr std::string_view kNum = "#ЧИСЛО!";  // a NaN or infinity stored in a file
        std::memcpy(out, kNum.data(), kNum.size());
        return kNum.size();
    }
    // Negative zero compares equal too, so it is written without a sign.
    if (value == 0) {
        *out = '0';
        return 1;
    }
    // Whole numbers and amounts with at most two decimals, by integer arithmetic. When hundredths / 100 gives
    // back the very same double, those digits are its shortest text: below 1E+12 neighbouring doubles lie
    // closer than 0.005, so no other decimal of two places or fewer maps to it.
    if (std::fabs(value) < 1e12) {
        // 12.5 gives 1250, and 1250 / 100 is 12.5 again, so the digits are taken. 0.125 gives 12
        // after rounding, 0.12 differs, and the value goes on to the general route.
        const double hundredths = std::nearbyint(value * 100);
        if (hundredths / 100 == value) {
            auto cents = static_cast<std::int64_t>(hundredths);
            char* out = start;
            // The sign is taken from the hundredths, since the whole part of -0.5 is 0 and would
            // lose it.
            if (cents < 0) {
                *out++ = '-';
                cents = -cents;
            }
            const std::int64_t whole = cents / 100;
            const int fraction = static_cast<int>(cents % 100);
            auto r = std::to_chars(out, out + 20, whole);
            out = r.ptr;
            if (fraction != 0) {
                *out++ = ',';
                *out++ = static_cast<char>('0' + fraction / 10);
                // A trailing zero is dropped but a leading one stays: 12.5 gives "12,5" and 12.05
                // gives "12,05".
                if (fraction % 10 != 0)
                    *out++ = static_cast<char>('0' + fraction % 10);
            }
            return static_cast<std::size_t>(out - start);
        }
    }
    char buffer[64];
    // Most other numbers are short and plain too: the shortest round-trip text is already the answer when it
    // has no exponent and at most 15 digits (a leading "0." counted too, to stay on the safe side).
    {
        auto plain = std::to_chars(buffer, buffer + sizeof buffer, value);
        std::size_t digits = 0;
        bool exponent = false;
        for (char* c = buffer; c < plain.ptr; ++c) {
            digits += (*c >= '0' && *c <= '9');
            exponent = exponent || *c == 'e';
        }
        if (!exponent && digits <= kMaxDigits) {
            for (char* c = buffer; c < plain.ptr; ++c)
                *out++ = *c == '.' ? ',' : *c;
            return static_cast<std::size_t>(out - start);
        }
    }
    // The shortest round-trip digits; when they are more than 15, the value rounded to 15 digits instead.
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
        // The precision counts digits after the point, so 14 of them and the leading one make 15.
        // 0.30000000000000004 becomes 3.00000000000000e-01, and after the zeros are cut it reads
        // "0,3".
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
    // from_chars does not accept a leading "+", so it is stepped over; a "-" is left for it to
    // read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

    auto put = [&](const char* from, std::size_t n) {
        std::memcpy(out, from, n);
        out += n;
    };
    if (negative)
        *out++ = '-';
    // The exponent is that of the first digit: 1E+15 and 1E-06 take this branch, while 0.00001,
    // with exponent -5, is written out in full.
    if (exponent >= kMaxDigits || exponent < -5) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = ',';
            put(digits + 1, count - 1);
        }
        *out++ = 'E';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits and a third only when needed: "1E-06", "1E+300".
        if (magnitude >= 100)
            *out++ = static_cast<char>('0' + magnitude / 100);
        out = writeTwo(out, magnitude % 100);
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = ',';
        // 0.00123 has digits 123 and exponent -3, so two zeros follow the comma.
        for (int i = 0; i < -exponent - 1; ++i)
            *out++ = '0';
        put(digits, count);
    } else {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        // 123400000000000 arrives as digits 1234 with exponent 14: 15 integer digits are due, so
        // eleven zeros are added. 100.0 / 3 has exponent 1, so the comma follows its second digit.
        if (count <= integerDigits) {
            put(digits, count);
            for (std::size_t i = count; i < integerDigits; ++i)
                *out++ = '0';
        } else {
            put(digits, integerDigits);
            *out++ = ',';
            put(digits + integerDigits, count - integerDigits);
        }
    }
    return static_cast<std::size_t>(out - start);
}

void appendGeneralNumber(std::string& out, double value)
{
    char buffer[kMaxNumberText];
    out.append(buffer, writeGeneralNumber(buffer, value));
}

std::string generalNumber(double value)
{
    std::string out;
    appendGeneralNumber(out, value);
    return out;
}

std::optional<DateTime> dateTimeFromSerial(double serial, bool date1904)
{
    // The negated comparison refuses NaN as well. The loose upper bound keeps llround in range;
    // the exact limit is checked once the seconds are rounded.
    if (!(serial >= 0) || serial > static_cast<double>(kLastSerialDay + 1))
        return std::nullopt;
    // Rounding comes before the split into day and time, so that 0.999999 becomes 86400 seconds,
    // midnight of day 1, and not an hour of 24.
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const std::int64_t days = seconds / 86400;
    const std::int64_t time = seconds % 86400;
    // The 1904 system starts 1462 days later, so its last serial is smaller by that much; both end
    // at 31.12.9999.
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
    // 01.03.1900 is day 61 from the epoch and needs no shift. The lower bound takes in 31.12.1899,
    // which is also what a day 0 of January 1900 counts as, and returns it to serial 0.
    if (!date1904 && days >= 1 && days < 61)
        days -= 1;  // 1900-01-01 is serial 1, and 1900-02-28 is 59
    return static_cast<double>(days) + (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400.0;
}

namespace {

// An integer under a format of zeros, as shown: rounded, padded to the format's digits, never in exponent form
// (a 20-digit account shows its first 15 digits and zeros, as the application keeps no more).
std::size_t writeZeroPadded(char* const start, double value, int width)
{
    // The bound keeps the digits within the 40-byte array, and NaN or infinity gets the error text
    // of the general form.
    if (!std::isfinite(value) || std::fabs(value) >= 1e30)
        return writeGeneralNumber(start, value);
    char* out = start;
    const double magnitude = std::nearbyint(std::fabs(value));
    // The sign depends on the rounded value: -0.3 under three zeros shows "000", not "-000".
    if (value < 0 && magnitude != 0)
        *out++ = '-';
    char digits[40];
    std::size_t count = 0;
    if (magnitude < 1e15) {
        count = static_cast<std::size_t>(
            std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(magnitude)).ptr - digits);
    } else {
        char buffer[40];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific,
                                     kMaxDigits - 1);
        const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
        const std::size_t e = text.find('e');
        int exponent = 0;
        // Skips "e" and "+": the value is at least 1E+15 here, so the exponent is positive.
        std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
        for (std::size_t i = 0; i < e; ++i)
            if (text[i] != '.')
                digits[count++] = text[i];
        // A 20-digit number has exponent 19, so five zeros follow its 15 kept digits.
        while (count < static_cast<std::size_t>(exponent) + 1)
            digits[count++] = '0';
    }
    // 42 with width 5 becomes "00042". A minus sign is not counted in the width, and longer
    // numbers are not cut.
    for (std::size_t i = count; i < static_cast<std::size_t>(width); ++i)
        *out++ = '0';
    std::memcpy(out, digits, count);
    return static_cast<std::size_t>(out + count - start);
}

// A duration under "[h]:mm:ss", "[m]:ss" or "[s]": the leading unit counts the whole of it.
std::size_t writeElapsed(char* const start, double value, char unit)
{
    // Negative values and NaN have no duration and take general form; the upper bound keeps the
    // seconds within the integer's range.
    if (!(value >= 0) || value * 86400.0 >= 1e15)
        return writeGeneralNumber(start, value);
    const auto seconds = static_cast<std::int64_t>(std::llround(value * 86400.0));
    // 1.5 days are 129600 seconds: "36:00:00" by hours, "2160:00" by minutes, "129600" by seconds.
    const std::int64_t lead = unit == 'h' ? seconds / 3600 : unit == 'm' ? seconds / 60 : seconds;
    char* out = start;
    if (lead < 10)
        *out++ = '0';
    out = std::to_chars(out, out + 20, lead).ptr;
    if (unit == 'h') {
        *out++ = ':';
        out = writeTwo(out, static_cast<int>(seconds / 60 % 60));
    }
    if (unit != 's') {
        *out++ = ':';
        out = writeTwo(out, static_cast<int>(seconds % 60));
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace

std::size_t writeNumberText(char* const start, double value, const FormatInfo& format, bool date1904)
{
    if (format.zeroPadding)
        return writeZeroPadded(start, value, format.zeroPadding);
    if (!format.isDate)
        return writeGeneralNumber(start, value);
    if (format.elapsed)
        return writeElapsed(start, value, format.elapsed);
    const bool time = format.showsTime;
    // A date format that shows neither part is written as a date, so the text is not left empty.
    const bool date = format.showsDate || !time;
    // Only whole serials may use the cache: a fraction could round up to the next day, which the
    // day number alone would not tell.
    if (date && !time && value >= 0 && value <= static_cast<double>(kLastSerialDay) && value == std::floor(value)) {
        thread_local DayCache cache;
        const auto day = static_cast<std::int64_t>(value);
        const std::size_t slot = static_cast<std::size_t>(day) % DayCache::kSlots;
        // The system is compared too, as serial 1 is 01.01.1900 in one and 02.01.1904 in the
        // other.
        if (cache.day[slot] == day && cache.system1904[slot] == date1904) {
            std::memcpy(start, cache.text[slot], 10);
            return 10;
        }
        if (std::optional<DateTime> dt = dateTimeFromSerial(value, date1904)) {
            char* out = writeTwo(start, dt->day);
            *out++ = '.';
            out = writeTwo(out, dt->month);
            *out++ = '.';
            writeFour(out, dt->year);
            cache.day[slot] = day;
            cache.system1904[slot] = date1904;
            std::memcpy(cache.text[slot], start, 10);
            return 10;
        }
        // Reached in the 1904 system by serials that pass this check but lie beyond its earlier
        // last day.
        return writeGeneralNumber(start, value);
    }
    // With a format of time alone the days are dropped: 1.5 shows "12:00:00".
    std::optional<DateTime> dt = dateTimeFromSerial(value, date1904);
    if (!dt)
        return writeGeneralNumber(start, value);
    char* out = start;
    if (date) {
        out = writeTwo(out, dt->day);
        *out++ = '.';
        out = writeTwo(out, dt->month);
        *out++ = '.';
        out = writeFour(out, dt->year);
    }
    if (time) {
        if (date)
            *out++ = ' ';
        out = writeTwo(out, dt->hour);
        *out++ = ':';
        out = writeTwo(out, dt->minute);
        *out++ = ':';
        out = writeTwo(out, dt->second);
    }
    return static_cast<std::size_t>(out - start);
}

void appendNumberText(std::string& out, double value, const FormatInfo& format, bool date1904)
{
    char buffer[kMaxNumberText];
    out.append(buffer, writeNumberText(buffer, value, format, date1904));
}

std::string displayText(const CellValue& value, const FormatInfo& format, bool date1904)
{
    std::string out;
    // The format and date system matter for numbers alone; an empty cell gives an empty string.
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
