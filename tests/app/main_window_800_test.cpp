// SPDX-License-Identifier: MIT
// Forma_1 on a screen exactly 800 pixels wide (800 x 600): smaller buttons at another column, the smaller
// title, the name columns 18 letters wide; and, as laid out, a window wider than the screen, so every measure
// shrinks by one factor until it fits.
#include "app/ui/main_window.h"

#include "metrics/ui/screen_metrics.h"
#include "gui/named_access.h"
#include "gui/screen.h"
#include "tests/gui/offscreen_screen.h"

#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowOn800, SmallerButtonsAndTitleShrunkToFit)
{
    app::Session session;
    session.CPUBFINDDIR = "/tmp";
    const int F = metrics::MODESIZEFONT();
    EXPECT_EQ(F, 8);  // a 600-pixel-high screen
    app::ui::MainWindow window(session, app::BuildTexts{"r", "c", "t"}, F);
    const double k = window.scale();
    // At 8 points the window is about 813 pixels wide, and its client area too low for the button column.
    EXPECT_LT(k, 1.0);
    EXPECT_GT(k, 0.85);
    EXPECT_LE(window.outerWidth(), gui::workArea().width());
    auto s = [k](int measure) { return app::scaled(measure, k); };
    auto w = [F, k](const std::string& text) { return metrics::GETTXTWIDTH(text, F * k, "Tahona"); };
    const int V = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int G = w("0№№0") + 2 * w(std::string(18, 'A')) + 2 * w("999999999") + 2 * w("99999999") + 192 + V + 1;
    EXPECT_EQ(window.gridRect(), QRect(s(20), s(146), G, 540 - s(215)));
    EXPECT_EQ(window.outerWidth(), G + s(140));
    const int CW = window.width();
    const int CH = window.height();
    const int B = s(68);
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Conv"))->geometry(), QRect(CW - s(70), s(146), B, B));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_View"))->geometry(),
              QRect(CW - s(70), s(146) + B + s(15), B, B));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Help"))->geometry(),
              QRect(CW - s(70), CH - s(222), B, B));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Exit"))->geometry(),
              QRect(CW - s(70), CH - s(122), B, B));
    // 18 points at most, and smaller by the factor.
    EXPECT_LE(gui::findControl(&window, QStringLiteral("Label_2"))->font().pixelSize(), qRound(24 * k));
    EXPECT_EQ(window.windowFont().pixelSize(), qRound(8 * k * 96 / 72.0));
}

}  // namespace

int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 800, 600, 96); }
