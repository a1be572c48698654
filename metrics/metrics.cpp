// SPDX-License-Identifier: MIT
#include "metrics/metrics.h"

#include <cmath>

namespace metrics {

// Turns screen sizes, resolutions and point sizes into font sizes, mode classes and texts by table
// lookup and plain arithmetic, keeping no state. The one question about the display, whether large
// fonts are on, comes in as a callback that the font table calls only after a row has matched. The
// bool overload wraps its value in such a callback, so both forms read the same table.
int fontSizeForScreenHeight(int height, const std::function<bool()>& largeFonts)
{
    struct Row {
        int low, high, normal, large;
    };
    // Both bounds are inclusive and no two rows overlap, so their order does not affect the
    // result. A height between rows, such as 900, falls through to the 12 below; 1440 lands in the
    // last row and gives 18, or 16 with large fonts.
    static constexpr Row kRows[] = {
        {600, 600, 8, 7},    {768, 768, 10, 9},   {800, 800, 12, 11},
        {1050, 1080, 14, 12}, {1152, 1152, 16, 14}, {1200, 1 << 30, 18, 16},
    };
    for (const Row& row : kRows)
        if (height >= row.low && height <= row.high)
            return largeFonts() ? row.large : row.normal;
    return 12;
}

int fontSizeForScreenHeight(int height, bool largeFonts)
{
    return fontSizeForScreenHeight(height, [largeFonts] { return largeFonts; });
}

bool isLargeFontsDpi(int dpi) { return dpi == kLargeFontsDpi; }

int screenModeClass(int width)
{
    switch (width) {
    case 800: return 1;
    case 1024: return 2;
    case 1152: return 3;
    case 1280: return 4;
    default: return 5;
    }
}

std::string lowScreenMessage(const std::string& date, const std::string& time, int width, int height)
{
    // The letter between 800 and 600 is the Cyrillic х, as in the program's other Russian texts.
    return date + " " + time +
           " - ОШИБКА !\r\n\r\nРазрешение экрана должно быть не менее 800х600 !\r\n\r\n"
           "А у вас сейчас: " +
           std::to_string(width) + "x" + std::to_string(height) + "\r\n\r\nИзмените разрешение экрана !";
}

std::string measuredText(const TextArgument& text)
{
    if (const std::string* given = std::get_if<std::string>(&text))
        return *given;
    // A count of zero or less measures an empty text; unclamped, a negative int would convert to
    // an enormous length.
    if (const int* count = std::get_if<int>(&text))
        return std::string(static_cast<std::size_t>(*count > 0 ? *count : 0), 'A');
    return "AA";
}

// An inch has 72 points: 9 points at 96 dpi are 9 * 96 / 72 = 12 pixels.
int pointsToPixels(double points, double dpi) { return static_cast<int>(std::lround(points * dpi / 72.0)); }

}  // namespace metrics
