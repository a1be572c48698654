// SPDX-License-Identifier: MIT
#include "table/table.h"

#include "app/session.h"
#include "core/text/cp1251.h"
#include "core/util/path_text.h"
#include "gui/screen.h"
#include "table/images.h"

#include <QFontMetrics>

#include <algorithm>
#include <iterator>
#include <string>

namespace table {
namespace {

using gui::browse::Column;
using gui::browse::Fill;
using gui::browse::Value;

// The colours of the grid, as packed colours.
constexpr gui::browse::PackedColor kBlack = 0;
// Red is in the lowest byte, then green, then blue, the same packing as MYRGB. So 65535 is 255 +
// 255 * 256, full red and green, which makes yellow, and 255 alone is red.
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
constexpr gui::browse::PackedColor kOutOfDate = 208;       // {208, 0, 0}

constexpr int kHeaderHeight = 34;
constexpr int kRowHeight = 36;
constexpr int kMarkerWidth = 96;

// The grid's colour slots, the cells' background apart (it comes from the caller).
struct SlotColour {
    int slot;
    Fill fill;
};
// MYCREATETABLE applies these to the whole grid before it adds columns. The marker and filler
// columns then set cell colours of their own, and each column gets a rule for kFocusBack, so a
// change to the cursor colours here has to be matched there.
const SlotColour kGridColours[] = {
    {gui::browse::kCellText, Fill(kBlack)},
    {gui::browse::kHeadText, Fill(kYellow)},
    {gui::browse::kHeadBack, Fill(kGreen, kDarkBrown)},
    {gui::browse::kFocusText, Fill(kBlack)},
    {gui::browse::kFocusBack, Fill(kLightYellow, kRed)},
    {gui::browse::kEditText, Fill(kBlack)},
    {gui::browse::kEditBack, Fill(kWhite)},
    {gui::browse::kFootText, Fill(kYellow)},
    {gui::browse::kFootBack, Fill(kGreen, kDarkBrown)},
    {gui::browse::kNoFocusText, Fill(kGrey)},
    {gui::browse::kNoFocusBack, Fill(kLightYellow, kOlive)},
    {gui::browse::kSortHeadText, Fill(kWhite)},
    {gui::browse::kSortHeadBack, Fill(kDarkGreen, kGreen)},
    {gui::browse::kLine, Fill(kGrey)},
    {gui::browse::kSuperText, Fill(kYellow)},
    {gui::browse::kSuperBack, Fill(kGreen, kDarkBrown)},
};

// The nine columns, left to right.
enum class ColumnKind { RowNumber, Name, Size, Date, Marker, Filler };
// The sample is null for the kinds that don't measure one: name columns are measured from a run of
// letters, the marker has a fixed width and the filler has none.
struct ColumnEntry {
    const char* name;     // the column's name, and the field it shows where it shows one
    ColumnKind kind;
    const char* heading;  // UTF-8
    const char* sample;   // the text its width is measured from (sizes and dates: plus kSampleMargin)
    bool workbook;        // a name column of the workbook, else of its CSV twin
};
// Added to the measured width of the size and date columns; the row-number and name columns take
// their measured width as it is.
constexpr int kSampleMargin = 24;
// The order of the entries carries meaning. The position gives the column number and its footing,
// the name, size and date entries take sort orders 1 to 6 as they come, and other code relies on
// the row numbers being column 1 and the workbook name column 2. Inserting or moving an entry
// shifts all of these, and the sort orders must still match those of the catalogue.
constexpr ColumnEntry kColumns[] = {
    {"NN", ColumnKind::RowNumber, "№№", "0№№0", true},
    {"FILE1", ColumnKind::Name, "Имя файла", nullptr, true},
    {"SIZE1", ColumnKind::Size, "Размер", "000000000", true},
    {"DATE1", ColumnKind::Date, "Дата", "99099099", true},
    {"LCONV", ColumnKind::Marker, "", nullptr, true},
    {"FILE2", ColumnKind::Name, "Имя файла", nullptr, false},
    {"SIZE2", ColumnKind::Size, "Размер", "999999999", false},
    {"DATE2", ColumnKind::Date, "Дата", "99099099", false},
    {"ZERO", ColumnKind::Filler, "", nullptr, false},
};

// In the screen's own pixels, as the 800-pixel rule means them, whatever the desktop's scaling.
int primaryScreenWidth() { return gui::screenPixelSize().width(); }

// The getter and setter keep a reference to `source` and the bare `field` pointer, so both must
// live as long as the column. The callers here pass the grid's own source and string literals from
// kColumns. The value is fetched at each call and not stored in the column.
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
    // Only the getter is replaced; the setter from fieldColumn still writes to the stored field.
    // The search for a question mark comes first, so ordinary rows don't pay for converting a
    // path.
    column.getter = [&source, field, workbook] {
        gui::browse::Value value = source.field(field);
        const QString* stored = std::get_if<QString>(&value);
        if (!stored || !stored->contains(QLatin1Char('?')))
            return value;
        const std::string utf8 = core::utf8Of(workbook ? source.workbookFile() : source.csvFile());
        // The stored form stays when there is no file name to show, or when the real name fits the
        // code page and so lost no letters in it.
        if (utf8.empty() || core::text::fitsCp1251(utf8))
            return value;
        return gui::browse::Value(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    };
    return column;
}

}  // namespace

// Nines stand in for the digits of the largest number, so the width doesn't depend on which digits
// occur. 250 rows give three nines between two zeros, "09990". Zero or a negative count is treated
// as one row and gives "090".
std::string rowNumberSample(long rows)
{
    // Built in place: GCC 12 takes "0" + std::string(...) at -O3 for an overlapping copy (-Wrestrict).
    std::string sample(std::to_string(std::max(rows, 1L)).size() + 2, '9');
    sample.front() = '0';
    sample.back() = '0';
    return sample;
}

// A temporary source does the counting, so this works before any grid exists.
long catalogueRowCount() { return CatalogueSource().rowCount(); }

// Width moves between columns 1 and 2 and their sum stays the same. If the numbers need 60 pixels
// and have 48, column 2 goes from 200 to 188; when 48 is enough again, `change` is -12 and column
// 2 returns to 200.
void fitRowNumbers(FileGrid& grid)
{
    if (grid.columnCount() < 2)
        return;
    const QFontMetrics metrics(grid.font());
    const QString sample = QString::fromStdString(rowNumberSample(grid.source().rowCount()));
    // The same two samples and the same maximum as for the row-number column in MYCREATETABLE.
    // Keep them alike, or the first rebuild will shift the widths for no reason.
    const int needed =
        std::max(metrics.horizontalAdvance(QString::fromUtf8(kColumns[0].sample)), metrics.horizontalAdvance(sample));
    const int change = needed - grid.column(1).width;
    // When the name column would be left with no width at all, both columns keep the widths they
    // have.
    if (change == 0 || grid.column(2).width - change <= 0)
        return;
    grid.column(1).width += change;
    grid.column(2).width -= change;
    grid.viewport()->update();
}

gui::browse::PackedColor MYRGB(const Rgb& color)
{
    return static_cast<gui::browse::PackedColor>(color.red + color.green * 256 + color.blue * 65536);
}

// The caller must already have set the grid's font, geometry and button panel, since widths are
// measured in that font and the folder button is fitted to that geometry. The source must be ready
// for its rows to be counted. Run it once per grid, because it adds the columns each time.
void MYCREATETABLE(FileGrid& grid, const Rgb& background)
{
    const gui::browse::PackedColor back = MYRGB(background);
    grid.setColor(gui::browse::kCellBack, back);
    for (const SlotColour& slot : kGridColours)
        grid.setColor(slot.slot, slot.fill);

    const QFontMetrics metrics(grid.font());
    // Name columns are as wide as this many capital A's in the grid's font: 18 on a screen exactly
    // 800 pixels wide, 20 on any other.
    const int letters = primaryScreenWidth() == 800 ? 18 : 20;
    CatalogueSource& source = grid.source();
    const long rowCount = source.rowCount();
    FileGrid* g = &grid;
    int order = 0;
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const ColumnEntry& entry = kColumns[i];
        const QString heading = QString::fromUtf8(entry.heading);
        const QString sample = QString::fromUtf8(entry.sample ? entry.sample : "");
        Column column;
        switch (entry.kind) {
        case ColumnKind::RowNumber:
            column.name = QString::fromLatin1(entry.name);
            column.heading = heading;
            // As wide as the heading sample, or as the largest row number where that is wider.
            column.width = std::max(metrics.horizontalAdvance(sample),
                                    metrics.horizontalAdvance(QString::fromStdString(rowNumberSample(rowCount))));
            column.align = Qt::AlignHCenter;
            column.getter = [&source] { return Value(static_cast<double>(source.keyPosition())); };
            break;
        case ColumnKind::Name:
            column = nameColumn(source, entry.name, heading,
                                metrics.horizontalAdvance(QString(letters, QLatin1Char('A'))), entry.workbook);
            break;
        case ColumnKind::Size:
            column = fieldColumn(source, entry.name, heading, metrics.horizontalAdvance(sample) + kSampleMargin,
                                 Qt::AlignRight);
            // In an xBase picture @Z prints a zero as blanks, and the nines leave room for nine
            // digits in groups of three.
            column.picture = QStringLiteral("@Z 999 999 999");
            break;
        case ColumnKind::Date:
            column = fieldColumn(source, entry.name, heading, metrics.horizontalAdvance(sample) + kSampleMargin,
                                 Qt::AlignHCenter);
            break;
        case ColumnKind::Marker:
            column.name = QString::fromLatin1(entry.name);
            column.width = kMarkerWidth;
            column.align = Qt::AlignHCenter;
            column.showsImages = true;
            column.getter = [&source] {
                // The flag needs a named variable because std::get_if returns a pointer into it.
                const Value flag = source.field("LCONV");
                const bool* converted = std::get_if<bool>(&flag);
                // The number picks one of the column's images, counted from 1: green for a
                // converted row, red otherwise. A field that holds no logical value also counts as
                // not converted. The order of `images` below must agree.
                return Value(converted && *converted ? 1.0 : 2.0);
            };
            column.headerImage = gridImage(QStringLiteral("Image_Green"));
            column.images = {gridImage(QStringLiteral("Image_Green")), gridImage(QStringLiteral("Image_Red"))};
            column.editable = true;
            // Returning false refuses the cell editor, so the edit hook serves as the cell's
            // action. The column stays editable for that reason.
            column.beforeEdit = [g](const Value&, gui::browse::Browse&) {
                g->FieldImageEdit();
                return false;
            };
            column.colors.set(gui::browse::kCellText, kBlack);
            column.colors.set(gui::browse::kCellBack, kWhite);
            break;
        case ColumnKind::Filler:
            // Hidden: it lends its colours, the cells' own, to the strip right of the last column.
            column.name = QString::fromLatin1(entry.name);
            column.colors.set(gui::browse::kCellText, back);
            column.colors.set(gui::browse::kCellBack, back);
            column.hidden = true;
            column.width = 0;
            break;
        }
        // The name, size and date columns view their file on Enter and sort by orders 1 to 6.
        if (entry.kind == ColumnKind::Name || entry.kind == ColumnKind::Size || entry.kind == ColumnKind::Date) {
            column.editable = true;
            column.beforeEdit = [g](const Value&, gui::browse::Browse&) {
                g->FieldEditFile();
                return false;
            };
            // Counted apart from the column number, because the row-number, marker and filler
            // columns take no order: FILE1, SIZE1 and DATE1 get 1 to 3, FILE2, SIZE2 and DATE2 get
            // 4 to 6.
            column.order = ++order;
            column.indexed = true;
            // A rule and not a fixed alignment, because the sorted column can change while the
            // grid is in use.
            column.headAlignRule = [](const gui::browse::Browse& grid, int index) {
                return index == grid.sortColumn() ? Qt::AlignLeft : Qt::AlignHCenter;
            };
        }
        column.alwaysLit = true;
        column.emptyAsBlank = true;
        // The footings run from (1) to (8), `i` being counted from 0; the hidden filler gets none.
        if (entry.kind != ColumnKind::Filler)
            column.footing = QStringLiteral("(%1)").arg(i + 1);
        // The column is moved into the grid here, so any later change has to go through
        // grid.column(), as the colour rules below do.
        grid.addColumn(std::move(column));
    }

    // Column 2 is the workbook name column, which carries order 1.
    grid.setSortColumn(2);
    grid.setSortArrows(gridImage(QStringLiteral("Arrow_up")), gridImage(QStringLiteral("Arrow_down")));

    // The cursor row: the current cell light yellow to red, the rest of the row pink to grey.
    for (int i = 1; i <= grid.columnCount(); ++i) {
        grid.column(i).colors.setRule(gui::browse::kFocusBack, [](const gui::browse::Browse& grid, int index) {
            return index == grid.currentColumn() ? Fill(kLightYellow, kRed) : Fill(kPink, kMidGrey);
        });
    }

    // A CSV older than its workbook shows its date in a warning colour.
    if (const int date2 = grid.findColumn(QStringLiteral("DATE2")); date2 != 0) {
        grid.column(date2).colors.setRule(gui::browse::kCellText, [](const gui::browse::Browse& shown, int) {
            // The rule is handed a plain const Browse, while csvOutOfDate() belongs to FileGrid,
            // hence the two casts. A grid of another type fails the dynamic cast and gets black
            // text.
            auto* files = dynamic_cast<FileGrid*>(const_cast<gui::browse::Browse*>(&shown));
            return files && files->csvOutOfDate() ? Fill(kOutOfDate) : Fill(kBlack);
        });
    }

    // The current options are read, changed and written back, so those set earlier, such as the
    // cell cursor from MYTABLEXLS2CVS, are kept.
    gui::browse::BrowseOptions behaviour = grid.options();
    behaviour.ignoreTyping = true;
    behaviour.noGreyBar = false;
    behaviour.noHorizontalScrollBar = true;
    behaviour.footer = true;
    behaviour.lockFrozen = true;
    behaviour.fixedOrder = false;
    grid.setOptions(behaviour);
    grid.setRowHeight(kRowHeight);
    grid.fitCellHeightToFont();
    grid.setHeaderHeight(kHeaderHeight);
    // Three pixels per point of the toolkit's default font, not of the grid's own. As that size is
    // at least 9, the footer starts at 27 pixels or more; 10 points give 30.
    grid.setFooterHeight(3 * defaultFontSize());
    grid.setFrozenColumns(1);
    grid.refresh(true);
    grid.setCurrentColumn(2);

    // The folder button ends where the grid ends.
    if (ButtonPanel* buttons = grid.buttons()) {
        const QRect button = buttons->folderButtonGeometry();
        const QRect own = grid.geometry();
        // The button is widened here and not narrowed. With the button at x 10 and the grid at x 5
        // with width 900, the right edge is 905 and the button becomes 895 wide. The sums use x
        // plus width because QRect::right() lies one pixel short of that edge. Both rectangles
        // must be in the same parent's coordinates.
        if (button.isValid() && button.x() + button.width() < own.x() + own.width())
            buttons->setFolderButtonWidth(own.x() + own.width() - button.x());
    }
}

// The order of the steps matters. Font, geometry, buttons and data source come before
// MYCREATETABLE, which measures and counts with them. The event handlers are attached after it, so
// setting the current column while building doesn't reach them. The menu comes last, as it reads
// the finished columns.
FileGrid* MYTABLEXLS2CVS(app::Session& session, QWidget* parent, int row, int column, int width, int height,
                         const Rgb& background, const QFont& font, ButtonPanel* buttons)
{
    auto* grid = new FileGrid(session, parent);
    grid->setObjectName(QStringLiteral("oBrw1"));
    // Painting is off until the columns and handlers are in place, so a half-built grid isn't
    // drawn.
    grid->setUpdatesEnabled(false);
    grid->setFont(font);
    grid->setGeometry(column, row, width, height);
    gui::browse::BrowseOptions behaviour = grid->options();
    behaviour.cellCursor = true;
    grid->setOptions(behaviour);
    grid->setButtons(buttons);
    // The source belongs to the grid itself and is put on its first row before the grid starts
    // reading from it.
    grid->source().goTop();
    grid->setDataSource(&grid->source());
    session.OBRW1 = grid;

    MYCREATETABLE(*grid, background);
    // The handlers hold the bare grid pointer, which is fine as they are stored in that same grid.
    grid->onChange = [grid](gui::browse::Browse& g, int) { grid->CHANGETABLE(&g); };
    grid->onDrawRow = [grid](gui::browse::Browse& g) { grid->ON_DRAWLINE(g); };
    grid->onDrawCursorRow = [grid](gui::browse::Browse& g) { grid->ON_DRAWSELE(&g); };
    grid->toolTipText = [grid](gui::browse::Browse& g, int col, int rowCode) {
        return grid->ON_TOOLTIP(g, col, rowCode);
    };
    grid->setUpdatesEnabled(true);

    grid->fitBandsToRows();
    // One zero for each visible row. This follows the fitting of the bands, because their heights
    // decide how much room the rows have.
    grid->aRowPosRec().assign(static_cast<std::size_t>(grid->visibleRows()), 0L);
    MYCREATETABLEMENU(*grid);
    return grid;
}

void CHANGETABLE(app::Session& session)
{
    // The grid is passed to its own method, just as the onChange handler does, so this call and a
    // cursor move take the same path.
    if (session.OBRW1)
        session.OBRW1->CHANGETABLE(session.OBRW1);
}

void TBLFOCUS(app::Session& session)
{
    if (session.OBRW1)
        session.OBRW1->TBLFOCUS();
}

}  // namespace table
