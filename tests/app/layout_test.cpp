// SPDX-License-Identifier: MIT
// The main window's arithmetic: window and grid sizes, the two screen classes, rows placed from the client area.
#include "app/main_window_layout.h"

#include <gtest/gtest.h>

namespace {

using app::Rect;

// Widths as a 12-point sans face measures them: w("0№№0"), w(20 x A), w(9 x 9), w(8 x 9).
constexpr app::SampleWidths kWidths{47, 220, 81, 72};
constexpr int kScrollBar = 17;

// Grid width G and window width W for measured sample widths and scroll-bar widths, worked out by hand.
TEST(MainWindowSize, GridAndWindowWidthFromTextWidths)
{
    struct Case {
        app::SampleWidths widths;
        int scrollBar;
        int grid;
        int window;
    };
    for (const Case& c : {Case{kWidths, kScrollBar, 1003, 1143},
                          Case{{80, 360, 140, 125}, 17, 1540, 1680},
                          Case{{40, 200, 70, 62}, 0, 897, 1037}}) {
        const int G = app::gridWidth(c.widths, c.scrollBar);
        EXPECT_EQ(G, c.grid) << c.widths.numero;
        EXPECT_EQ(app::windowWidth(G), c.window) << c.widths.numero;
    }
}

TEST(MainWindowSize, WindowMayBeWiderThanTheScreen)
{
    // A large font on a narrow screen: the width follows the texts, not the screen.
    const app::SampleWidths large{80, 360, 140, 125};
    EXPECT_GT(app::windowWidth(app::gridWidth(large, kScrollBar)), 800);
}

TEST(MainWindowSize, LetterSampleFollowsTheScreenWidth)
{
    EXPECT_EQ(app::letterSampleCount(800), 18);
    EXPECT_EQ(app::letterSampleCount(799), 20);
    EXPECT_EQ(app::letterSampleCount(1024), 20);
}

TEST(MainWindowSize, HeightIsNinetyPercentOfTheWorkArea)
{
    EXPECT_EQ(app::windowHeight(1080 - 40), 936);  // a 40-pixel taskbar at the bottom
    EXPECT_EQ(app::windowHeight(1080), 972);       // no taskbar, or one docked at a side
    EXPECT_EQ(app::windowHeight(767), 690);        // 690.3 truncated
    EXPECT_EQ(app::windowHeight(300), 314);        // never less than header, folder row and a one-row grid
    EXPECT_EQ(app::windowHeight(0), 314);
}

TEST(MainWindowLayout, HeaderFolderRowAndGrid)
{
    const int G = 900, H = 936, CW = 1040, CH = 905;
    const app::MainWindowLayout l = app::layoutMainWindow(G, H, CW, CH, 1920);
    EXPECT_EQ(l.header, (Rect{0, 0, CW, 100}));
    EXPECT_EQ(l.logo, (Rect{20, 2, 96, 96}));
    EXPECT_EQ(l.toolkitLine, (Rect{121, 0, CW - 121, 33}));
    EXPECT_EQ(l.titleLine, (Rect{121, 28, CW - 121, 43}));
    EXPECT_EQ(l.infoLine, (Rect{121, 71, CW - 121, 28}));
    EXPECT_EQ(l.folderBox, (Rect{20, 110, G - 52, 26}));
    EXPECT_EQ(l.folderButton, (Rect{G - 27, 110, 40, 26}));
    EXPECT_EQ(l.grid, (Rect{20, 146, G, H - 215}));
    // The grid's bottom follows the outer height; the folder button is 7 pixels short of the grid's right edge
    // until the grid widens it to 47.
    EXPECT_EQ(l.grid.bottom(), H - 69);
    EXPECT_EQ(l.grid.right() - l.folderButton.x, 47);
    EXPECT_EQ(l.footer, (Rect{0, CH - 22, CW, 22}));
}

TEST(MainWindowLayout, ButtonsOnAWideScreen)
{
    const int CW = 1040, CH = 905;
    const app::MainWindowLayout l = app::layoutMainWindow(900, 936, CW, CH, 1366);
    EXPECT_EQ(l.titlePoints, 22);
    EXPECT_EQ(l.convertButton, (Rect{CW - 96, 146, 80, 80}));
    EXPECT_EQ(l.viewButton, (Rect{CW - 96, 241, 80, 80}));
    EXPECT_EQ(l.helpButton, (Rect{CW - 96, CH - 222, 80, 80}));
    EXPECT_EQ(l.exitButton, (Rect{CW - 96, CH - 122, 80, 80}));
    EXPECT_EQ(l.exitButton.y - l.helpButton.bottom(), 20);
    EXPECT_EQ(l.footer.y - l.exitButton.bottom(), 20);
}

TEST(MainWindowLayout, ButtonsOnAScreenExactly800Wide)
{
    const int CW = 900, CH = 500;
    const app::MainWindowLayout l = app::layoutMainWindow(760, 522, CW, CH, 800);
    EXPECT_EQ(l.titlePoints, 18);
    EXPECT_EQ(l.convertButton, (Rect{CW - 70, 146, 68, 68}));
    EXPECT_EQ(l.viewButton, (Rect{CW - 70, 229, 68, 68}));
    EXPECT_EQ(l.helpButton, (Rect{CW - 70, CH - 222, 68, 68}));
    EXPECT_EQ(l.exitButton.y - l.helpButton.bottom(), 32);
    EXPECT_EQ(l.footer.y - l.exitButton.bottom(), 32);
}

TEST(ExcelInfoLine, ComposedFromVersionAndPath)
{
    const std::string path = "/opt/tabvert/bin";
    EXPECT_EQ(app::excelInfoLine("Excel 2016", app::versionNumberText(16.0), &path),
              "Версия:  Excel 2016  (16.0)   Путь к Excel:  /opt/tabvert/bin");
    EXPECT_EQ(app::excelInfoLine("Excel не найден", app::versionNumberText(1), nullptr),
              "Версия:  Excel не найден  (1)   Путь к Excel:  ???????");
    EXPECT_EQ(app::versionNumberText(0.2), "0.2");
    EXPECT_EQ(app::versionNumberText(12.25), "12.25");
    EXPECT_EQ(app::versionNumberText(9), "9.0");
}

}  // namespace

namespace {

TEST(MainWindowFit, ScaleFromTheWidthAndTheButtonColumn)
{
    EXPECT_EQ(app::neededClientHeight(1920), 558);  // 146 + 80 + 15 + 80 + 15 + 222
    EXPECT_EQ(app::neededClientHeight(800), 534);   // with 68-pixel buttons
    EXPECT_EQ(app::fitScale(1000, 1366, 700, 1366), 1.0);
    EXPECT_DOUBLE_EQ(app::fitScale(813, 800, 600, 800), 800.0 / 813);  // too wide only
    EXPECT_DOUBLE_EQ(app::fitScale(813, 800, 515, 800), 515.0 / 534);  // too low as well: the smaller factor
    EXPECT_DOUBLE_EQ(app::fitScale(900, 1093, 530, 1366), 530.0 / 558);
}

TEST(MainWindowFit, EveryStatedMeasureScales)
{
    const app::MainWindowLayout l = app::layoutMainWindow(600, 540, 796, 515, 800, 0.9);
    EXPECT_EQ(l.header, (Rect{0, 0, 796, 90}));
    EXPECT_EQ(l.logo, (Rect{18, 2, 86, 86}));
    EXPECT_EQ(l.toolkitLine, (Rect{109, 0, 687, 30}));
    EXPECT_EQ(l.titleLine, (Rect{109, 25, 687, 39}));
    EXPECT_EQ(l.infoLine, (Rect{109, 64, 687, 25}));
    EXPECT_EQ(l.folderBox, (Rect{18, 99, 600 - 47, 23}));
    EXPECT_EQ(l.folderButton, (Rect{18 + 600 - 42, 99, 36, 23}));
    EXPECT_EQ(l.grid, (Rect{18, 131, 600, 540 - 194}));
    EXPECT_EQ(l.convertButton, (Rect{796 - 63, 131, 61, 61}));
    EXPECT_EQ(l.viewButton, (Rect{796 - 63, 131 + 61 + 14, 61, 61}));
    EXPECT_EQ(l.helpButton, (Rect{796 - 63, 515 - 200, 61, 61}));
    EXPECT_EQ(l.exitButton, (Rect{796 - 63, 515 - 110, 61, 61}));
    EXPECT_EQ(l.footer, (Rect{0, 495, 796, 20}));
    EXPECT_EQ(app::windowWidth(600, 0.9), 600 + 126);
}

TEST(MainWindowFit, GridStopsAtTheFooterUnderATallFrame)
{
    // A 60-pixel frame: the grid's stated bottom (H - 69) would run 13 pixels into the footer.
    const app::MainWindowLayout l = app::layoutMainWindow(900, 600, 1040, 540, 1920);
    EXPECT_EQ(l.grid.bottom(), l.footer.y);
    EXPECT_EQ(l.grid.height, 540 - 22 - 146);
}

}  // namespace
