// SPDX-License-Identifier: MIT
// The display probes on a pinned screen: 1366 x 768 at 120 dots per inch, a large-fonts display.
#include "metrics/ui/screen_metrics.h"

#include "gui/fonts.h"
#include "gui/recording_presenter.h"
#include "gui/screen.h"
#include "tests/gui/offscreen_screen.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

TEST(DisplayContext, CreateReadDelete)
{
    const metrics::DeviceContext dc = metrics::CREATEDC("DISPLAY", "", "");
    ASSERT_NE(dc, 0);
    EXPECT_EQ(metrics::GETDEVCAPS(dc), 120);
    EXPECT_TRUE(metrics::DELETEDC(dc));
    EXPECT_FALSE(metrics::DELETEDC(dc));
    EXPECT_EQ(metrics::GETDEVCAPS(dc), 0);
    EXPECT_EQ(metrics::CREATEDC("display", "Test", ""), dc + 1);
    EXPECT_EQ(metrics::CREATEDC("WINSPOOL", "", ""), 0);
    EXPECT_EQ(metrics::CREATEDC("DISPLAY", "NoSuchScreen", ""), 0);
}

TEST(ScreenMetrics, LargeFontsScreen)
{
    EXPECT_EQ(gui::screenPixelSize(), QSize(1366, 768));
    EXPECT_TRUE(metrics::LARGEFONTS());
    EXPECT_EQ(metrics::MODESIZEFONT(), 9);  // 768 pixels high, large fonts
    EXPECT_EQ(metrics::MODESCREEN(), 5);    // 1366 wide
}

TEST(TextWidth, MeasuresInTheGivenFaceAndSize)
{
    // 9 points at 96 device-independent dots per inch: the display's 125% scale applies to all drawing alike.
    // The face resolves as the program resolves it (its look-alike loaded where the system lacks it).
    gui::installFontSubstitutions();
    QFont font(QStringLiteral("Tahona"));
    font.setPixelSize(12);
    const QFontMetrics expected(font);
    EXPECT_EQ(metrics::GETTXTWIDTH(5, 9.0, "Tahona"), expected.horizontalAdvance(QStringLiteral("AAAAA")));
    EXPECT_EQ(metrics::GETTXTWIDTH(std::string("0№№0"), 9.0, "Tahona"),
              expected.horizontalAdvance(QStringLiteral("0№№0")));
    EXPECT_GT(metrics::GETTXTWIDTH(20, 12.0, "Tahona"), metrics::GETTXTWIDTH(18, 12.0, "Tahona"));
    EXPECT_GT(metrics::GETTXTWIDTH(5, 14.0, "Tahona"), metrics::GETTXTWIDTH(5, 9.0, "Tahona"));
}

TEST(TextWidth, NothingGivenMeasuresTwoLettersInTheDefaultFont)
{
    const QFont standard = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont font(standard.family());
    font.setPixelSize(metrics::pointsToPixels(std::max(9.0, standard.pointSizeF()), 96));
    EXPECT_EQ(metrics::GETTXTWIDTH(), QFontMetrics(font).horizontalAdvance(QStringLiteral("AA")));
}

}  // namespace

int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 1366, 768, 120); }
