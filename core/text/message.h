// SPDX-License-Identifier: MIT
// Long message texts: a ruler of "-._." and ";" standing for a line break.
#pragma once

#include <string>
#include <string_view>

namespace core::text {

inline constexpr std::string_view kRulerUnit = "-._.";
inline constexpr int kMessageRulerRepeat = 16;  // error and result messages
inline constexpr int kReportRulerRepeat = 22;   // diagnostic reports

// kRulerUnit repeated `times` times.
std::string ruler(int times = kMessageRulerRepeat);

// Every ";" becomes CR LF, as just before a message is shown.
std::string semicolonsToLineBreaks(std::string_view text);

}  // namespace core::text
