// SPDX-License-Identifier: MIT
#include "table/file_grid.h"
#include "table/table.h"

#include "app/session.h"
#include "gui/message_box.h"
#include "gui/named_access.h"
#include "core/util/path_text.h"

#include "convert/messages.h"
#include "convert/ui/convert_ui.h"
#include "core/text/message.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

namespace table {
namespace {

// Ties the catalogue grid to its files: handlers turn the current cell into viewing a file or
// converting a workbook, and set the buttons and tooltips from the row's fields. Single and batch
// conversions both remember record numbers and m_generation, run the converter with m_converting
// set, go back to each record and then store, commit and unlock it. m_converting keeps a second
// conversion out while the first one's nested event loop runs. resetHook() raises m_generation, so
// a conversion that outlived a rebuild drops its outcome. ON_DRAWLINE fills the row map that
// ON_TOOLTIP reads and resetHook() clears.
QString trimmedText(const gui::browse::Value& value)
{
    const QString* text = std::get_if<QString>(&value);
    return text ? text->trimmed() : QString();
}

// The marker column yields image numbers: 2 is "not converted"; a logical false means the same.
bool markerSaysNotConverted(const gui::browse::Value& value)
{
    if (const double* number = std::get_if<double>(&value))
        return *number == 2.0;
    if (const bool* flag = std::get_if<bool>(&value))
        return !*flag;
    // Any other kind of value does not count as "not converted", so the marker's tooltip stays
    // empty for it.
    return false;
}

// The last three characters, in either case: BOOK.CSV opens in Notepad too.
bool endsWithCsv(const std::filesystem::path& path)
{
    // No dot is asked for: a name such as "datacsv" passes as well.
    return QString::fromStdString(core::utf8Of(path)).right(3).toLower() == QStringLiteral("csv");
}

}  // namespace

void WidgetButtons::setConvertEnabled(bool enabled)
{
    // A QPointer turns null when its widget is destroyed, so this test covers a deleted button as
    // well as one never set.
    if (convert)
        convert->setEnabled(enabled);
}

void WidgetButtons::setViewEnabled(bool enabled)
{
    if (view)
        view->setEnabled(enabled);
}

QRect WidgetButtons::folderButtonGeometry() const { return folder ? folder->geometry() : QRect(); }

void WidgetButtons::setFolderButtonWidth(int width)
{
    if (folder)
        folder->resize(width, folder->height());
}

bool NamedButtons::hasActionButtons() const
{
    // "Button_Conv" alone answers for both action buttons; setViewEnabled() does its own lookup
    // and does nothing when "Button_View" is absent.
    return gui::findControl(window(), QStringLiteral("Button_Conv")) != nullptr;
}

void NamedButtons::setConvertEnabled(bool enabled)
{
    if (QWidget* button = gui::findControl(window(), QStringLiteral("Button_Conv")))
        button->setEnabled(enabled);
}

void NamedButtons::setViewEnabled(bool enabled)
{
    if (QWidget* button = gui::findControl(window(), QStringLiteral("Button_View")))
        button->setEnabled(enabled);
}

QRect NamedButtons::folderButtonGeometry() const
{
    QWidget* button = gui::findControl(window(), QStringLiteral("Button_1"));
    return button ? button->geometry() : QRect();
}

void NamedButtons::setFolderButtonWidth(int width)
{
    if (QWidget* button = gui::findControl(window(), QStringLiteral("Button_1")))
        button->resize(width, button->height());
}

FileGrid::FileGrid(app::Session& session, QWidget* parent) : gui::browse::Browse(parent), m_session(session)
{
    // aRowPosRec() dereferences what it finds under this name, so the entry must exist, with this
    // name and type, before a handler runs.
    addData(QStringLiteral("aRowPosRec"), std::vector<long>{});
    convertWorkbook = [](const std::string& workbook, const std::string& folder,
                         QWidget* owner) -> std::optional<Conversion> {
        const auto result = convert::ui::CONVERTXLS(workbook, core::pathFromUtf8(folder), owner);
        if (!result)
            return std::nullopt;
        return Conversion{result->csvName, result->size, result->date};
    };
    // window() is asked at the time of the call, so a grid moved to another window passes the new
    // one as owner.
    openWorkbook = [this](const std::filesystem::path& path) { convert::ui::OPENXLSFILE(path, window()); };
    openInNotepad = [](const std::filesystem::path& path) { convert::ui::openInNotepad(path); };
    showRunningConversion = [] { convert::ui::raiseRunningConversion(); };
}

ButtonPanel* FileGrid::buttons()
{
    // A panel given through setButtons() wins. The fallback is built on first need and kept, so
    // setButtons(nullptr) later returns to the same object.
    if (m_buttons)
        return m_buttons;
    if (!m_namedButtons)
        m_namedButtons = std::make_unique<NamedButtons>(this);
    return m_namedButtons.get();
}

FileGrid::~FileGrid()
{
    // The source and the handlers end with this object, before the grid underneath.
    onChange = nullptr;
    onDrawRow = nullptr;
    onDrawCursorRow = nullptr;
    toolTipText = nullptr;
    // m_source is a member and is destroyed before the Browse base, which must not be left holding
    // a pointer to it.
    setDataSource(nullptr);
    // The session's pointer is cleared only while it still names this grid; a grid that has taken
    // its place stays registered.
    if (m_session.OBRW1 == this)
        m_session.OBRW1 = nullptr;
}

std::vector<long>& FileGrid::aRowPosRec() { return *data<std::vector<long>>(QStringLiteral("aRowPosRec")); }

void FileGrid::CHANGETABLE(gui::browse::Browse* grid) { ON_DRAWSELE(grid); }

void FileGrid::ON_DRAWSELE(gui::browse::Browse* grid)
{
    gui::browse::Browse& g = grid ? *grid : static_cast<gui::browse::Browse&>(*this);
    const int csvColumn = g.findColumn(QStringLiteral("FILE2"));
    // findColumn() gives 0 for a column the grid lacks, and a grid without "FILE2" is treated as a
    // row without CSV.
    bool noCsv = csvColumn == 0 || trimmedText(g.column(csvColumn).value()).isEmpty();
    ButtonPanel* panel = buttons();
    if (!panel->hasActionButtons())
        return;
    // Off the marker column the answer is forced to "view". For a row without CSV, the cell on
    // "LCONV" enables convert and disables view; on "FILE1" it is the other way round.
    if (g.currentColumn() != g.findColumn(QStringLiteral("LCONV")))
        noCsv = false;
    panel->setConvertEnabled(noCsv);
    panel->setViewEnabled(!noCsv);
    // The buttons repaint from the event loop; nothing is pumped from here, which may run inside a paint.
}

void FileGrid::ON_DRAWLINE(gui::browse::Browse& grid)
{
    if (!grid.isPainted())
        return;
    std::vector<long>& map = aRowPosRec();
    const int row = grid.paintingRow();
    // Rows count from 1 and entries from 0, so row 3 goes to entry 2. The map starts empty, and a
    // row beyond its size is ignored. The source must stand on the row being painted, as its
    // record number is taken as it is.
    if (row >= 1 && row <= static_cast<int>(map.size()))
        map[static_cast<std::size_t>(row - 1)] = grid.dataSource()->recordNumber();
}

QString FileGrid::ON_TOOLTIP(gui::browse::Browse& grid, int column, int row)
{
    QString text;
    long record = 0;
    gui::browse::DataSource* source = grid.dataSource();
    if (!source)
        return text;
    // The texts below are read by moving the source to the hovered record, so the current record
    // is kept here and restored before the text is returned.
    const long remembered = source->recordNumber();
    std::vector<long>& map = aRowPosRec();
    const bool inMap = row > 0 && row <= static_cast<int>(map.size());
    const int workbookColumn = grid.columnNumber(QStringLiteral("FILE1"));
    const int markerColumn = grid.columnNumber(QStringLiteral("LCONV"));
    const int csvColumn = grid.columnNumber(QStringLiteral("FILE2"));
    // Only these three columns have tooltips; for the others the record stays 0 unless the row is
    // the cursor row, and no text is chosen further down.
    if (inMap && (column == workbookColumn || column == markerColumn || column == csvColumn))
        record = map[static_cast<std::size_t>(row - 1)];
    // The cursor row is never painted through the line event, so its entry can be 0 or name the record
    // that stood there before the screen scrolled; the cursor row always shows the current record.
    if (inMap && row == grid.cursorRow() && remembered > 0) {
        map[static_cast<std::size_t>(row - 1)] = remembered;
        record = remembered;
    }
    if (record <= 0 || !source->goTo(record))
        return text;
    const QString workbook = trimmedText(grid.column(workbookColumn).value());
    const QString csv = trimmedText(grid.column(csvColumn).value());
    const gui::browse::Value marker = grid.column(markerColumn).value();
    // The order of the branches matters: the "changed after conversion" text must be tried before
    // the plain CSV text, which would otherwise take every row with a CSV. csvOutOfDate() looks at
    // the source's current record, so it relies on the goTo() above.
    if (column == workbookColumn)
        text = QStringLiteral("Открыть ") + workbook;
    else if (column == csvColumn && !csv.isEmpty() && csvOutOfDate())
        text = QStringLiteral("Книга изменена после конвертирования");
    else if (column == csvColumn)
        text = csv.isEmpty() ? QString() : QStringLiteral("Открыть ") + csv;
    else if (column == markerColumn)
        text = markerSaysNotConverted(marker) ? QStringLiteral("Конвертировать ") + workbook : QString();
    source->goTo(remembered);
    return text;
}

void FileGrid::FieldEditFile()
{
    const int workbookColumn = nColumn(QStringLiteral("FILE1"));
    const int csvColumn = nColumn(QStringLiteral("FILE2"));
    std::filesystem::path name = m_source.workbookFile();
    const QString csv = trimmedText(column(csvColumn).value());
    // The workbook is the default. The CSV replaces it only when the row has one and the cell is
    // not in the name column.
    if (!csv.isEmpty() && nCell() != workbookColumn) {
        const std::filesystem::path real = m_source.csvFile();
        // The recorded disk name goes first; the column's text serves only when none is recorded.
        name = real.empty() ? core::pathFromUtf8(csv.toStdString()) : real;
    }
    VIEW_FILE(name);
}

void FileGrid::FieldImageEdit()
{
    const int current = nCell();
    const int csvColumn = nColumn(QStringLiteral("FILE2"));
    const QString csv = trimmedText(column(csvColumn).value());
    // From the name column even a row that has a CSV goes on to conversion; from any other cell
    // its CSV is shown instead.
    if (!csv.isEmpty() && current != nColumn(QStringLiteral("FILE1"))) {
        const std::filesystem::path real = m_source.csvFile();
        VIEW_FILE(real.empty() ? core::pathFromUtf8(csv.toStdString()) : real);
        return;
    }
    // One conversion at a time: its window runs a nested event loop in which the grid stays live (other
    // rows' CSVs can still be viewed); asking for another only brings that window to the front.
    if (m_converting) {
        if (showRunningConversion)
            showRunningConversion();
        return;
    }
    // Record 0 means there is no current row, as in an empty table, and so nothing to lock or
    // convert.
    if (m_source.recordNumber() == 0)
        return;
    // The lock comes before the conversion, so a row held elsewhere is refused at once and not
    // after the work is done.
    if (!m_source.lockRecord()) {
        gui::infoBox(QStringLiteral("Запись заблокирована!"));
        return;
    }
    // Record, generation and file name are taken before the nested event loop starts, because the
    // cursor and even the table can change while it runs.
    const long record = m_source.recordNumber();
    const unsigned generation = m_generation;
    const std::filesystem::path workbookFile = m_source.workbookFile();
    std::optional<Conversion> result;
    m_converting = true;
    try {
        if (convertWorkbook)
            result = convertWorkbook(core::utf8Of(workbookFile), m_session.CPUBFINDDIR, window());
    } catch (...) {
        // If the flag stayed set after an exception, each later request would only try to raise a
        // conversion window and never convert.
        m_converting = false;
        throw;
    }
    m_converting = false;
    // The catalogue was rebuilt meanwhile: the record number names another table's row now.
    if (generation != m_generation)
        return;
    // The cursor may have moved while the conversion window was open; the result belongs to its own row.
    if (m_source.recordNumber() != record)
        GoToRec(record);
    // The cell is restored as well as the row, since GoRight() below moves on from it.
    if (nCell() != current)
        setNCell(current);
    // An empty result is stored too: it sets the row's marker field to false.
    storeConversion(result);
    // The commit comes before the unlock, so the new values are written out while the record is
    // still held.
    m_source.commit();
    m_source.unlockRecord();
    // A new CSV name, size or date may have moved the row in the controlling order.
    Refresh(false);
    DrawSelect();
    if (result) {
        // The button states depend on the current cell, so they are set again only after this
        // move.
        GoRight();
        CHANGETABLE();
    }
}

void FileGrid::storeConversion(const std::optional<Conversion>& result)
{
    // Without a result the name, size and date fields keep their values and only the marker
    // changes. A row whose repeated conversion failed thus still names its earlier CSV.
    if (result) {
        const gui::browse::Value name = QString::fromStdString(result->csvName);
        // A negative size is stored as 0. The cast is needed because numbers travel in a Value as
        // double.
        const gui::browse::Value size = static_cast<double>(std::max<std::int64_t>(0, result->size));
        const gui::browse::Value date = result->date;
        for (const auto& [columnName, value] : {std::pair{QStringLiteral("FILE2"), name},
                                                std::pair{QStringLiteral("SIZE2"), size},
                                                std::pair{QStringLiteral("DATE2"), date}}) {
            const int index = findColumn(columnName);
            // A column that is missing or has no setter is skipped without notice; the twin's real
            // name and the marker are stored regardless.
            if (index != 0 && column(index).setter)
                column(index).setter(value);
        }
        m_source.setCsvFile(core::pathFromUtf8(result->csvName));
    }
    // The marker's accessor yields image numbers and stores nothing: the flag goes into the table itself.
    const int marker = findColumn(QStringLiteral("LCONV"));
    m_source.setField(marker != 0 ? column(marker).name.toStdString() : std::string("LCONV"), result.has_value());
}

bool FileGrid::csvOutOfDate()
{
    const std::filesystem::path csv = m_source.csvFile();
    const std::filesystem::path workbook = m_source.workbookFile();
    // With either name missing there is nothing to compare, and the row counts as up to date.
    if (csv.empty() || workbook.empty())
        return false;
    const std::filesystem::path folder = core::pathFromUtf8(m_session.CPUBFINDDIR);
    std::error_code a;
    std::error_code b;
    // The error_code overloads keep a missing file from throwing.
    const auto workbookTime = std::filesystem::last_write_time(folder / workbook, a);
    const auto csvTime = std::filesystem::last_write_time(folder / csv, b);
    // Both times must be readable and the workbook strictly newer: 12:05 against a CSV of 12:00 is
    // out of date, equal times are not. A CSV deleted from disk gives false, so convertAll(true)
    // passes over a row that still names it.
    return !a && !b && workbookTime > csvTime;
}

void FileGrid::convertAll(bool onlyWithoutCsv)
{
    if (m_converting) {
        if (showRunningConversion)
            showRunningConversion();
        return;
    }
    // The records to convert, in the grid's order, taken before anything changes.
    const long remembered = m_source.recordNumber();
    // Storing a result can move a row in the current order, so walking the table while converting
    // could skip or repeat records. Record numbers collected beforehand do not shift.
    std::vector<std::pair<long, std::string>> todo;
    m_source.goTop();
    for (long rows = m_source.rowCount(); rows > 0; --rows) {
        const long record = m_source.recordNumber();
        if (record <= 0)
            break;
        // A row counts as having no CSV only when both the recorded disk name and the "FILE2"
        // field are empty.
        const bool noCsv = m_source.csvFile().empty() && trimmedText(m_source.field("FILE2")).isEmpty();
        if (!onlyWithoutCsv || noCsv || csvOutOfDate())
            todo.emplace_back(record, core::utf8Of(m_source.workbookFile()));
        // The row count bounds the walk, and a skip that did not move by one row ends it early.
        if (m_source.skip(1) != 1)
            break;
    }
    if (remembered > 0)
        m_source.goTo(remembered);
    if (todo.empty()) {
        gui::infoBox(QStringLiteral("Нет книг для конвертирования."));
        return;
    }
    std::vector<std::string> names;
    names.reserve(todo.size());
    for (const auto& [record, name] : todo)
        names.push_back(name);
    const unsigned generation = m_generation;
    std::size_t done = 0;
    m_converting = true;
    try {
        convert::ui::CONVERTBATCH(
            names, core::pathFromUtf8(m_session.CPUBFINDDIR), window(), [&](const convert::ui::BatchItem& item) {
                const long record = todo[done++].first;
                // A rebuilt catalogue's record numbers name other rows.
                if (generation != m_generation || !m_source.goTo(record) || !m_source.lockRecord())
                    return;
                std::optional<Conversion> result;
                // An item without a result leaves this empty, and storeConversion() then marks the
                // row as not converted.
                if (item.outcome.result)
                    result =
                        Conversion{item.outcome.result->csvName, item.outcome.result->size, item.outcome.result->date};
                storeConversion(result);
                m_source.commit();
                m_source.unlockRecord();
                // Refreshing here shows each row's outcome while the batch is still running.
                Refresh(false);
            });
    } catch (...) {
        m_converting = false;
        throw;
    }
    m_converting = false;
    // After a rebuild the remembered record may name another row, so the cursor is left where the
    // rebuild put it.
    if (generation != m_generation)
        return;
    if (remembered > 0)
        GoToRec(remembered);
    Refresh(false);
    DrawSelect();
    CHANGETABLE();
}

void FileGrid::showConversionReport()
{
    const std::filesystem::path workbook = m_source.workbookFile();
    // Reports are looked up by the workbook's full path. With no current workbook the lookup is
    // skipped and the message below appears with an empty name.
    const std::optional<convert::CheckReportInput> report =
        workbook.empty() ? std::nullopt : convert::lastReport(core::pathFromUtf8(m_session.CPUBFINDDIR) / workbook);
    if (!report) {
        gui::infoBox(QStringLiteral("Книга ") + QString::fromStdString(core::utf8Of(workbook)) +
                         QStringLiteral(" в этом сеансе не конвертировалась: протокола нет."),
                     QStringLiteral("Протокол конвертирования"));
        return;
    }
    gui::infoBox(QString::fromStdString(core::text::semicolonsToLineBreaks(convert::checkReport(*report))),
                 QStringLiteral("Протокол конвертирования"));
}

void FileGrid::VIEW_FILE(const std::filesystem::path& name)
{
    // An empty name joined to the folder would give the folder itself, which would then go to the
    // viewer.
    if (name.empty())
        return;
    const std::filesystem::path path = core::pathFromUtf8(m_session.CPUBFINDDIR) / name;
    if (endsWithCsv(path)) {
        // Notepad's failures are not reported: the user sees that nothing opened.
        if (openInNotepad)
            openInNotepad(path);
        return;
    }
    if (openWorkbook)
        openWorkbook(path);
}

void FileGrid::TBLFOCUS() { setFocus(Qt::OtherFocusReason); }

void FileGrid::pressFromButton()
{
    // The event must come from the heap: postEvent() takes ownership and deletes it after
    // delivery. Delivery waits for the event loop, so the focus is requested first.
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    setFocus(Qt::OtherFocusReason);
}

void FileGrid::catalogueRebuilt()
{
    fitRowNumbers(*this);
    Reset();
    Refresh(true);
    setNCell(2);
}

void FileGrid::resetHook()
{
    // A conversion compares this with the value it took at its start, and a difference makes it
    // discard its outcome.
    ++m_generation;
    // The entries are record numbers of the table before the reset. Zero means unknown, so a row
    // has no tooltip until it is painted again, except the cursor row, which uses the current
    // record.
    std::fill(aRowPosRec().begin(), aRowPosRec().end(), 0L);
    const int sortColumn = nColOrder();
    // With no sort column, or one without an order of its own, the source keeps the order and
    // position it has. An unset direction counts as ascending.
    if (sortColumn >= 1 && sortColumn <= columnCount() && column(sortColumn).order > 0) {
        m_source.setOrder(column(sortColumn).order, column(sortColumn).descending.value_or(false));
        m_source.goTop();
    }
}

}  // namespace table
