// SPDX-License-Identifier: MIT
#include "table/table.h"

#include "app/session.h"
#include "core/text/cp1251.h"
#include "gui/screen.h"
#include "table/images.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <string>

namespace table {
namespace {

using gui::browse::Column;
using gui::browse::Fill;
using gui::browse::Value;

// The colours of the grid, as packed colours.
constexpr gui::browse::PackedColor kBlack = 0;
constexpr gui::browse::PackedColor kWhite = 16777215;
constexpr gui::browse::PackedColor kYellow = 65535;
constexpr gui::browse::PackedColor kGreen = 65280;
constexpr gui::browse::PackedColor kDarkBrown = 1711408;   // {48, 29, 26}
constexpr gui::browse::PackedColor kGrey = 8421504;        // {128, 128, 128}
constexpr gui::browse::PackedColor kLightYellow = 4915199; // {255, 255, 74}
constexpr gui::browse::PackedColor kRed = 255;
constexpr gui::browse::PackedColor kOlive = 61680;         // {240, 240, 0}
constexpr gui::browse::PackedColor kDarkGreen = 4682786;   // {34, 116, 71}
constexpr gui::browse::PackedColor kPink = 11711231;       // {255, 178, 178}
constexpr gui::browse::PackedColor kMidGrey = 8355711;     // {127, 127, 127}

constexpr int kHeaderHeight = 34;
constexpr int kRowHeight = 36;
constexpr int kMarkerWidth = 96;

// In the screen's own pixels, as the 800-pixel rule means them, whatever the desktop's scaling.
int primaryScreenWidth() { return gui::screenPixelSize().width(); }

Column fieldColumn(CatalogueSource& source, const char* field, const QString& heading, int width,
                   Qt::Alignment align)
{
    Column column;
    column.name = QString::fromLatin1(field);
    column.heading = heading;
    column.width = width;
    column.align = align;
    column.getter = [&source, field] { return source.field(field); };
    column.setter = [&source, field](const Value& value) { source.setField(field, value); };
    return column;
}

// A name column: the field as the table holds it (lower-cased, cut, in code page 1251), except where that form
// lost letters the code page lacks ("??????.xls" for a Chinese name, and two such rows look alike): then the
// real name on disk.
Column nameColumn(CatalogueSource& source, const char* field, const QString& heading, int width, bool workbook)
{
    Column column = fieldColumn(source, field, heading, width, Qt::AlignLeft);
    column.getter = [&source, field, workbook] {
        gui::browse::Value value = source.field(field);
        const QString* stored = std::get_if<QString>(&value);
        if (!stored || !stored->contains(QLatin1Char('?')))
            return value;
        const std::u8string real = (workbook ? source.workbookFile() : source.csvFile()).u8string();
        const std::string utf8(real.begin(), real.end());
        if (utf8.empty() || core::text::fitsCp1251(utf8))
            return value;
        return gui::browse::Value(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    };
    return column;
}

}  // namespace

std::string rowNumberSample(long rows)
{
    return "0" + std::string(std::to_string(std::max(rows, 1L)).size(), '9') + "0";
}

long catalogueRowCount() { return CatalogueSource().rowCount(); }

gui::browse::PackedColor MYRGB(const Rgb& color)
{
    return static_cast<gui::browse::PackedColor>(color.red + color.green * 256 + color.blue * 65536);
}

void MYCREATETABLE(FileGrid& grid, const Rgb& background)
{
    const gui::browse::PackedColor back = MYRGB(background);
    using namespace gui::browse;
    grid.setColor(kCellText, kBlack);
    grid.setColor(kCellBack, back);
    grid.setColor(kHeadText, kYellow);
    grid.setColor(kHeadBack, Fill(kGreen, kDarkBrown));
    grid.setColor(kFocusText, kBlack);
    grid.setColor(kFocusBack, Fill(kLightYellow, kRed));
    grid.setColor(kEditText, kBlack);
    grid.setColor(kEditBack, kWhite);
    grid.setColor(kFootText, kYellow);
    grid.setColor(kFootBack, Fill(kGreen, kDarkBrown));
    grid.setColor(kNoFocusText, kGrey);
    grid.setColor(kNoFocusBack, Fill(kLightYellow, kOlive));
    grid.setColor(kSortHeadText, kWhite);
    grid.setColor(kSortHeadBack, Fill(kDarkGreen, kGreen));
    grid.setColor(kLine, kGrey);
    grid.setColor(kSuperText, kYellow);
    grid.setColor(kSuperBack, Fill(kGreen, kDarkBrown));

    const QFontMetrics metrics(grid.font());
    const int letters = primaryScreenWidth() == 800 ? 18 : 20;
    const int nameWidth = metrics.horizontalAdvance(QString(letters, QLatin1Char('A')));
    const int dateWidth = metrics.horizontalAdvance(QStringLiteral("99099099")) + 24;
    CatalogueSource& source = grid.source();
    FileGrid* g = &grid;
    auto viewHook = [g](const Value&, gui::browse::Browse&) {
        g->FieldEditFile();
        return false;
    };
    const QString nameHeading = QStringLiteral("Имя файла");
    const QString sizeHeading = QStringLiteral("Размер");
    const QString dateHeading = QStringLiteral("Дата");
    const QString sizePicture = QStringLiteral("@Z 999 999 999");

    Column number;
    number.name = QStringLiteral("NN");
    number.heading = QStringLiteral("№№");
    number.width = std::max(metrics.horizontalAdvance(QStringLiteral("0№№0")),
                            metrics.horizontalAdvance(QString::fromStdString(rowNumberSample(source.rowCount()))));
    number.align = Qt::AlignHCenter;
    number.getter = [&source] { return Value(static_cast<double>(source.keyPosition())); };

    Column file1 = nameColumn(source, "FILE1", nameHeading, nameWidth, true);
    Column size1 = fieldColumn(source, "SIZE1", sizeHeading,
                               metrics.horizontalAdvance(QStringLiteral("000000000")) + 24, Qt::AlignRight);
    size1.picture = sizePicture;
    Column date1 = fieldColumn(source, "DATE1", dateHeading, dateWidth, Qt::AlignHCenter);

    Column marker;
    marker.name = QStringLiteral("LCONV");
    marker.width = kMarkerWidth;
    marker.align = Qt::AlignHCenter;
    marker.showsImages = true;
    marker.getter = [&source] {
        const Value flag = source.field("LCONV");
        const bool* converted = std::get_if<bool>(&flag);
        return Value(converted && *converted ? 1.0 : 2.0);
    };
    marker.headerImage = gridImage(QStringLiteral("Image_Green"));
    marker.images = {gridImage(QStringLiteral("Image_Green")), gridImage(QStringLiteral("Image_Red"))};
    marker.editable = true;
    marker.beforeEdit = [g](const Value&, gui::browse::Browse&) {
        g->FieldImageEdit();
        return false;
    };
    marker.colors.set(kCellText, kBlack);
    marker.colors.set(kCellBack, kWhite);

    Column file2 = nameColumn(source, "FILE2", nameHeading, nameWidth, false);
    Column size2 = fieldColumn(source, "SIZE2", sizeHeading,
                               metrics.horizontalAdvance(QStringLiteral("999999999")) + 24, Qt::AlignRight);
    size2.picture = sizePicture;
    Column date2 = fieldColumn(source, "DATE2", dateHeading, dateWidth, Qt::AlignHCenter);

    Column zero;
    zero.name = QStringLiteral("ZERO");
    zero.colors.set(kCellText, back);
    zero.colors.set(kCellBack, back);

    std::array<Column*, 9> columns{&number, &file1, &size1, &date1, &marker, &file2, &size2, &date2, &zero};
    // Columns 2-4 and 6-8 view their file on Enter and sort by orders 1 to 6.
    int order = 0;
    for (Column* c : {&file1, &size1, &date1, &file2, &size2, &date2}) {
        c->editable = true;
        c->beforeEdit = viewHook;
        c->order = ++order;
        c->indexed = true;
        c->headAlignRule = [](const gui::browse::Browse& grid, int index) {
            return index == grid.nColOrder() ? Qt::AlignLeft : Qt::AlignHCenter;
        };
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i]->alwaysLit = true;
        columns[i]->emptyAsBlank = true;
        if (i < 8)
            columns[i]->footing = QStringLiteral("(%1)").arg(i + 1);
        grid.addColumn(std::move(*columns[i]));
    }
    grid.column(9).hidden = true;
    grid.column(9).width = 0;

    grid.setNColOrder(2);
    grid.setASortBmp(gridImage(QStringLiteral("Arrow_up")), gridImage(QStringLiteral("Arrow_down")));

    // The cursor row: the current cell light yellow to red, the rest of the row pink to grey.
    for (int i = 1; i <= grid.columnCount(); ++i) {
        grid.column(i).colors.setRule(kFocusBack, [](const gui::browse::Browse& grid, int index) {
            return index == grid.nCell() ? Fill(kLightYellow, kRed) : Fill(kPink, kMidGrey);
        });
    }

    gui::browse::BrowseOptions behaviour = grid.options();
    behaviour.ignoreTyping = true;
    behaviour.noGreyBar = false;
    behaviour.noHorizontalScrollBar = true;
    behaviour.footer = true;
    behaviour.lockFrozen = true;
    behaviour.fixedOrder = false;
    grid.setOptions(behaviour);
    grid.setNHeightCell(kRowHeight);
    grid.fitCellHeightToFont();
    grid.setNHeightHead(kHeaderHeight);
    grid.setNHeightFoot(3 * defaultFontSize());
    grid.setNFreeze(1);
    grid.refresh(true);
    grid.setNCell(2);

    // The folder button ends where the grid ends.
    if (ButtonPanel* buttons = grid.buttons()) {
        const QRect button = buttons->folderButtonGeometry();
        const QRect own = grid.geometry();
        if (button.isValid() && button.x() + button.width() < own.x() + own.width())
            buttons->setFolderButtonWidth(own.x() + own.width() - button.x());
    }
}

FileGrid* MYTABLEXLS2CVS(app::Session& session, QWidget* parent, int row, int column, int width, int height,
                         const Rgb& background, const QFont& font, ButtonPanel* buttons)
{
    auto* grid = new FileGrid(session, parent);
    grid->setObjectName(QStringLiteral("oBrw1"));
    grid->setUpdatesEnabled(false);
    grid->setFont(font);
    grid->setGeometry(column, row, width, height);
    gui::browse::BrowseOptions behaviour = grid->options();
    behaviour.cellCursor = true;
    grid->setOptions(behaviour);
    grid->setButtons(buttons);
    grid->source().goTop();
    grid->setDataSource(&grid->source());
    session.OBRW1 = grid;

    MYCREATETABLE(*grid, background);
    grid->bChange = [grid](gui::browse::Browse& g, int) { grid->CHANGETABLE(&g); };
    grid->bOnDrawLine = [grid](gui::browse::Browse& g) { grid->ON_DRAWLINE(g); };
    grid->bOnDraw = [grid](gui::browse::Browse& g) { grid->ON_DRAWSELE(&g); };
    grid->cToolTip = [grid](gui::browse::Browse& g, int col, int rowCode) { return grid->ON_TOOLTIP(g, col, rowCode); };
    grid->setUpdatesEnabled(true);

    grid->fitBandsToRows();
    grid->aRowPosRec().assign(static_cast<std::size_t>(grid->visibleRows()), 0L);
    MYCREATETABLEMENU(*grid);
    return grid;
}

void CHANGETABLE(app::Session& session)
{
    if (session.OBRW1)
        session.OBRW1->CHANGETABLE(session.OBRW1);
}

void TBLFOCUS(app::Session& session)
{
    if (session.OBRW1)
        session.OBRW1->TBLFOCUS();
}

}  // namespace table
