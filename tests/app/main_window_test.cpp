// SPDX-License-Identifier: MIT
// Forma_1 on a pinned 1920 x 1080 screen: controls, geometry, fonts and colours, the buttons' actions, the
// init handler, the folder choice with a real catalogue, and closing.
#include "app/ui/main_window.h"

#include "app/ui/file_grid_wiring.h"

#include "app/settings.h"
#include "core/dbf/work_areas.h"
#include "core/util/file_io.h"
#include "catalogue/catalogue.h"
#include "gui/fonts.h"
#include "gui/icon_button.h"
#include "gui/named_access.h"
#include "gui/recording_presenter.h"
#include "metrics/ui/screen_metrics.h"
#include "table/table.h"
#include "tests/gui/offscreen_screen.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Drives the real main window on an offscreen screen pinned by main, with a temporary folder
// behind the session. The early tests compare sizes, places, fonts and pixels with figures worked
// out from the layout; the later ones click buttons and look at the session, the grid, the
// settings file and the recorded message boxes. A grid comes in by one of two ways, a factory
// passed to the constructor or installGrid afterwards. Clicks that post events need processEvents
// before their effect can be checked.
const app::BuildTexts kBuild{"runtime 1", "compiler 2", "Qt 6.4.2 (64-bit)"};
// At the pinned 96 dpi this is 12 * 96 / 72 = 16 pixels, the size the font checks expect.
constexpr int kFontPoints = 12;

// A grid stand-in that takes the focus and records the keys it is sent.
class KeyGrid : public QWidget {
public:
    // StrongFocus accepts both Tab and clicks, which the tab order test and the focus checks rely
    // on.
    KeyGrid() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<int> keys;

protected:
    // The base class is not called, so the key event stays accepted and does not travel on to the
    // window.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Gives each test its own session, whose working folder, catalogue and settings file all lie in a
// temporary folder. Tests that need another working folder set it before they build the window,
// since the folder box takes its text from the session.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_folder / "work");
        m_session.programFolder = m_folder;
        m_session.CPUBFINDDIR = m_folder.string();
        m_session.tablePath = m_folder / "tabvert.dbf";
        m_session.settingsPath = m_folder / "tabvert.ini";
    }
    void TearDown() override
    {
        // The work areas are shared by the whole process, so a table left open would carry over
        // into the next test. TearDown runs before the fixture's members are destroyed, so the
        // tables close while m_temp still exists.
        core::dbf::workAreas().closeAll();
    }

    QColor pixel(QWidget& window, int x, int y) { return window.grab().toImage().pixelColor(x, y); }

    test_support::TempFolder m_temp;
    // Initialised from m_temp, which therefore has to stay declared above it.
    fs::path m_folder = m_temp.path();
    app::Session m_session;
    // Collects the message boxes as data, so a test can read their title, text and options and
    // nobody has to answer them.
    gui::RecordingPresenter m_boxes;
};

TEST_F(MainWindowTest, WindowSizeFromTextWidthsAndTheScreen)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    auto w = [](const std::string& text) { return metrics::GETTXTWIDTH(text, kFontPoints, "Tahona"); };
    const int V = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The width follows the font, so it is measured again here and not written as a number. With
    // sample widths of 47, 220, 81 and 72 and a 17-pixel scroll bar it would be 47 + 440 + 162 +
    // 144 + 192 + 17 + 1 = 1003.
    const int G = w("0№№0") + 2 * w(std::string(20, 'A')) + 2 * w("999999999") + 2 * w("99999999") + 192 + V + 1;
    EXPECT_EQ(window.outerWidth(), G + 140);
    EXPECT_EQ(window.outerHeight(), 972);  // 90% of 1080: the offscreen screen has no panel
    // The height is 972 - 215 = 757, which puts the grid's lower edge at 146 + 757 = 903, 69
    // pixels above the outer height.
    EXPECT_EQ(window.gridRect(), QRect(20, 146, G, 972 - 215));
    // The client area is the outer size less the frame, known before the window is shown (offscreen: 2 pixels
    // on each side).
    EXPECT_EQ(window.size(), QSize(G + 140 - 4, 972 - 4));
    EXPECT_EQ(window.scale(), 1.0);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.objectName(), QStringLiteral("Forma_1"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tabvert / Version 0.2"));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowIcon().isNull());
    // Both sides are resolved to the family in use, so the comparison does not depend on the named
    // face being installed.
    EXPECT_EQ(gui::resolvedFamily(window.font()), gui::resolvedFamily(gui::fontByFace(QStringLiteral("Tahona"), 12)));
    EXPECT_EQ(window.font().pixelSize(), 16);
}

TEST_F(MainWindowTest, ControlsInOrderAtTheirPlaces)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    const int CW = window.width();
    const int CH = window.height();
    const QRect grid = window.gridRect();
    const int G = grid.width();
    struct Expected {
        const char* name;
        QRect geometry;
    };
    // The rows stand in the order in which the window creates its controls; the order check below
    // reads them that way. The grid's place is missing here because it is added to the expected
    // list separately.
    const Expected controls[] = {
        {"Label_0", {0, 0, CW, 100}},
        {"Image_1", {20, 2, 96, 96}},
        {"Label_1", {121, 0, CW - 121, 33}},
        {"Label_2", {121, 28, CW - 121, 43}},
        {"Label_3", {121, 71, CW - 121, 28}},
        {"TextBox_1", {20, 110, G - 52, 26}},
        {"Button_1", {G - 27, 110, 40, 26}},
        {"Button_Conv", {CW - 96, 146, 80, 80}},
        {"Button_View", {CW - 96, 241, 80, 80}},
        {"Button_Help", {CW - 96, CH - 222, 80, 80}},
        {"Button_Exit", {CW - 96, CH - 122, 80, 80}},
        {"Label_Copyright", {0, CH - 22, CW, 22}},
    };
    QStringList order;
    // children() lists the objects in the order they were added to the window. Objects that are
    // not widgets, and widgets without a name, are passed over.
    for (QObject* child : window.children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->objectName().isEmpty())
            order << widget->objectName();
    QStringList expectedOrder;
    for (const Expected& c : controls) {
        // The name is looked up in lower case on purpose: the lookup must find a control whatever
        // the case of its name.
        QWidget* control = gui::findControl(&window, QString::fromLatin1(c.name).toLower());
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->geometry(), c.geometry) << c.name;
        expectedOrder << QString::fromLatin1(c.name);
        // The seventh name is Button_1, and the grid's place is created right after it, before the
        // four picture buttons. Adding the name makes the size 8, so this happens once.
        if (expectedOrder.size() == 7)
            expectedOrder << QStringLiteral("Grid_Placeholder");
    }
    EXPECT_EQ(order, expectedOrder);
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Grid_Placeholder"))->geometry(), grid);
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height, hence the
    // + 1.
    EXPECT_EQ(grid.bottom() + 1, window.outerHeight() - 69);
}

TEST_F(MainWindowTest, TextsFontsAndFocus)
{
    m_session.CPUBFINDDIR = "/home/user/Платежи";
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    auto label = [&](const char* name) {
        return qobject_cast<QLabel*>(gui::findControl(&window, QString::fromLatin1(name)));
    };
    EXPECT_EQ(label("Label_0")->text(), QString());
    EXPECT_EQ(label("Label_1")->text(), QStringLiteral("Qt 6.4.2 (64-bit)"));
    EXPECT_EQ(label("Label_2")->text(), QStringLiteral("Конвертация файлов XLS в CSV через OLE Excel"));
    EXPECT_EQ(label("Label_3")->text(), QString());
    EXPECT_EQ(label("Label_Copyright")->text(), QString::fromUtf8(app::kAuthorshipNotice));
    EXPECT_EQ(window.folderBox()->text(), QStringLiteral("/home/user/Платежи"));
    EXPECT_TRUE(window.folderBox()->isReadOnly());

    struct FontCase {
        const char* name;
        const char* face;
        int pixels;
        bool bold;
    };
    // The sizes are pixels rounded from points: the title's 22 points make 22 * 96 / 72 = 29.33,
    // so 29.
    const FontCase fonts[] = {{"Label_0", "Tahona", 16, true},          {"Label_1", "Times New Roman", 16, true},
                              {"Label_2", "Comic Sans MS", 29, true},   {"Label_3", "Tahona", 13, true},
                              {"Label_Copyright", "Tahona", 13, true},  {"TextBox_1", "Tahona", 16, false}};
    for (const FontCase& f : fonts) {
        const QFont font = gui::findControl(&window, QString::fromLatin1(f.name))->font();
        // family() returns the face that was asked for, not the one found for it, so this holds on
        // a machine without these fonts.
        EXPECT_EQ(font.family(), QString::fromLatin1(f.face)) << f.name;
        EXPECT_EQ(font.pixelSize(), f.pixels) << f.name;
        EXPECT_EQ(font.bold(), f.bold) << f.name;
    }
    for (const char* name : {"Label_0", "Label_1", "Label_2", "Label_3", "Label_Copyright"})
        EXPECT_EQ(label(name)->alignment(), Qt::AlignCenter) << name;

    EXPECT_NE(window.folderBox()->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(window.folderButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(window.folderButton()->autoDefault());
    EXPECT_FALSE(window.folderButton()->icon().isNull());
    EXPECT_TRUE(window.folderButton()->text().isEmpty());
    const std::pair<gui::IconButton*, QString> tips[] = {
        {window.convertButton(), QStringLiteral("Конвертировать")},
        {window.viewButton(), QStringLiteral("Смотреть результат")},
        {window.helpButton(), QStringLiteral("О программе")},
        {window.exitButton(), QStringLiteral("Выход из\nпрограммы")}};
    for (const auto& [button, tip] : tips) {
        EXPECT_EQ(button->toolTip(), tip);
        // The picture buttons refuse the focus, so a click does not take it by itself; where the
        // focus goes afterwards is up to the button's action.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->cursor().shape(), Qt::BitmapCursor);
    }
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Image_1"))->cursor().shape(), Qt::BitmapCursor);
}

// The frame is known before the window is shown, so the first paint has the final layout: nothing moves after.
TEST_F(MainWindowTest, LaidOutOnceBeforeTheFirstPaint)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    // The places are noted before centre() and show(), so that any later layout pass would show up
    // as a difference.
    const QSize client = window.size();
    const QRect footer = gui::findControl(&window, QStringLiteral("Label_Copyright"))->geometry();
    const QRect exit = window.exitButton()->geometry();
    window.centre();
    window.show();
    QElapsedTimer clock;
    clock.start();
    // Runs the loop for 300 ms, not just once, because a window system may deliver its size and
    // frame events some time after show(). Each call handles events for at most 20 ms, so the
    // clock is looked at regularly.
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window.size(), client);
    EXPECT_EQ(window.frameGeometry().size(), QSize(window.outerWidth(), window.outerHeight()));
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Label_Copyright"))->geometry(), footer);
    EXPECT_EQ(window.exitButton()->geometry(), exit);
}

TEST_F(MainWindowTest, ColoursAtAFewPixels)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    window.show();
    // One picture serves all the probes below, so they all describe the same paint.
    const QImage image = window.grab().toImage();
    const int CW = window.width();
    const int CH = window.height();
    auto rgb = [&](int x, int y) { return image.pixelColor(x, y).rgb(); };
    EXPECT_EQ(rgb(5, 130), QColor(195, 224, 133).rgb());      // window background left of the folder box
    EXPECT_EQ(rgb(5, 50), QColor(0, 145, 0).rgb());           // the header band left of the logo
    EXPECT_EQ(rgb(CW - 3, 50), QColor(0, 145, 0).rgb());      // and at its right end
    EXPECT_EQ(rgb(2, CH - 2), QColor(0, 145, 0).rgb());       // the footer
    // No grid is given to this window, so the placeholder's grey shows here.
    EXPECT_EQ(rgb(30, 200), QColor(240, 240, 240).rgb());     // the grid's place
    // Each probe lies 3 pixels inside its button: CW - 96 + 3 across, and 146 + 3 = 149 down for
    // the first.
    EXPECT_EQ(rgb(CW - 93, 149), QColor(239, 71, 38).rgb());  // the four faces, near their top-left corners
    EXPECT_EQ(rgb(CW - 93, 244), QColor(34, 116, 71).rgb());
    EXPECT_EQ(rgb(CW - 93, CH - 219), QColor(231, 178, 30).rgb());
    EXPECT_EQ(rgb(CW - 93, CH - 119), QColor(189, 30, 73).rgb());
    // The buttons end at CW - 96 + 80 = CW - 16, so this point lies in the margin beside them.
    EXPECT_EQ(rgb(CW - 5, 200), QColor(195, 224, 133).rgb());  // right of the button column

    // Text is checked by counting pixels near its colour, because smoothed edges and the font in
    // use make single pixels unpredictable.
    auto count = [&](QRect area, auto&& predicate) {
        int n = 0;
        // bottom() and right() still belong to the rectangle, so the loops include them.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += predicate(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const QRect title(121, 28, CW - 121, 43);
    EXPECT_GT(count(title, [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() < 40; }), 200)
        << "yellow title text";
    // Only 28 rows are counted although the label is 33 high: the title's label starts at row 28
    // and overlaps the rest.
    const QRect toolkit(121, 0, CW - 121, 28);
    EXPECT_GT(count(toolkit, [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; }), 50)
        << "white toolkit line";
    const QRect logo(20, 2, 96, 96);
    EXPECT_GT(count(logo, [](QColor c) { return c.rgb() == QColor(255, 255, 255).rgb(); }), 500) << "logo sheet";
    // The area starts 2 pixels inside the folder box to miss its border. It has 40 * 22 = 880
    // pixels, and asking for just over 400 white ones leaves room for the path's letters.
    const QRect box(22, 112, 40, 22);
    EXPECT_GT(count(box, [](QColor c) { return c.rgb() == QColor(255, 255, 255).rgb(); }), 400) << "white folder box";
}

TEST_F(MainWindowTest, InitHandlerFillsTheInfoLineAndFocusesTheGrid)
{
    KeyGrid* grid = nullptr;
    // The factory runs inside the window's constructor, so grid is already set on the next line.
    // The checks in it can only see the controls created up to that moment.
    app::ui::MainWindow window(m_session, kBuild, kFontPoints,
                               [&](app::ui::MainWindow& w, const QRect& rect, const QColor&) {
                                   grid = new KeyGrid;
                                   // The parent owns the grid from here on, so the test never
                                   // deletes it.
                                   grid->setParent(&w);
                                   grid->setGeometry(rect);
                                   EXPECT_EQ(gui::findControl(&w, QStringLiteral("Button_Conv")), nullptr)
                                       << "the grid comes before the buttons";
                                   // The folder button is in place for the grid to line up with.
                                   EXPECT_EQ(w.folderButton()->geometry(), QRect(rect.width() - 27, 110, 40, 26));
                                   return grid;
                               });
    int changes = 0;
    app::ui::MainWindow::GridActions actions;
    actions.changeTable = [&] { ++changes; };
    // The actions have to be in place before activate(), whose init handler calls changeTable
    // once.
    window.setGridActions(actions);
    // The button starts at G - 27 and the grid's right edge is at G + 20, so it takes 47 pixels to
    // make them flush.
    EXPECT_EQ(window.folderButton()->width(), 47);
    EXPECT_EQ(grid->geometry(), window.gridRect());
    window.activate();
    QApplication::processEvents();
    // The line stays empty until the window is activated; filling it is the init handler's work.
    const QString info = window.infoLine()->text();
    EXPECT_TRUE(info.startsWith(QStringLiteral("Версия:  "))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral(")   Путь к Excel:  "))) << info.toStdString();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QApplication::focusWidget(), grid);
    window.close();
}

TEST_F(MainWindowTest, InstalledGridTakesThePlaceAndWidensTheFolderButton)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    // Created without a parent; installGrid makes the window its parent and so its owner.
    auto* grid = new KeyGrid;
    window.installGrid(grid);
    EXPECT_EQ(grid->parentWidget(), &window);
    EXPECT_EQ(grid->geometry(), window.gridRect());
    EXPECT_EQ(window.grid(), grid);
    EXPECT_EQ(window.folderButton()->width(), 47);
    EXPECT_EQ(window.folderButton()->geometry().right(), grid->geometry().right());
    // isVisibleTo asks whether the placeholder would show once the window does. isVisible would be
    // false for every control here, since the window has not been shown.
    EXPECT_FALSE(gui::findControl(&window, QStringLiteral("Grid_Placeholder"))->isVisibleTo(&window));
    // Tab goes from the folder box to the folder button, then to the grid.
    auto nextTabStop = [](QWidget* from) {
        // The focus chain is a ring of all widgets, including those Tab skips. The loop steps over
        // these and stops at its starting point if there is no other tab stop.
        QWidget* next = from->nextInFocusChain();
        while (next != from && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    EXPECT_EQ(nextTabStop(window.folderBox()), window.folderButton());
    EXPECT_EQ(nextTabStop(window.folderButton()), grid);
}

TEST_F(MainWindowTest, ConvertAndViewPostEnterToTheGridAndFocusIt)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    auto* grid = new KeyGrid;
    window.installGrid(grid);
    window.activate();
    // The focus starts in the folder box, so finding it in the grid later proves that the click
    // moved it.
    window.folderBox()->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(window.convertButton(), Qt::LeftButton);
    EXPECT_TRUE(grid->keys.empty()) << "posted, not sent";
    // The click itself is delivered at once, but the Enter it posts waits in the queue until this
    // call.
    QApplication::processEvents();
    EXPECT_EQ(grid->keys, std::vector<int>{Qt::Key_Return});
    EXPECT_EQ(QApplication::focusWidget(), grid);
    QTest::mouseClick(window.viewButton(), Qt::LeftButton);
    QApplication::processEvents();
    // The keys add up over both clicks: one Enter from each button.
    EXPECT_EQ(grid->keys.size(), 2u);
    window.close();
}

TEST_F(MainWindowTest, ButtonsWithoutAGridDoNothing)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    window.activate();
    QTest::mouseClick(window.convertButton(), Qt::LeftButton);
    // Gives a posted key the chance to arrive, so that the check covers the queued work as well as
    // the click.
    QApplication::processEvents();
    EXPECT_TRUE(m_boxes.boxes.empty());
    window.close();
}

TEST_F(MainWindowTest, AboutFromTheLogoAndFromTheButton)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    auto* grid = new KeyGrid;
    window.installGrid(grid);
    window.activate();
    window.folderBox()->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(gui::findControl(&window, QStringLiteral("Image_1")), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    // Copied, not referenced: the second box recorded below may make the vector move its elements.
    const gui::ShownBox box = m_boxes.boxes[0];
    EXPECT_EQ(box.title, QStringLiteral("About"));
    EXPECT_EQ(box.icon, gui::BoxIcon::Information);
    EXPECT_EQ(box.options.owner, &window);
    EXPECT_TRUE(box.options.topmost);
    EXPECT_FALSE(box.options.systemModal);
    EXPECT_EQ(box.options.iconResource, QStringLiteral("1MAIN_ICO"));
    EXPECT_TRUE(box.options.keepLines) << "centred lines must not be broken";
    // Seventeen breaks join the eighteen lines of the about text.
    EXPECT_EQ(box.text.count(QStringLiteral("\r\n")), 17);
    EXPECT_EQ(QApplication::focusWidget(), window.folderBox()) << "the logo leaves the focus where it was";
    QTest::mouseClick(window.helpButton(), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[1].text, box.text);
    EXPECT_EQ(QApplication::focusWidget(), grid) << "the about button gives the focus to the grid";
    window.close();
}

TEST_F(MainWindowTest, ExitButtonAndCloseBoxReleaseOnceWithoutAQuestion)
{
    // Each pass builds a fresh window and takes one way out, the exit button first and then the
    // window's own close.
    for (bool viaButton : {true, false}) {
        app::ui::MainWindow window(m_session, kBuild, kFontPoints);
        int releases = 0;
        window.setReleaseHandler([&] { ++releases; });
        window.activate();
        if (viaButton)
            QTest::mouseClick(window.exitButton(), Qt::LeftButton);
        else
            window.close();
        QApplication::processEvents();
        EXPECT_FALSE(window.isVisible());
        // Exactly one release is expected: the button's way also ends in closing the window, and
        // the handler must not run for both.
        EXPECT_EQ(releases, 1);
        EXPECT_TRUE(m_boxes.boxes.empty());
    }
}

TEST_F(MainWindowTest, FolderButtonRebuildsTheCatalogueAndSavesTheFolder)
{
    const fs::path work = m_folder / "work";
    // The set mixes cases and kinds: an upper-case extension and an .xlsx count as workbooks,
    // while the .csv and the .txt must not get rows of their own.
    for (const char* name : {"a.xls", "B.XLS", "c.xlsx", "a.csv", "notes.txt"})
        ASSERT_TRUE(core::writeWholeFile(work / name, "x").isOk());
    // The catalogue starts out on the outer folder, the session's current one, so the three keys
    // found later come from the rebuild.
    catalogue::MYCREATEDBFDIR(m_session.tablePath, m_folder);
    m_session.indexFiles = catalogue::MYUSEDBFINDEX(m_session.tablePath);

    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    int resets = 0;
    app::ui::MainWindow::GridActions actions;
    actions.catalogueRebuilt = [&] { ++resets; };
    window.setGridActions(actions);
    QString askedFolder;
    // Takes the place of the file dialog. The files it returns serve to name a folder: the working
    // folder becomes the one they lie in.
    window.folderChoice().askFiles = [&](QWidget* owner, const QString& folder) {
        EXPECT_EQ(owner, &window);
        askedFolder = folder;
        return QStringList{QString::fromStdString((work / "B.XLS").string()),
                           QString::fromStdString((work / "a.xls").string())};
    };
    window.chooseFolder();
    EXPECT_EQ(askedFolder, QString::fromStdString(m_folder.string()));
    EXPECT_EQ(m_session.CPUBFINDDIR, work.string());
    EXPECT_EQ(window.folderBox()->text(), QString::fromStdString(work.string()));
    EXPECT_EQ(resets, 1);
    core::dbf::Table& table = core::dbf::workAreas().table(catalogue::kMainAlias);
    // Two files were picked but three are listed, because the rebuild reads the whole folder and
    // not the selection.
    EXPECT_EQ(table.keyCount(), 3u);  // a.xls, B.XLS, c.xlsx
    EXPECT_EQ(app::GETINI("Setting", "PATH_DIR", "", m_session.settingsPath), work.string());
    // The section heading has 13 characters, and with CR LF it makes the 15 compared here.
    EXPECT_EQ(core::readWholeFile(m_session.settingsPath).value().substr(0, 15), "[Information]\r\n");

    // Cancelled: nothing changes, and the unchanged folder is written again.
    window.folderChoice().askFiles = [](QWidget*, const QString&) { return QStringList{}; };
    // With the settings file gone, finding PATH_DIR again at the end proves that a cancelled
    // choice writes it too.
    fs::remove(m_session.settingsPath);
    window.chooseFolder();
    EXPECT_EQ(m_session.CPUBFINDDIR, work.string());

    // A working folder that has gone (an unplugged disk): the dialog opens where it can, the folder stays.
    m_session.CPUBFINDDIR = (work / "gone" / "reg").string();
    window.folderChoice().askFiles = [&](QWidget*, const QString& folder) {
        askedFolder = folder;
        return QStringList{};
    };
    window.chooseFolder();
    // Both "reg" and "gone" are missing, so the search for a folder to open climbs two levels and
    // ends at work.
    EXPECT_EQ(askedFolder, QString::fromStdString(work.string()));
    m_session.CPUBFINDDIR = work.string();
    window.chooseFolder();
    // Still the single rebuild from the first choice: none of the cancelled ones touches the
    // catalogue.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(app::GETINI("Setting", "PATH_DIR", "", m_session.settingsPath), work.string());

    // A read-only settings file is refused with the deletion message and left as it is.
    gui::RecordingPresenter boxes;
    // Kept so that the refused write can be shown to have left every byte alone.
    const std::string before = core::readWholeFile(m_session.settingsPath).value();
    fs::permissions(m_session.settingsPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    window.chooseFolder();
    // This list belongs to the presenter made just above and starts empty, so the count covers the
    // refused write only.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка!"));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral(" !\r\n Ошибка: -5\r\n")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(core::readWholeFile(m_session.settingsPath).value(), before);
    fs::permissions(m_session.settingsPath, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MainWindowTest, WithTheFileGrid)
{
    const fs::path work = m_folder / "work";
    for (const char* name : {"a.xls", "b.xls", "b.csv"})
        ASSERT_TRUE(core::writeWholeFile(work / name, "x").isOk());
    m_session.CPUBFINDDIR = work.string();
    // The catalogue and its index are ready before the window exists, because the grid built by
    // the factory shows their rows.
    catalogue::MYCREATEDBFDIR(m_session.tablePath, work);
    m_session.indexFiles = catalogue::MYUSEDBFINDEX(m_session.tablePath);
    {
        app::ui::MainWindow window(m_session, kBuild, kFontPoints, app::ui::fileGridFactory(m_session));
        window.setGridActions(app::ui::fileGridActions(m_session));
        // The factory leaves its grid in the session as well, and the window must hold the same
        // one.
        ASSERT_NE(m_session.OBRW1, nullptr);
        EXPECT_EQ(window.grid(), m_session.OBRW1);
        EXPECT_EQ(m_session.OBRW1->objectName(), QStringLiteral("oBrw1"));
        EXPECT_EQ(m_session.OBRW1->geometry(), window.gridRect());
        EXPECT_EQ(window.folderButton()->width(), 47);
        std::vector<fs::path> opened;
        // Replaces the opening of a workbook, so the test notes the path and starts no other
        // program.
        m_session.OBRW1->openWorkbook = [&](const fs::path& workbook) { opened.push_back(workbook); };

        window.activate();
        QApplication::processEvents();
        // The init handler: focus in the grid, on the name column of the first row, so only viewing is offered.
        EXPECT_EQ(QApplication::focusWidget(), m_session.OBRW1);
        EXPECT_FALSE(window.convertButton()->isEnabled());
        EXPECT_TRUE(window.viewButton()->isEnabled());
        // The whole path is covered: the button posts Enter, the grid takes it on the first row's
        // name column and asks for that row's workbook, a.xls.
        QTest::mouseClick(window.viewButton(), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].filename(), "a.xls");
        window.close();
    }
    // The window owned the grid and has gone with the block above, so the session's pointer is
    // cleared before anything can follow it.
    m_session.OBRW1 = nullptr;
}

TEST_F(MainWindowTest, AFileAtTheRootGivesTheRootFolder)
{
    app::ui::MainWindow window(m_session, kBuild, kFontPoints);
    std::string rebuiltFrom;
    window.folderChoice().askFiles = [](QWidget*, const QString&) { return QStringList{QStringLiteral("/r.xls")}; };
    // Replaced so that the test does not list the machine's real root folder; it only notes which
    // folder would be read.
    window.folderChoice().rebuildCatalogue = [&](const fs::path&, const std::string& folder) { rebuiltFrom = folder; };
    window.chooseFolder();
    // Cutting "/r.xls" at its last slash would leave an empty text; the root has to keep its slash
    // in the session, the box and the settings alike.
    EXPECT_EQ(m_session.CPUBFINDDIR, "/");
    EXPECT_EQ(rebuiltFrom, "/");
    EXPECT_EQ(window.folderBox()->text(), QStringLiteral("/"));
    EXPECT_EQ(app::GETINI("Setting", "PATH_DIR", "", m_session.settingsPath), "/");
}

}  // namespace

// The fixed figures above hold for this screen only: 90% of 1080 gives the height of 972, and 96
// dpi gives the font sizes in pixels.
int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 1920, 1080, 96); }
