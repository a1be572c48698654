// SPDX-License-Identifier: MIT
// A main window stand-in with the file grid over a real catalogue of a temporary folder.
#pragma once

#include "../gui/browse/qt_app.h"

#include "app/session.h"
#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "gui/recording_presenter.h"
#include "table/table.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace test {

namespace fs = std::filesystem;

// Fills the file with `size` bytes of 'x', replacing what it held, so only its name and length
// mean anything. The parent folder must exist: a failed open goes unreported.
inline void writeFile(const fs::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// One call the grid made through its hooks; the defaulted equality lets a test compare whole
// entries of `opened`.
struct Opened {
    std::string what;  // "workbook", "notepad" or "convert"
    std::string name;  // the file name as given (without folder for "convert")
    bool operator==(const Opened&) const = default;
};

// SetUp makes the empty folder `work`; a test puts its files there, then calls open(), and only
// after that show(), field() or goToWorkbook(), which dereference `window` or `grid`. The hooks
// open() installs record requests in `opened` instead of starting programs.
class FileGridTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::application();
        ASSERT_TRUE(folder.isValid());
        work = fs::path(folder.path().toStdString()) / "work";
        fs::create_directories(work);
    }

    void TearDown() override
    {
        // The window goes first, while the tables are still open and the members declared after
        // it, such as `panel`, still exist. Its child widgets die with it, so `grid` and the
        // button pointers dangle from here on.
        window.reset();
        core::dbf::workAreas().closeAll();
    }

    // Builds and opens the catalogue of `work`, then the window with its grid and buttons.
    void open()
    {
        // Beside `work`, not in it, so the catalogue's own table is not among the files of the
        // folder it lists.
        const fs::path tablePath = fs::path(folder.path().toStdString()) / "tabvert.dbf";
        catalogue::MYCREATEDBFDIR(tablePath, work);
        catalogue::MYUSEDBFINDEX(tablePath);
        session.CPUBFINDDIR = work.string();
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("Forma_1"));
        window->resize(1100, 720);
        folderButton = new QPushButton(window.get());
        folderButton->setObjectName(QStringLiteral("Button_1"));
        // x is 673, so the button ends at 713 and at y 136, just above the 146 passed to the grid.
        folderButton->setGeometry(20 + 700 - 45 - 2, 110, 40, 26);
        panel.folder = folderButton;
        QFont font(QStringLiteral("Tahona"), 12);
        grid = table::MYTABLEXLS2CVS(session, window.get(), 146, 20, 700, 500, {240, 240, 240}, font, &panel);
        convertButton = new QPushButton(window.get());
        convertButton->setObjectName(QStringLiteral("Button_Conv"));
        convertButton->setGeometry(1000, 146, 80, 80);
        viewButton = new QPushButton(window.get());
        viewButton->setObjectName(QStringLiteral("Button_View"));
        viewButton->setGeometry(1000, 241, 80, 80);
        panel.convert = convertButton;
        panel.view = viewButton;
        QObject::connect(convertButton, &QPushButton::clicked, grid, [this] { grid->pressFromButton(); });
        QObject::connect(viewButton, &QPushButton::clicked, grid, [this] { grid->pressFromButton(); });
        grid->openWorkbook = [this](const fs::path& path) { opened.push_back({"workbook", relative(path)}); };
        grid->openInNotepad = [this](const fs::path& path) { opened.push_back({"notepad", relative(path)}); };
        grid->convertWorkbook = [this](const std::string& workbook, const std::string& where, QWidget*) {
            opened.push_back({"convert", workbook});
            EXPECT_EQ(where, work.string());
            // Runs after the request is recorded and before the result is returned, so a test can
            // act in the middle of a conversion.
            if (duringConversion)
                duringConversion();
            return conversion;
        };
        table::TBLFOCUS(session);
        table::CHANGETABLE(session);
    }

    // The path relative to the working folder, or the whole path when it lies elsewhere.
    std::string relative(const fs::path& path) const
    {
        // Only direct children are shortened: a.xls in `work` gives "a.xls", but sub/a.xls gives
        // its whole path.
        return path.parent_path() == work ? path.filename().string() : path.string();
    }

    void show()
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        grid->setFocus();
        QCoreApplication::processEvents();
    }

    QString field(const char* name) { return gui::browse::displayText(grid->source().field(name)).trimmed(); }

    // Moves the cursor to the row whose workbook is `name`.
    void goToWorkbook(const QString& name)
    {
        grid->goTop();
        // The row count bounds the search, so an absent name ends in the assertion below. That
        // assertion returns from this helper only; the calling test continues.
        for (long i = 0; i < grid->source().rowCount() && field("FILE1") != name; ++i)
            grid->goDown();
        ASSERT_EQ(field("FILE1"), name);
    }

    QPoint cellCentre(int column) const { return grid->cellRect(grid->cursorRow(), column).center(); }

    // Declared first, so destroyed last, when it deletes the folder from disk.
    QTemporaryDir folder;
    fs::path work;
    app::Session session;
    std::unique_ptr<QWidget> window;
    QPushButton* folderButton = nullptr;
    QPushButton* convertButton = nullptr;
    QPushButton* viewButton = nullptr;
    table::WidgetButtons panel;
    table::FileGrid* grid = nullptr;
    std::vector<Opened> opened;
    // What the conversion hook returns; empty unless a test sets it.
    std::optional<table::Conversion> conversion;
    std::function<void()> duringConversion;
    gui::RecordingPresenter boxes;
};

}  // namespace test
