// SPDX-License-Identifier: MIT
#include "core/text/date.h"

#include <chrono>
#include <cstdio>

namespace core::text {

// Turns dates between typed text, eight-digit strings, system times and Date values. Both readers
// end at the day-in-month check here: on failure parseDate gives nullopt and dateFromDtos the
// empty date. The formatters validate nothing; they print blanks for an empty date and reduce each
// number to its column width.
bool isValidDate(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int length = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

int applyDateWindow(int year, int epoch)
{
    if (year >= 100 || year < 0)
        return year;
    // Starts in the epoch's own century, then moves years before the window up one: with epoch
    // 1950, 50 stays 1950 and 49 becomes 2049.
    int result = year + (epoch / 100) * 100;
    if (year < epoch % 100)
        result += 100;
    return result;
}

std::optional<Date> parseDate(std::string_view text, int epoch)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t pos = 0;
    while (pos < text.size() && !isDigit(text[pos]))
        ++pos;
    long parts[3] = {0, 0, 0};
    bool yearHasDigits = false;
    for (int part = 0; part < 3; ++part) {
        bool any = false;
        while (pos < text.size() && isDigit(text[pos])) {
            // Clamp so absurdly long digit runs stay invalid instead of overflowing.
            if (parts[part] < 100000)
                parts[part] = parts[part] * 10 + (text[pos] - '0');
            any = true;
            ++pos;
        }
        if (part == 2)
            yearHasDigits = any;
        // Only day and month are followed by a separator skip, so reading stops right after the
        // year's digits.
        if (part < 2)
            while (pos < text.size() && !isDigit(text[pos]))
                ++pos;
    }
    (void)yearHasDigits;
    // A missing year is 0 here and goes through the window too: "05.03" with epoch 1950 gives 5
    // March 2000.
    int year = applyDateWindow(static_cast<int>(parts[2]), epoch);
    int month = static_cast<int>(parts[1]);
    int day = static_cast<int>(parts[0]);
    if (!isValidDate(year, month, day))
        return std::nullopt;
    return Date{year, month, day};
}

std::string formatDate(const Date& date)
{
    if (date.isEmpty())
        return "  .  .  ";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%02d", date.day % 100, date.month % 100, date.year % 100);
    return buffer;
}

std::string formatDateLong(const Date& date)
{
    if (date.isEmpty())
        return "  .  .    ";
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", date.day % 100, date.month % 100, date.year % 10000);
    return buffer;
}

std::string dtos(const Date& date)
{
    if (date.isEmpty())
        return "        ";
    // Same width as a filled date, and blanks sort before digits, so as text empty dates come
    // first.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", date.year % 10000, date.month % 100, date.day % 100);
    return buffer;
}

Date dateFromDtos(std::string_view digits)
{
    // Longer input is accepted; only its first eight characters are read.
    if (digits.size() < 8)
        return {};
    int value[3] = {0, 0, 0};
    static constexpr int kWidths[] = {4, 2, 2};
    std::size_t pos = 0;
    for (int part = 0; part < 3; ++part)
        for (int i = 0; i < kWidths[part]; ++i, ++pos) {
            char c = digits[pos];
            if (c < '0' || c > '9')
                return {};
            value[part] = value[part] * 10 + (c - '0');
        }
    if (!isValidDate(value[0], value[1], value[2]))
        return {};
    return Date{value[0], value[1], value[2]};
}

Date localDate(std::time_t time)
{
    // Both calls fill this local struct, not the shared buffer of plain localtime; their argument
    // orders differ.
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &time);
#else
    localtime_r(&time, &parts);
#endif
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    return Date{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

Date localDate(std::filesystem::file_time_type time)
{
    // The file clock may have another epoch than the system clock, so the time is converted before
    // to_time_t.
    auto system = std::chrono::file_clock::to_sys(time);
    return localDate(std::chrono::system_clock::to_time_t(system));
}

Date today() { return localDate(std::time(nullptr)); }

int currentYear() { return today().year; }

}  // namespace core::text
