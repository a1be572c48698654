// SPDX-License-Identifier: MIT
// Screen and font metrics: the font size table, the large-fonts rule, screen classes and the refusal text.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

namespace {

// Checks the metric rules as plain calculations: height, width, resolution and time are passed in,
// so no display is needed. The tables put values next to each limit to pin down where a rule
// starts and stops.
struct FontCase {
    int height;
    int normal;
    int large;
};

class FontSizeTest : public testing::TestWithParam<FontCase> {};

TEST_P(FontSizeTest, FollowsTheScreenHeight)
{
    EXPECT_EQ(metrics::fontSizeForScreenHeight(GetParam().height, false), GetParam().normal);
    EXPECT_EQ(metrics::fontSizeForScreenHeight(GetParam().height, true), GetParam().large);
}

// Neighbouring heights show the limits: 1049 gives 12 but 1050 gives 14, 1080 gives 14 but 1081
// falls back to 12. From 1200 up the cases stay at 18, or 16 with large fonts.
INSTANTIATE_TEST_SUITE_P(Heights, FontSizeTest, testing::Values(
    FontCase{600, 8, 7}, FontCase{601, 12, 12}, FontCase{720, 12, 12}, FontCase{768, 10, 9},
    FontCase{800, 12, 11}, FontCase{900, 12, 12}, FontCase{960, 12, 12}, FontCase{1024, 12, 12},
    FontCase{1049, 12, 12}, FontCase{1050, 14, 12}, FontCase{1066, 14, 12}, FontCase{1080, 14, 12},
    FontCase{1081, 12, 12}, FontCase{1152, 16, 14}, FontCase{1199, 12, 12}, FontCase{1200, 18, 16},
    FontCase{1440, 18, 16}, FontCase{2160, 18, 16}, FontCase{480, 12, 12}),
    [](const auto& info) { return "Height" + std::to_string(info.param.height); });

TEST(FontSize, AsksForLargeFontsOnlyForListedHeights)
{
    int asked = 0;
    // Passed in place of the plain flag, it counts how often the large-fonts question is really
    // asked.
    auto probe = [&asked] { ++asked; return true; };
    for (int height : {720, 900, 1024, 1049, 1081, 1199})
        EXPECT_EQ(metrics::fontSizeForScreenHeight(height, probe), 12);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(metrics::fontSizeForScreenHeight(1066, probe), 12);
    EXPECT_EQ(asked, 1);
}

TEST(LargeFonts, OnlyExactly120DotsPerInch)
{
    EXPECT_TRUE(metrics::isLargeFontsDpi(120));
    for (int dpi : {0, 96, 119, 121, 144})
        EXPECT_FALSE(metrics::isLargeFontsDpi(dpi)) << dpi;
}

TEST(ScreenMode, ClassesByWidth)
{
    // Four exact widths have a class of their own; the others tried, even 801 and 640, fall into
    // class 5.
    const std::pair<int, int> cases[] = {{800, 1}, {1024, 2}, {1152, 3}, {1280, 4}, {1366, 5},
                                         {1920, 5}, {640, 5}, {801, 5}};
    for (auto [width, expected] : cases)
        EXPECT_EQ(metrics::screenModeClass(width), expected) << width;
}

TEST(ScreenMode, LowScreenMessage)
{
    // The literal is split after \x85 because a hex escape takes in all hex digits that follow,
    // here the 600.
    EXPECT_EQ(metrics::lowScreenMessage("05.03.24", "09:07:01", 640, 480),
              "05.03.24 09:07:01 - ОШИБКА !\r\n\r\n"
              "Разрешение экрана должно быть не менее 800\xD1\x85" "600 !\r\n\r\n"
              "А у вас сейчас: 640x480\r\n\r\n"
              "Измените разрешение экрана !");
}

TEST(TextWidth, MeasuredText)
{
    // A number gives that many letters A, no value gives two, and text is measured as it stands.
    EXPECT_EQ(metrics::measuredText(5), "AAAAA");
    EXPECT_EQ(metrics::measuredText({}), "AA");
    EXPECT_EQ(metrics::measuredText(0), "");
    EXPECT_EQ(metrics::measuredText(std::string("0№№0")), "0№№0");
}

TEST(TextWidth, PointsToPixels)
{
    // Points x dots per inch / 72, rounded to the nearest: 9 x 120 / 72 = 15.
    EXPECT_EQ(metrics::pointsToPixels(12, 96), 16);
    EXPECT_EQ(metrics::pointsToPixels(10, 96), 13);   // 13.33
    EXPECT_EQ(metrics::pointsToPixels(14, 96), 19);   // 18.67
    EXPECT_EQ(metrics::pointsToPixels(9, 120), 15);
}

}  // namespace
