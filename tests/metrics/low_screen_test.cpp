// SPDX-License-Identifier: MIT
// A screen lower than 600 pixels (640 x 480 at 96 dots per inch): the refusal and the orderly shutdown.
#include "metrics/ui/screen_metrics.h"

#include "gui/recording_presenter.h"
#include "tests/gui/offscreen_screen.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Runs the screen check on a display of 640 x 480 and follows the refusal: the result is 0, the
// shutdown function is called once and one ownerless stop box names the actual size. A counter
// takes the place of the real shutdown, so the test goes on.
TEST(ScreenMode, LowScreenIsRefusedAndShutsDown)
{
    gui::RecordingPresenter boxes;
    int shutdowns = 0;
    metrics::setShutdownFunction([&] { ++shutdowns; });
    EXPECT_EQ(metrics::MODESCREEN(), 0);
    // The installed function refers to a local counter, so it is removed before the test ends.
    metrics::setShutdownFunction(nullptr);
    EXPECT_EQ(shutdowns, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const gui::ShownBox& box = boxes.boxes.front();
    EXPECT_EQ(box.icon, gui::BoxIcon::Stop);
    EXPECT_EQ(box.title, QStringLiteral("Stop"));
    EXPECT_TRUE(box.options.systemModal);
    EXPECT_TRUE(box.options.topmost);
    EXPECT_EQ(box.options.owner, nullptr);
    // The sign in 800 x 600 is the Cyrillic letter, the one in 640x480 the Latin x.
    const QRegularExpression text(QStringLiteral(
        "^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d - ОШИБКА !\r\n\r\n"
        "Разрешение экрана должно быть не менее 800\u0445600 !\r\n\r\n"
        "А у вас сейчас: 640x480\r\n\r\nИзмените разрешение экрана !$"));
    EXPECT_TRUE(text.match(box.text).hasMatch()) << box.text.toStdString();
}

TEST(ScreenMetrics, NormalDisplay)
{
    EXPECT_FALSE(metrics::LARGEFONTS());
    EXPECT_EQ(metrics::MODESIZEFONT(), 12);  // 480 is not in the table
}

}  // namespace

int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 640, 480, 96); }
