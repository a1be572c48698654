// SPDX-License-Identifier: MIT
// The text settings that start-up fixes for the whole process: date window, date format, language, code page.
#pragma once

#include <string>

namespace core::text {

struct Environment {
    int dateEpoch = 1950;              // first year of the window for two-digit years
    std::string dateFormat = "dd.mm.yy";
    std::string language = "ru";       // built-in texts
    int codePage = 1251;               // case conversion, comparison and index keys
};

// The process-wide settings; start-up writes them once, before anything reads them.
Environment& environment();

}  // namespace core::text
