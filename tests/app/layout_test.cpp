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
