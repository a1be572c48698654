// SPDX-License-Identifier: MIT
#include "app/main_window_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

// Works out the main window's geometry as plain numbers, without touching a window. Measured text
// widths give the grid width, from which the outer width follows; fitScale compares that and the
// client height with the room there is. layoutMainWindow then places every control at that scale.
// The last two functions write the Excel information line and its version number.
constexpr int kLogoLeft = 20;
constexpr int kLogoTop = 2;
constexpr int kLogoSize = 96;
constexpr double kThird = kHeaderHeight / 3.0;  // t, truncated where it becomes a position or size

int truncated(double value) { return static_cast<int>(value); }

// Exactly 800: a screen of 799 or 1024 pixels gets the ordinary measures.
bool isNarrowScreen(int screenWidth) { return screenWidth == 800; }

}  // namespace

int letterSampleCount(int screenWidth) { return isNarrowScreen(screenWidth) ? 18 : 20; }

int gridWidth(const SampleWidths& w, int scrollBarWidth)
{
    return w.numero + 2 * w.letters + 2 * w.nineDigits + 2 * w.eightDigits + 192 + scrollBarWidth + 1;
}

// Rounds to the nearest pixel, halves away from zero: 15 at scale 0.5 is 7.5 and becomes 8.
int scaled(int measure, double scale) { return static_cast<int>(std::lround(measure * scale)); }

int windowWidth(int gridWidth, double scale) { return gridWidth + scaled(40 + 80 + 20, scale); }

int neededClientHeight(int screenWidth)
{
    // With B = 80 the sum is 558: View ends at 321, and Help starts at 558 - 222 = 336, 15 pixels
    // below it.
    const int B = isNarrowScreen(screenWidth) ? 68 : 80;
    // Conv and View from T down, 15 apart; then as much again before Help, which stands 222 above the bottom.
    return kHeaderHeight + 20 + kFolderBoxHeight + B + 15 + B + 15 + 40 + 160 + 22;
}

double fitScale(int outerWidth, int availableWidth, int clientHeight, int screenWidth)
{
    // The tighter limit wins: 1200 wide in 1000 gives 0.83, 500 high against 558 gives 0.90, so
    // 0.83 is used.
    double scale = 1.0;
    if (outerWidth > availableWidth && outerWidth > 0)
        scale = std::min(scale, static_cast<double>(availableWidth) / outerWidth);
    if (clientHeight < neededClientHeight(screenWidth))
        scale = std::min(scale, static_cast<double>(clientHeight) / neededClientHeight(screenWidth));
    // The floor keeps the scale positive even for a client height of zero; below it the window may
    // exceed the screen.
    return std::max(scale, 0.25);
}

int windowHeight(int workAreaHeight)
{
    // A work area of 1015 gives 913.5, cut to 913; one of 300 gives 270, raised to 215 + 99 = 314.
    return std::max(truncated(0.9 * workAreaHeight), kGridHeightAllowance + kMinimumGridHeight);
}

MainWindowLayout layoutMainWindow(int G, int H, int CW, int CH, int screenWidth, double scale)
{
    MainWindowLayout l;
    const bool narrow = isNarrowScreen(screenWidth);
    auto s = [scale](int measure) { return scaled(measure, scale); };
    const double third = kThird * scale;
    const int L = s(kLogoLeft + kLogoSize + 5);
    const int T = s(kHeaderHeight + 20 + kFolderBoxHeight);
    const int B = s(narrow ? 68 : 80);
    const int X = CW - s(narrow ? 68 + 2 : 80 + 20 - 4);

    l.header = {0, 0, CW, s(kHeaderHeight)};
    l.logo = {s(kLogoLeft), s(kLogoTop), s(kLogoSize), s(kLogoSize)};
    l.toolkitLine = {L, 0, CW - L, truncated(third)};
    // At scale 1 the title covers 28 to 71, overlapping the toolkit line by 5 pixels, and the info
    // line follows from 71 to 99.
    l.titleLine = {L, truncated(third - 5 * scale), CW - L, truncated(third + 10 * scale)};
    l.infoLine = {L, truncated(2 * third + 5 * scale), CW - L, truncated(third - 5 * scale)};
    l.folderBox = {s(20), s(kHeaderHeight + 10), G - s(45 + 7), s(kFolderBoxHeight)};
    l.folderButton = {s(20) + G - s(45 + 2), s(kHeaderHeight + 10), s(40), s(kFolderBoxHeight)};
    // Set before the grid, whose height is limited by l.footer.y.
    l.footer = {0, CH - s(kFooterHeight), CW, s(kFooterHeight)};
    // The grid ends 69 pixels above the outer bottom; a frame taller than the room that leaves would put it
    // over the footer.
    l.grid = {s(kGridLeft), T, G, std::min(H - s(kGridHeightAllowance), l.footer.y - T)};
    l.convertButton = {X, T, B, B};
    l.viewButton = {X, T + B + s(15), B, B};
    l.helpButton = {X, CH - s(40 + 160 + 22), B, B};
    l.exitButton = {X, CH - s(20 + 80 + 22), B, B};
    l.titlePoints = narrow ? 18 : 22;
    return l;
}

std::string excelInfoLine(const std::string& label, const std::string& versionNumber, const std::string* path)
{
    return "Версия:  " + label + "  (" + versionNumber + ")   Путь к Excel:  " + (path ? *path : "???????");
}

std::string versionNumberText(double number)
{
    if (number == 1.0)
        return "1";
    // 17 significant digits are enough for any finite double to read back unchanged. For 16, one
    // digit gives "2e+01", which reads as 20; two give "16".
    char buffer[64];
    // The shortest text that reads back as the same number; a whole version keeps its ".0".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, number);
        if (std::strtod(buffer, nullptr) == number)
            break;
    }
    std::string text = buffer;
    // The "n" catches "inf" and "nan", which must not get a decimal added.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace app
