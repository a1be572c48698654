// SPDX-License-Identifier: MIT
// The file grid on a screen exactly 800 pixels wide: the name columns are 18 letters A wide.
#include "file_grid_fixture.h"

#include <QFontMetrics>
#include <QMenu>

namespace {

class NarrowScreenTest : public test::FileGridTest {
protected:
    void SetUp() override
    {
        test::application(800, 600);
        test::FileGridTest::SetUp();
        open();
    }
};

TEST_F(NarrowScreenTest, NameColumnsTakeEighteenLetters)
{
    const QFontMetrics metrics(grid->font());
    const int eighteen = metrics.horizontalAdvance(QString(18, QLatin1Char('A')));
    EXPECT_EQ(grid->column(2).width, eighteen);
    EXPECT_EQ(grid->column(6).width, eighteen);
    EXPECT_EQ(grid->contextMenu()->actions()[1]->text(), QStringLiteral("Экран: LargeFont() = F\r\n\r\n(800x600)"));
}

}  // namespace
