// SPDX-License-Identifier: MIT
// The main window's layout arithmetic: window and grid size from text widths and the screen, control rectangles.
#pragma once

#include <string>

namespace app {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }    // one past the last column
    int bottom() const { return y + height; }  // one past the last row
    bool operator==(const Rect&) const = default;
};

inline constexpr int kHeaderHeight = 100;       // HH
inline constexpr int kFolderBoxHeight = 26;     // TextBox_1 and Button_1
inline constexpr int kFooterHeight = 22;
inline constexpr int kGridLeft = 20;
inline constexpr int kGridHeightAllowance = 215;  // H - 215 is the grid's height: T + 40 + 22 + 7
// The smallest grid that still shows its header band, one row and its footer band (34 + 36 + 27 + 2).
inline constexpr int kMinimumGridHeight = 99;

// The texts whose widths in the window font size the grid's columns.
inline constexpr const char* kNumeroSample = "0№№0";
inline constexpr const char* kNineDigits = "999999999";
inline constexpr const char* kEightDigits = "99999999";
// The name columns are as wide as this many letters A: 18 on a screen exactly 800 pixels wide, else 20.
int letterSampleCount(int screenWidth);

// The measured widths, in pixels, of the samples above in the window font.
struct SampleWidths {
    int numero = 0;      // w("0№№0")
    int letters = 0;     // w(S), S the letters A of letterSampleCount
    int nineDigits = 0;  // w("999999999")
    int eightDigits = 0; // w("99999999")
};

// G: the grid width, wide enough for its columns and a vertical scroll bar `scrollBarWidth` wide.
int gridWidth(const SampleWidths& widths, int scrollBarWidth);
// A layout measure at `scale` (1 as the layout states it; less where the window is shrunk to fit the screen),
// rounded to whole pixels.
int scaled(int measure, double scale);

// W: the outer window width for grid width G, the 140 pixels of margins and button column at `scale`. It is not
// limited to the screen: fitScale says how far to shrink.
int windowWidth(int gridWidth, double scale = 1.0);
// H: the outer window height, 90% of the desktop's height less the taskbar, truncated; that is 90% of the
// work area's height, which is also the answer when no taskbar is found or it is docked at a side. Never less
// than room for the header, the folder row and the smallest grid.
int windowHeight(int workAreaHeight);

// Where every control of the main window goes, in client coordinates.
struct MainWindowLayout {
    Rect header;        // Label_0
    Rect logo;          // Image_1
    Rect toolkitLine;   // Label_1
    Rect titleLine;     // Label_2
    Rect infoLine;      // Label_3
    Rect folderBox;     // TextBox_1
    Rect folderButton;  // Button_1, before the grid widens it
    Rect grid;          // the file grid
    Rect convertButton; // Button_Conv
    Rect viewButton;    // Button_View
    Rect helpButton;    // Button_Help
    Rect exitButton;    // Button_Exit
    Rect footer;        // Label_Copyright
    int titlePoints = 22;  // Label_2's font size at scale 1
};

// The client height below which the button column's lower two buttons would close in on the upper two (less than
// the 15 pixels between those) at scale 1: 558 with 80-pixel buttons, 534 with the 68-pixel ones of a screen
// exactly 800 pixels wide.
int neededClientHeight(int screenWidth);

// The scale, at most 1, at which the window fits the screen's available area: an outer width of `outerWidth`
// at scale 1 within `availableWidth`, and the button column within `clientHeight`. Both in the same
// (device-independent) pixels; `screenWidth` is the screen's width in its own pixels, for the 800-pixel rule.
double fitScale(int outerWidth, int availableWidth, int clientHeight, int screenWidth);

// The layout for grid width G and outer height H on a screen `screenWidth` pixels wide, in a client area of
// clientWidth x clientHeight (CW x CH), every stated measure multiplied by `scale`. The grid's height follows
// the outer height, but never reaches into the footer; the button column and the lower rows follow the client
// area.
MainWindowLayout layoutMainWindow(int gridWidth, int windowHeight, int clientWidth, int clientHeight,
                                  int screenWidth, double scale = 1.0);

// The text of the Excel information line: version label, version number text, install folder (or seven
// question marks when none is recorded).
std::string excelInfoLine(const std::string& label, const std::string& versionNumber, const std::string* path);

// A version number as text without blanks: as many decimals as it carries, and one for a whole version
// ("16.0"), except the bare 1 that stands for no spreadsheet application.
std::string versionNumberText(double number);

}  // namespace app
