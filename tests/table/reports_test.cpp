// SPDX-License-Identifier: MIT
// The grid's context menu and its reports, with their exact captions, titles and texts.
#include "file_grid_fixture.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QStyle>

namespace {

// Triggers the entries of the file grid's context menu and compares the message boxes they raise
// with exact texts. The fixture opens the grid beside a workbook, items() gives the menu's actions
// by position, and lastBox() gives the box recorded last, so a test triggers first and reads
// afterwards. The expected texts are put together from the line break and ruler constants, with
// fonts and scroll bar sizes asked from the program or the style because they differ between
// machines.
const QString kCrLf = QStringLiteral("\r\n");
// Four characters repeated 22 times make a ruler of 88.
const QString kRuler = QStringLiteral("-._.").repeated(22);

class ReportsTest : public test::FileGridTest {
protected:
    void SetUp() override
    {
        // The order counts: base set-up, then a workbook in the work folder, and only then open(),
        // so the grid is opened on a folder that already holds it.
        test::FileGridTest::SetUp();
        test::writeFile(work / "book.xls", 10);
        open();
    }

    // Separators are kept, so an index here is the position in the menu: the reports sit at 0 to
    // 2, 4 to 6 and 8.
    std::vector<QAction*> items() const
    {
        std::vector<QAction*> result;
        for (QAction* action : grid->contextMenu()->actions())
            result.push_back(action);
        return result;
    }
    // Call it only after a box was recorded; back() on an empty container is undefined.
    const gui::ShownBox& lastBox() const { return boxes.boxes.back(); }
};

TEST_F(ReportsTest, MenuHasTheSevenReportsThenTheConversionItemsInOrder)
{
    const auto all = items();
    // Seven reports, three separators and three conversion items. The indexes below reach 12, so a
    // shorter menu must stop the test here.
    ASSERT_EQ(all.size(), 13u);
    // The font is asked from the program, so the test holds whatever default font the machine
    // provides.
    const QString fontLine = QStringLiteral("Font: ") + table::defaultFontName() + QStringLiteral("  Size: ") +
                             QString::number(table::defaultFontSize());
    EXPECT_EQ(all[0]->text(), QStringLiteral("Форма: Forma_1"));
    EXPECT_EQ(all[1]->text(), QStringLiteral("Экран: LargeFont() = F\r\n\r\n(1280x1024)"));
    EXPECT_EQ(all[2]->text(), fontLine + QStringLiteral(" / Фонты таблицы:"));
    EXPECT_TRUE(all[3]->isSeparator());
    EXPECT_EQ(all[4]->text(), QStringLiteral("Инфо: суперхидер таблицы"));
    EXPECT_EQ(all[5]->text(), QStringLiteral("Инфо: размеры в таблице"));
    EXPECT_EQ(all[6]->text(), QStringLiteral("Инфо: ширина колонок таблицы"));
    EXPECT_TRUE(all[7]->isSeparator());
    EXPECT_EQ(all[8]->text(), QStringLiteral("Инфо: открытая база"));
    EXPECT_TRUE(all[9]->isSeparator());
    EXPECT_EQ(all[10]->text(), QStringLiteral("Протокол конвертирования"));
    EXPECT_EQ(all[11]->text(), QStringLiteral("Конвертировать все книги без CSV"));
    EXPECT_EQ(all[12]->text(), QStringLiteral("Конвертировать все книги"));
    for (QAction* action : all)
        EXPECT_TRUE(action->isEnabled() && !action->isChecked());
}

TEST_F(ReportsTest, FormAndScreenBoxesAreSystemModalWithTheDefaultTitle)
{
    window->setObjectName(QStringLiteral("Renamed"));
    items()[0]->trigger();
    EXPECT_EQ(lastBox().text, QStringLiteral("Form / Форма: Renamed"));  // read again when chosen
    EXPECT_EQ(lastBox().title, QStringLiteral("Information"));
    EXPECT_TRUE(lastBox().options.systemModal);
    // The box shows the caption's text without the word and colon that lead it in the menu.
    items()[1]->trigger();
    EXPECT_EQ(lastBox().text, QStringLiteral("LargeFont() = F\r\n\r\n(1280x1024)"));
    EXPECT_TRUE(lastBox().options.systemModal);
}

TEST_F(ReportsTest, FontsReportShowsTheDefaultFontFourTimes)
{
    const auto fonts = table::LOADTBRWFONTS(*grid);
    ASSERT_EQ(fonts.size(), 4u);
    // A font is printed as an array in braces: the quoted name, the size, four logical values
    // written as .F. and a number.
    const QString record = QStringLiteral("{\"") + table::defaultFontName() + QStringLiteral("\", ") +
                           QString::number(table::defaultFontSize()) + QStringLiteral(", .F., .F., .F., .F., 0}");
    items()[2]->trigger();
    const QString heading = QStringLiteral("Font: ") + table::defaultFontName() + QStringLiteral("  Size: ") +
                            QString::number(table::defaultFontSize());
    EXPECT_EQ(lastBox().title, QStringLiteral("Фонты таблицы"));
    // The two boxes for form and screen are system modal, this one is not.
    EXPECT_FALSE(lastBox().options.systemModal);
    EXPECT_EQ(lastBox().text, kRuler + kCrLf + kCrLf + heading + kCrLf + kCrLf +
                                  QStringLiteral("1-cells font          - ") + record + kCrLf +
                                  QStringLiteral("2-header font         - ") + record + kCrLf +
                                  QStringLiteral("3-footer font         - ") + record + kCrLf +
                                  QStringLiteral("4-special header font - ") + record + kCrLf + kCrLf + kRuler +
                                  kCrLf + kCrLf);
    // However small the system font is, the default size must not drop below 9.
    EXPECT_GE(table::defaultFontSize(), 9);
}

TEST_F(ReportsTest, SuperHeaderReportWithoutAndWithEntries)
{
    items()[4]->trigger();
    EXPECT_EQ(lastBox().title, QStringLiteral("Info: superhider tableDBMAIN"));
    EXPECT_FALSE(lastBox().options.systemModal);
    EXPECT_EQ(lastBox().text, QStringLiteral("LargeFont() = F") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf +
                                  QStringLiteral("No superhider in the table !") + kCrLf + kCrLf +
                                  QStringLiteral("oBrw:superHeaderHeight=0") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf);
    // The first heading holds a backslash followed by n as two characters, a real CR LF and blanks
    // at both ends. The report must drop them and join the words without a blank: КнигаXLS.
    grid->superHeadings = {{2, 4, QStringLiteral("  Книга\\nXLS\r\n ")}, {6, 8, QStringLiteral("CSV")}};
    grid->setSuperHeaderHeight(20);
    // The text is asked for directly, without a box. Entries are numbered from 1 and show their
    // first and last column.
    EXPECT_EQ(table::tableInfoSuperHeaderText(*grid),
              QStringLiteral("LargeFont() = F") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf +
                  QStringLiteral("         1) - с: 2 по: 4 , КнигаXLS") + kCrLf + kCrLf +
                  QStringLiteral("         2) - с: 6 по: 8 , CSV") + kCrLf + kCrLf +
                  QStringLiteral("oBrw:superHeaderHeight=20") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf);
}

TEST_F(ReportsTest, SizeReportGivesTheBandsAndTheWholeRows)
{
    items()[5]->trigger();
    // The extent belongs to the widget style, so it is read from the grid's own style and not
    // written as a number.
    const int extent = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    EXPECT_EQ(lastBox().title, QStringLiteral("Info: dimensions in the table DBMAIN"));
    EXPECT_TRUE(lastBox().options.keepLines) << "the ruler lines must not be broken";
    // The row count follows from the figures above it: 500 - 37 - 29 = 434, and 434 / 36 gives 12
    // whole rows.
    EXPECT_EQ(lastBox().text, QStringLiteral("LargeFont() = F") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf +
                                  QStringLiteral("1) Height = 500") + kCrLf +
                                  QStringLiteral("2) HeightHead = 37") + kCrLf +
                                  QStringLiteral("3) HeightSuper = 0") + kCrLf +
                                  QStringLiteral("4) HeightFoot = 29") + kCrLf +
                                  QStringLiteral("5) HeightSpecHd = 0") + kCrLf +
                                  QStringLiteral("6) HeightCell = 36") + kCrLf + kCrLf +
                                  QStringLiteral("Number of rows in the table = 12") + kCrLf + kCrLf +
                                  QStringLiteral("GetHScrollBarHeight() = %1").arg(extent) + kCrLf +
                                  QStringLiteral("GetVScrollBarWidth() = %1").arg(extent) + kCrLf + kRuler + kCrLf +
                                  kCrLf);
}

TEST_F(ReportsTest, ColumnWidthReportListsAllNineColumnsWithEmptyHeadingsAsTwoQuotes)
{
    items()[6]->trigger();
    EXPECT_EQ(lastBox().title, QStringLiteral("Info: table columns width DBMAIN"));
    QString expected = QStringLiteral("LargeFont() = F") + kCrLf + kCrLf + kRuler + kCrLf + kCrLf;
    // This list counts from 0 and the grid's columns from 1, hence the i - 1 below.
    const QStringList headings{QStringLiteral("№№"),
                               QStringLiteral("Имя файла"),
                               QStringLiteral("Размер"),
                               QStringLiteral("Дата"),
                               QString(),
                               QStringLiteral("Имя файла"),
                               QStringLiteral("Размер"),
                               QStringLiteral("Дата"),
                               QString()};
    // The number is padded to two places, so column 1 starts with a blank. The heading goes in
    // before the width, so a heading with a % marker of its own would take the width's place; none
    // here has one.
    for (int i = 1; i <= 9; ++i)
        expected += QStringLiteral("%1 \"%2\"  - %3").arg(i, 2).arg(headings[i - 1]).arg(grid->column(i).width) + kCrLf;
    expected += kRuler + kCrLf + kCrLf;
    EXPECT_EQ(lastBox().text, expected);
    EXPECT_TRUE(lastBox().text.contains(QStringLiteral(" 5 \"\"  - 96\r\n")));
    // A column of width 0 is still listed.
    EXPECT_TRUE(lastBox().text.contains(QStringLiteral(" 9 \"\"  - 0\r\n")));
    // Headings lose line feeds and hyphens; carriage returns become blanks.
    grid->column(2).heading = QStringLiteral("Имя-\r\nфайла");
    // Here the hyphen goes, the CR turns into the blank between the words and the LF goes.
    EXPECT_TRUE(table::tableInfoCellText(*grid).contains(QStringLiteral(" 2 \"Имя файла\"  - ")));
}

TEST_F(ReportsTest, OpenTableReportDescribesTheCatalogue)
{
    grid->orderBy(4);  // DATE1, order 3
    // The sort is set before the report is chosen, so the text has to name the order in force at
    // that moment.
    items()[8]->trigger();
    EXPECT_EQ(lastBox().title, QStringLiteral("Open databases"));
    EXPECT_TRUE(lastBox().text.startsWith(QStringLiteral("Open Database - alias: DBMAIN()")))
        << lastBox().text.toStdString();
    EXPECT_TRUE(lastBox().text.contains(QStringLiteral("Current index =   3 , Index Focus: DATE1")));
    // Writing the report must leave the source in the order it had.
    EXPECT_EQ(grid->source().order(), 3);
}

}  // namespace
