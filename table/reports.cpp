// SPDX-License-Identifier: MIT
#include "table/reports.h"

#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "core/text/message.h"
#include "gui/error_handler.h"
#include "gui/message_box.h"
#include "gui/screen.h"
#include "metrics/ui/screen_metrics.h"
#include "table/file_grid.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace table {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString reportRuler() { return QString::fromStdString(core::text::ruler(core::text::kReportRulerRepeat)); }

// The bare letters T and F are for the LargeFont() lines; the font records use the dotted .T. and
// .F. of logical() instead.
QString largeFontsLetter() { return metrics::LARGEFONTS() ? QStringLiteral("T") : QStringLiteral("F"); }

QString logical(bool flag) { return flag ? QStringLiteral(".T.") : QStringLiteral(".F.") ; }

// The report boxes and two of the menu's own items share these options. The reports pass false for
// `systemModal`; the window and screen items of the menu pass true. The owner is the top-level
// window that holds the grid, not the grid itself.
gui::BoxOptions reportOptions(const gui::browse::Browse& grid, bool systemModal)
{
    gui::BoxOptions options;
    options.owner = const_cast<gui::browse::Browse&>(grid).window();
    options.systemModal = systemModal;
    options.topmost = true;
    options.keepLines = true;  // laid out in columns under rulers: a broken line scatters them
    return options;
}

// In the screen's own pixels, whatever the desktop's scaling.
QSize screenSize() { return gui::screenPixelSize(); }

}  // namespace

QString defaultFontName() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(); }

// The point size is rounded to the nearest whole number and then raised to at least 9: 8.25 gives
// 8 and so 9, 10.5 gives 11. Qt reports -1 for a font sized in pixels, and the minimum turns that
// into 9 too. MYCREATETABLE also derives the footer height from this value.
int defaultFontSize()
{
    const QFont standard = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return std::max(9, static_cast<int>(std::lround(standard.pointSizeF())));
}

QString fontRecordText(const FontRecord& record)
{
    // The single-argument calls fill the lowest free place, so %1 takes the name and %2 the size.
    // The four-argument call then fills %3 to %6 at once, in the order bold, italic, underline,
    // strikeout, and %7 is left for the angle. A plain font named Sans at 10 points gives {"Sans",
    // 10, .F., .F., .F., .F., 0}.
    return QStringLiteral("{\"%1\", %2, %3, %4, %5, %6, %7}")
        .arg(record.name)
        .arg(record.size)
        .arg(logical(record.bold), logical(record.italic), logical(record.underline), logical(record.strikeout))
        .arg(record.angle);
}

std::vector<FontRecord> LOADTBRWFONTS(const gui::browse::Browse& grid)
{
    std::vector<FontRecord> records;
    // A grid without columns yields an empty list, so callers can't count on four records.
    // tableInfoFontText copes with that by printing its labels alone.
    if (grid.columnCount() == 0)
        return records;
    // Cells, header, footer and editor of the first column all use the grid's font, which the toolkit
    // describes by its default font.
    const FontRecord standard{defaultFontName(), defaultFontSize(), false, false, false, false, 0};
    records.assign(4, standard);
    return records;
}

QString tableInfoFontText(const QString& heading, const std::vector<FontRecord>& records)
{
    static const QString labels[] = {QStringLiteral("1-cells font          - "),
                                     QStringLiteral("2-header font         - "),
                                     QStringLiteral("3-footer font         - "),
                                     QStringLiteral("4-special header font - ")};
    QString text = reportRuler() + kCrLf + kCrLf + heading + kCrLf + kCrLf;
    // The loop runs over the four labels, not over the records: a short list leaves the remaining
    // labels with nothing after them, and records past the fourth are ignored. A new label needs
    // this bound raised as well.
    for (std::size_t i = 0; i < 4; ++i) {
        text += labels[i];
        if (i < records.size())
            text += fontRecordText(records[i]);
        text += kCrLf;
    }
    text += kCrLf + reportRuler() + kCrLf + kCrLf;
    return text;
}

QString tableInfoSuperHeaderText(const gui::browse::Browse& grid)
{
    QString text = QStringLiteral("LargeFont() = ") + largeFontsLetter() + kCrLf + kCrLf;
    text += reportRuler() + kCrLf + kCrLf;
    if (grid.superHeadings.empty()) {
        text += QStringLiteral("No superhider in the table !") + kCrLf + kCrLf;
    } else {
        int index = 0;
        for (const gui::browse::SuperHeading& entry : grid.superHeadings) {
            // Each entry must stay on one line of the report, so real line breaks are taken out,
            // and so is the two-character text of a backslash followed by n. Nothing is put in
            // their place: "Main", a line feed and "files" come out as "Mainfiles".
            QString heading = entry.heading.trimmed();
            heading.remove(QLatin1Char('\n'));
            heading.remove(QLatin1Char('\r'));
            heading.remove(QStringLiteral("\\n"));
            // The number is counted from 1 and right-aligned in ten places, so the entries line up
            // up to their bracket. The first and last column numbers are printed just as the
            // heading holds them.
            text += QStringLiteral("%1").arg(++index, 10) + QStringLiteral(") - с: ") + QString::number(entry.first) +
                    QStringLiteral(" по: ") + QString::number(entry.last) + QStringLiteral(" , ") + heading + kCrLf +
                    kCrLf;
        }
    }
    text += QStringLiteral("oBrw:superHeaderHeight=") + QString::number(grid.superHeaderHeight()) + kCrLf + kCrLf;
    text += reportRuler() + kCrLf + kCrLf;
    return text;
}

QString tableInfoSizeText(const gui::browse::Browse& grid)
{
    const int bands = grid.headerHeight() + grid.superHeaderHeight() + grid.footerHeight() + grid.specialHeaderHeight();
    // Whole rows that fit under the bands, the extra pixel letting a last row count when it is one
    // pixel short. With an area of 500, bands of 34 and 27 and rows of 36, (500 - 61 + 1) / 36
    // gives 12. The lower limit of 1 on the row height prevents a division by zero. Bands taller
    // than the area can make the result negative, which is printed as 0.
    const int rows = (grid.areaSize().height() - bands + 1) / std::max(1, grid.rowHeight());
    // Qt's style has a single extent for both kinds of scroll bar, the height of a horizontal one
    // and the width of a vertical one, so both lines below print the same number. It is the
    // style's measure and says nothing about whether a bar is shown.
    const int extent = grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &grid);
    QString text = QStringLiteral("LargeFont() = ") + largeFontsLetter() + kCrLf + kCrLf;
    text += reportRuler() + kCrLf + kCrLf;
    text += QStringLiteral("1) Height = ") + QString::number(grid.height()) + kCrLf;
    text += QStringLiteral("2) HeightHead = ") + QString::number(grid.headerHeight()) + kCrLf;
    text += QStringLiteral("3) HeightSuper = ") + QString::number(grid.superHeaderHeight()) + kCrLf;
    text += QStringLiteral("4) HeightFoot = ") + QString::number(grid.footerHeight()) + kCrLf;
    text += QStringLiteral("5) HeightSpecHd = ") + QString::number(grid.specialHeaderHeight()) + kCrLf;
    text += QStringLiteral("6) HeightCell = ") + QString::number(grid.rowHeight()) + kCrLf + kCrLf;
    text += QStringLiteral("Number of rows in the table = ") + QString::number(std::max(0, rows)) + kCrLf + kCrLf;
    text += QStringLiteral("GetHScrollBarHeight() = ") + QString::number(extent) + kCrLf;
    text += QStringLiteral("GetVScrollBarWidth() = ") + QString::number(extent) + kCrLf;
    text += reportRuler() + kCrLf + kCrLf;
    return text;
}

QString tableInfoCellText(const gui::browse::Browse& grid)
{
    QString text = QStringLiteral("LargeFont() = ") + largeFontsLetter() + kCrLf + kCrLf;
    text += reportRuler() + kCrLf + kCrLf;
    // Column numbers start at 1 in the grid, and the report prints the same numbers, hidden
    // columns included.
    for (int i = 1; i <= grid.columnCount(); ++i) {
        QString heading = grid.column(i).heading;
        // Line feeds vanish and carriage returns become spaces, so a heading broken by CR LF keeps
        // one space between its words, while one broken by a line feed alone has them joined.
        // Hyphens are dropped as well.
        heading.remove(QLatin1Char('\n'));
        heading.replace(QLatin1Char('\r'), QLatin1Char(' '));
        heading.remove(QLatin1Char('-'));
        // A hidden column counts as 0 whatever width it holds, so the printed widths are those
        // that take up room in the grid.
        const int width = grid.column(i).hidden ? 0 : grid.column(i).width;
        text += QStringLiteral("%1").arg(i, 2) + QStringLiteral(" \"") + heading + QStringLiteral("\"  - ") +
                QString::number(width) + kCrLf;
    }
    text += reportRuler() + kCrLf + kCrLf;
    return text;
}

// This box gets just a heading and records, with no grid to take a window from, so its options are
// filled here without an owner instead of through reportOptions().
void TABLEINFOFONT(const QString& heading, const std::vector<FontRecord>& records)
{
    gui::BoxOptions options;
    options.topmost = true;
    options.keepLines = true;
    gui::infoBox(tableInfoFontText(heading, records), QStringLiteral("Фонты таблицы"), options);
}

void TABLEINFOSUPERHEADER(gui::browse::Browse& grid)
{
    gui::infoBox(tableInfoSuperHeaderText(grid), QStringLiteral("Info: superhider table") + grid.alias(),
                 reportOptions(grid, false));
}

void TABLEINFOSIZE(gui::browse::Browse& grid)
{
    gui::infoBox(tableInfoSizeText(grid), QStringLiteral("Info: dimensions in the table ") + grid.alias(),
                 reportOptions(grid, false));
}

void TABLEINFOCELL(gui::browse::Browse& grid)
{
    gui::infoBox(tableInfoCellText(grid), QStringLiteral("Info: table columns width ") + grid.alias(),
                 reportOptions(grid, false));
}

// Call this once the grid has its columns and its window has its object name. The caption shows
// the name found now, and LOADTBRWFONTS returns nothing for a grid without columns. MYTABLEXLS2CVS
// therefore calls it last.
void MYCREATETABLEMENU(FileGrid& grid)
{
    const QString fontLine =
        QStringLiteral("Font: ") + defaultFontName() + QStringLiteral("  Size: ") + QString::number(defaultFontSize());
    const QSize screen = screenSize();
    const QString screenText = QStringLiteral("LargeFont() = ") + largeFontsLetter() + kCrLf + kCrLf +
                               QStringLiteral("(") + QString::number(screen.width()) + QStringLiteral("x") +
                               QString::number(screen.height()) + QStringLiteral(")");
    const std::vector<FontRecord> fonts = LOADTBRWFONTS(grid);
    const QString windowName = grid.window()->objectName();

    // The grid is the menu's parent and deletes it with itself, which is why the actions may hold
    // the plain pointer `g`. Moving the menu to a longer-lived parent would leave that pointer
    // dangling.
    auto* menu = new QMenu(&grid);
    menu->setObjectName(QStringLiteral("oBrw1_menu"));
    FileGrid* g = &grid;
    // Every item is added through this helper, so each action runs inside gui::guarded under the
    // same context text. The menu is also the connection's context object, so the connection ends
    // with it.
    auto add = [menu](const QString& caption, std::function<void()> action) {
        QAction* item = menu->addAction(caption);
        QObject::connect(item, &QAction::triggered, menu,
                         [action = std::move(action)] { gui::guarded(action, "grid context menu"); });
    };
    add(QStringLiteral("Форма: ") + windowName, [g] {
        gui::infoBox(QStringLiteral("Form / Форма: ") + g->window()->objectName(), {}, reportOptions(*g, true));
    });
    add(QStringLiteral("Экран: ") + screenText,
        [g, screenText] { gui::infoBox(screenText, {}, reportOptions(*g, true)); });
    // The font item works on copies of the caption and the records made when the menu was built,
    // so it doesn't touch the grid when chosen.
    add(fontLine + QStringLiteral(" / Фонты таблицы:"), [fontLine, fonts] { TABLEINFOFONT(fontLine, fonts); });
    menu->addSeparator();
    add(QStringLiteral("Инфо: суперхидер таблицы"), [g] { TABLEINFOSUPERHEADER(*g); });
    add(QStringLiteral("Инфо: размеры в таблице"), [g] { TABLEINFOSIZE(*g); });
    add(QStringLiteral("Инфо: ширина колонок таблицы"), [g] { TABLEINFOCELL(*g); });
    menu->addSeparator();
    add(QStringLiteral("Инфо: открытая база"), [g] {
        gui::BoxReporter reporter(g->window());
        // The report describes the selected table: the grid's.
        core::dbf::workAreas().select(std::string_view(catalogue::kMainAlias));
        catalogue::BASE_CURRENT(reporter);
    });
    menu->addSeparator();
    add(QStringLiteral("Протокол конвертирования"), [g] { g->showConversionReport(); });
    // The flag limits the run to workbooks without a CSV; the next item passes false and takes
    // them all.
    add(QStringLiteral("Конвертировать все книги без CSV"), [g] { g->convertAll(true); });
    add(QStringLiteral("Конвертировать все книги"), [g] { g->convertAll(false); });
    grid.setContextMenu(menu);
}

}  // namespace table
