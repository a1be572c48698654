// SPDX-License-Identifier: MIT
// The file grid over the catalogue: its handlers (button states, tooltips, the view and convert actions).
#pragma once

#include "core/text/date.h"
#include "gui/browse/browse.h"
#include "table/catalogue_source.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {
struct Session;
}

namespace table {

// The buttons of the grid's window that the grid drives. The main window implements it; the grid never
// includes the window's own headers.
class ButtonPanel {
public:
    virtual ~ButtonPanel() = default;
    // False while the window is still being built and "Button_Conv" does not exist yet.
    virtual bool hasActionButtons() const = 0;
    virtual void setConvertEnabled(bool enabled) = 0;  // "Button_Conv"
    virtual void setViewEnabled(bool enabled) = 0;     // "Button_View"
    // "Button_1", the folder button, which the grid widens to its own right edge.
    virtual QRect folderButtonGeometry() const = 0;
    virtual void setFolderButtonWidth(int width) = 0;
};

// A ButtonPanel over plain widgets; a pointer left empty is a button that does not exist (yet).
class WidgetButtons : public ButtonPanel {
public:
    QPointer<QWidget> convert;
    QPointer<QWidget> view;
    QPointer<QWidget> folder;

    bool hasActionButtons() const override { return convert != nullptr; }
    void setConvertEnabled(bool enabled) override;
    void setViewEnabled(bool enabled) override;
    QRect folderButtonGeometry() const override;
    void setFolderButtonWidth(int width) override;
};

// A ButtonPanel that finds the buttons by name ("Button_Conv", "Button_View", "Button_1", case ignored) in
// the window of `anchor` at each use, so buttons made after the grid are found once they exist.
class NamedButtons : public ButtonPanel {
public:
    explicit NamedButtons(QWidget* anchor) : m_anchor(anchor) {}

    bool hasActionButtons() const override;
    void setConvertEnabled(bool enabled) override;
    void setViewEnabled(bool enabled) override;
    QRect folderButtonGeometry() const override;
    void setFolderButtonWidth(int width) override;

private:
    QWidget* window() const { return m_anchor ? m_anchor->window() : nullptr; }
    QPointer<QWidget> m_anchor;
};

// What a conversion produced: the CSV's name without folder (UTF-8), its size and its date.
struct Conversion {
    std::string csvName;
    std::int64_t size = 0;
    core::text::Date date;
};

// The grid "oBrw1" of the main window, over the catalogue open under "DBMAIN". Built by MYTABLEXLS2CVS.
// (No Q_OBJECT: it adds no signals, and moc cannot parse the C++20 library headers this one needs.)
class FileGrid : public gui::browse::Browse {
public:
    FileGrid(app::Session& session, QWidget* parent = nullptr);
    ~FileGrid() override;

    app::Session& session() { return m_session; }
    CatalogueSource& source() { return m_source; }
    // The buttons to keep in step; not owned. nullptr: those named so in the grid's window.
    void setButtons(ButtonPanel* buttons) { m_buttons = buttons; }
    ButtonPanel* buttons();

    // Entry k - 1 holds the record last painted on visible row k (0: not known).
    std::vector<long>& aRowPosRec();

    // The grid operations under the names the program's handlers use for them.
    void Reset() { reset(); }
    void Refresh(bool full = true) { refresh(full); }
    void DrawSelect() { redrawCursorRow(); }
    void GoRight() { goRight(); }
    bool GoToRec(long record) { return goToRecord(record); }
    int SetNoHoles(int delta = 2) { return fitBandsToRows(delta); }
    int nCell() const { return currentColumn(); }
    void setNCell(int column) { setCurrentColumn(column); }
    int nRowPos() const { return cursorRow(); }
    int nColOrder() const { return sortColumn(); }
    int nColumn(const QString& name) const { return columnNumber(name); }

    // Where the actions go; the defaults run the conversion window, the sheet viewer and Notepad of the
    // conversion's user interface. Tests put recorders here.
    // Converts `workbook` (its name on disk) of `folder`; nullopt when nothing was produced. May run a nested
    // event loop; the grid stays usable meanwhile.
    std::function<std::optional<Conversion>(const std::string& workbook, const std::string& folder, QWidget* owner)>
        convertWorkbook;
    std::function<void(const std::filesystem::path& workbook)> openWorkbook;  // the sheet viewer
    std::function<void(const std::filesystem::path& csv)> openInNotepad;
    // Brings the running conversion's window to the front: what a second conversion asked for meanwhile does.
    std::function<void()> showRunningConversion;

    // Event handlers, as the grid's events call them.
    // The grid's change event; also run by the main window's init handler and after a conversion.
    void CHANGETABLE(gui::browse::Browse* grid = nullptr);
    // Sets "Button_Conv" and "Button_View" from the current cell: convert only on the marker of a row
    // without CSV, view everywhere else.
    void ON_DRAWSELE(gui::browse::Browse* grid = nullptr);
    // Remembers the record painted on a row (after the first full paint).
    void ON_DRAWLINE(gui::browse::Browse& grid);
    QString ON_TOOLTIP(gui::browse::Browse& grid, int column, int row);
    // The marker's action: converts the row's workbook, or views its CSV when it has one.
    void FieldImageEdit();
    // The other columns' action: the name column opens the workbook, the rest the CSV when there is one.
    void FieldEditFile();
    // Opens `name` (without folder) of the working folder: a ".csv" in Notepad, anything else in the viewer.
    void VIEW_FILE(const std::filesystem::path& name);
    void TBLFOCUS();

    // What "Конвертировать" and "Смотреть результат" do: post an Enter to the grid and give it the focus.
    // The Enter is handled from the event loop, by whatever cell is current then.
    void pressFromButton();
    // True while a conversion started from the grid runs (its window is open).
    bool isConverting() const { return m_converting; }
    // The context menu's batch: converts every workbook of the catalogue, or only those without a CSV or
    // whose CSV is older than the workbook, one after another in one conversion window; each row's marker,
    // CSV name, size and date update as its file ends.
    void convertAll(bool onlyWithoutCsv);
    // The context menu's "Протокол конвертирования": the check report of the current row's last conversion.
    void showConversionReport();
    // True when the current record's workbook was modified after its CSV was written.
    bool csvOutOfDate();

    // After the catalogue was rebuilt and reopened: Reset, Refresh and the name column current.
    void catalogueRebuilt();

protected:
    // A reopened catalogue comes back in its first order ascending: give it the grid's sort column and
    // direction again, so that the header's arrow tells the truth, and start from its first row.
    void resetHook() override;

private:
    // Writes a conversion's outcome into the current record (it is locked by the caller).
    void storeConversion(const std::optional<Conversion>& result);

    app::Session& m_session;
    CatalogueSource m_source;
    ButtonPanel* m_buttons = nullptr;
    std::unique_ptr<NamedButtons> m_namedButtons;
    bool m_converting = false;
    unsigned m_generation = 0;  // counts rebuilds: a conversion outliving one must not write
};

}  // namespace table
