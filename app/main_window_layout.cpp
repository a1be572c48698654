// SPDX-License-Identifier: MIT
#include "app/main_window_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

constexpr int kLogoLeft = 20;
constexpr int kLogoTop = 2;
constexpr int kLogoSize = 96;
constexpr double kThird = kHeaderHeight / 3.0;  // t, truncated where it becomes a position or size

int truncated(double value) { return static_cast<int>(value); }

bool isNarrowScreen(int screenWidth) { return screenWidth == 800; }

}  // namespace

int letterSampleCount(int screenWidth) { return isNarrowScreen(screenWidth) ? 18 : 20; }

int gridWidth(const SampleWidths& w, int scrollBarWidth)
{
    return w.numero + 2 * w.letters + 2 * w.nineDigits + 2 * w.eightDigits + 192 + scrollBarWidth + 1;
}

int windowWidth(int gridWidth) { return 40 + 80 + gridWidth + 20; }

int windowHeight(int workAreaHeight)
{
    return std::max(truncated(0.9 * workAreaHeight), kGridHeightAllowance + kMinimumGridHeight);
}

MainWindowLayout layoutMainWindow(int G, int H, int CW, int CH, int screenWidth)
{
    MainWindowLayout l;
    const bool narrow = isNarrowScreen(screenWidth);
    const int L = kLogoLeft + kLogoSize + 5;
    const int T = kHeaderHeight + 20 + kFolderBoxHeight;
    const int B = narrow ? 68 : 80;
    const int X = narrow ? CW - 68 - 2 : CW - 80 - 20 + 4;

    l.header = {0, 0, CW, kHeaderHeight};
    l.logo = {kLogoLeft, kLogoTop, kLogoSize, kLogoSize};
    l.toolkitLine = {L, 0, CW - L, truncated(kThird)};
    l.titleLine = {L, truncated(kThird - 5), CW - L, truncated(kThird + 10)};
    l.infoLine = {L, truncated(2 * kThird + 5), CW - L, truncated(kThird - 5)};
    l.folderBox = {20, kHeaderHeight + 10, G - 45 - 7, kFolderBoxHeight};
    l.folderButton = {20 + (G - 45) - 2, kHeaderHeight + 10, 40, kFolderBoxHeight};
    l.grid = {kGridLeft, T, G, H - kGridHeightAllowance};
    l.convertButton = {X, T, B, B};
    l.viewButton = {X, T + B + 15, B, B};
    l.helpButton = {X, CH - 40 - 160 - 22, B, B};
    l.exitButton = {X, CH - 20 - 80 - 22, B, B};
    l.footer = {0, CH - kFooterHeight, CW, kFooterHeight};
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
    char buffer[64];
    // The shortest text that reads back as the same number; a whole version keeps its ".0".
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, number);
        if (std::strtod(buffer, nullptr) == number)
            break;
    }
    std::string text = buffer;
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace app
