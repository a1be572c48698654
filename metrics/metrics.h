// SPDX-License-Identifier: MIT
// Screen and font metrics as pure functions of the screen's size and resolution (the display probes are in ui/).
#pragma once

#include <functional>
#include <string>
#include <variant>

namespace metrics {

// Screens lower than this are refused.
inline constexpr int kMinimumScreenHeight = 600;
// The logical resolution of a large-fonts display, in pixels per inch.
inline constexpr int kLargeFontsDpi = 120;

// The window font's point size for a screen `height` pixels high. `largeFonts` is asked only when the height
// is one of the listed ones (600, 768, 800, 1050 to 1080, 1152, 1200 or more); any other height gives 12.
int fontSizeForScreenHeight(int height, const std::function<bool()>& largeFonts);
int fontSizeForScreenHeight(int height, bool largeFonts);

// True for exactly kLargeFontsDpi; 96, 144 and a failed probe (0) are no large fonts.
bool isLargeFontsDpi(int dpi);

// The screen-mode class of a screen `width` pixels wide: 800 -> 1, 1024 -> 2, 1152 -> 3, 1280 -> 4, else 5.
int screenModeClass(int width);

// The refusal of a screen lower than kMinimumScreenHeight (UTF-8, lines joined by CR LF). `date` is today in
// the program's date format, `time` the time as hh:mm:ss.
std::string lowScreenMessage(const std::string& date, const std::string& time, int width, int height);

// The text argument of a width measurement: a text, a count of capital letters A, or nothing (two letters A).
using TextArgument = std::variant<std::monostate, std::string, int>;
std::string measuredText(const TextArgument& text);

// A point size as a character height in whole pixels at `dpi` pixels per inch, rounded to the nearest.
int pointsToPixels(double points, double dpi);

}  // namespace metrics
