// SPDX-License-Identifier: MIT
// Forma_1 on a screen exactly 800 pixels wide (800 x 600): smaller buttons at another column, the smaller
// title, the name columns 18 letters wide.
#include "app/ui/main_window.h"

#include "metrics/ui/screen_metrics.h"
#include "gui/named_access.h"
#include "tests/gui/offscreen_screen.h"

#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowOn800, SmallerButtonsAndTitle)
{
    app::Session session;
    session.CPUBFINDDIR = "/tmp";
    const int F = metrics::MODESIZEFONT();
    EXPECT_EQ(F, 8);  // a 600-pixel-high screen
    app::ui::MainWindow window(session, app::BuildTexts{"r", "c", "t"}, F);
    auto w = [F](const std::string& text) { return metrics::GETTXTWIDTH(text, F, "Tahona"); };
    const int V = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int G = w("0№№0") + 2 * w(std::string(18, 'A')) + 2 * w("999999999") + 2 * w("99999999") + 192 + V + 1;
    EXPECT_EQ(window.gridRect(), QRect(20, 146, G, 540 - 215));
    const int CW = window.width();
    const int CH = window.height();
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Conv"))->geometry(), QRect(CW - 70, 146, 68, 68));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_View"))->geometry(), QRect(CW - 70, 229, 68, 68));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Help"))->geometry(), QRect(CW - 70, CH - 222, 68, 68));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Exit"))->geometry(), QRect(CW - 70, CH - 122, 68, 68));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Label_2"))->font().pixelSize(), 24);  // 18 points
}

}  // namespace

int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 800, 600, 96); }
