// SPDX-License-Identifier: MIT
// Calendar dates as the program shows and reads them: "dd.mm.yy", two-digit years in a hundred-year window.
#pragma once

#include <compare>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::text {

// A calendar date; the empty date (all zero) is the blank date of a table field.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    bool isEmpty() const { return year == 0 && month == 0 && day == 0; }
    auto operator<=>(const Date&) const = default;
};

// True for a Gregorian date with year 0 to 9999.
bool isValidDate(int year, int month, int day);

// The year `year` (< 100) moved into the hundred years that start at `epoch`; other years unchanged.
// With epoch 1967: 66 gives 2066, 67 gives 1967.
int applyDateWindow(int year, int epoch);

// Reads day, month and year in that order from `text`: leading non-digits skipped, each run of non-digits
// one separator, missing parts 0, text after the year ignored, the year moved into the window of `epoch`.
// nullopt when the result is no valid date.
std::optional<Date> parseDate(std::string_view text, int epoch);

// "dd.mm.yy"; the empty date gives "  .  .  ".
std::string formatDate(const Date& date);
// "dd.mm.yyyy".
std::string formatDateLong(const Date& date);
// "YYYYMMDD"; the empty date gives eight blanks.
std::string dtos(const Date& date);
// Inverse of dtos; blanks or anything invalid give the empty date.
Date dateFromDtos(std::string_view digits);

// The local calendar date of a time.
Date localDate(std::time_t time);
Date localDate(std::filesystem::file_time_type time);
Date today();
int currentYear();

}  // namespace core::text
