// SPDX-License-Identifier: MIT
// Forma_1 with its file grid over a real catalogue, on the screens users have: small ones, laptop ones at 100%,
// 125% and 150% (the desktop's scaling, which Qt applies to all drawing), a large one scaled. Each run pins one
// screen, given as --screen=WIDTHxHEIGHT@DPI in the screen's own pixels (120 dpi is 125%, 144 is 150%).
#include "app/ui/main_window.h"

#include "app/ui/file_grid_wiring.h"
#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "core/util/file_io.h"
#include "gui/browse/browse.h"
#include "gui/named_access.h"
#include "gui/screen.h"
#include "metrics/ui/screen_metrics.h"
#include "table/table.h"
#include "tests/gui/offscreen_screen.h"

#include <QLabel>
#include <QMenu>
#include <QStyle>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

QSize g_screen;  // the pinned screen in its own pixels
int g_dpi = 96;

class MainWindowOnScreen : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        m_folder = fs::temp_directory_path() / ("main_window_screens_" + std::to_string(::getpid()) + "_" +
                                                std::to_string(seed()));
        fs::create_directories(m_folder / "work");
        std::size_t size = 13000;
        for (const char* name :
             {"payments_2024_01.xls", "payments_2024_02.xls", "register_march.xls", "Реестр.xls", "summary.xlsx"})
            ASSERT_TRUE(core::writeWholeFile(m_folder / "work" / name, std::string(size += 7919, 'x')));
        ASSERT_TRUE(core::writeWholeFile(m_folder / "work" / "payments_2024_01.csv", std::string(4321, 'x')));
        m_session.CPUBFINDDIR = (m_folder / "work").string();
        m_session.tablePath = m_folder / "tabvert.dbf";
        catalogue::MYCREATEDBFDIR(m_session.tablePath, m_folder / "work");
        m_session.indexFiles = catalogue::MYUSEDBFINDEX(m_session.tablePath);
        m_window = std::make_unique<app::ui::MainWindow>(m_session, app::BuildTexts{"runtime", "compiler", "Qt 6"},
                                                         metrics::MODESIZEFONT(), app::ui::fileGridFactory(m_session));
        m_window->setGridActions(app::ui::fileGridActions(m_session));
        m_window->centre();
        m_window->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        m_window.reset();
        core::dbf::workAreas().closeAll();
        fs::remove_all(m_folder);
    }

    // The named controls a user sees and uses; the header band is left out, the logo and lines lie on it.
    std::vector<QWidget*> controls() const
    {
        std::vector<QWidget*> found;
        for (const char* name : {"Image_1", "Label_1", "Label_2", "Label_3", "TextBox_1", "Button_1", "oBrw1",
                                 "Button_Conv", "Button_View", "Button_Help", "Button_Exit", "Label_Copyright"}) {
            QWidget* control = gui::findControl(m_window.get(), QString::fromLatin1(name));
            EXPECT_NE(control, nullptr) << name;
            if (control)
                found.push_back(control);
        }
        return found;
    }

    fs::path m_folder;
    app::Session m_session;
    std::unique_ptr<app::ui::MainWindow> m_window;
};

TEST_F(MainWindowOnScreen, TheScreenIsTheOnePinned)
{
    EXPECT_EQ(gui::screenPixelSize(), g_screen);
    EXPECT_EQ(metrics::LARGEFONTS(), g_dpi == 120);
}

TEST_F(MainWindowOnScreen, WindowFitsTheAvailableArea)
{
    const QRect available = gui::workArea();
    EXPECT_LE(m_window->outerWidth(), available.width());
    EXPECT_LE(m_window->outerHeight(), available.height());
    const QRect outer(m_window->pos(), QSize(m_window->outerWidth(), m_window->outerHeight()));
    EXPECT_TRUE(available.contains(outer)) << "centred within the screen";
    EXPECT_LE(m_window->scale(), 1.0);
    for (QWidget* control : controls())
        EXPECT_TRUE(m_window->rect().contains(control->geometry()))
            << control->objectName().toStdString() << " reaches out of the client area";
}

// Where a control shows something: a label its centred text (the header's three lines are laid out overlapping
// by a few pixels, each drawing its line in the middle), any other control its whole rectangle.
QRect shownRect(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control); label && !label->text().isEmpty())
        return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                   QFontMetrics(label->font()).size(Qt::TextSingleLine, label->text()),
                                   label->geometry());
    return control->geometry();
}

TEST_F(MainWindowOnScreen, NoTwoControlsOverlap)
{
    const std::vector<QWidget*> shown = controls();
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shownRect(shown[i]).intersects(shownRect(shown[j])))
                << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
}

TEST_F(MainWindowOnScreen, TitleLineShowsWhole)
{
    auto* title = qobject_cast<QLabel*>(gui::findControl(m_window.get(), QStringLiteral("Label_2")));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width());
    EXPECT_LE(QFontMetrics(title->font()).height(), title->height());
}

TEST_F(MainWindowOnScreen, GridColumnsFillTheGridAndLinesAreWhole)
{
    auto* grid = qobject_cast<gui::browse::Browse*>(gui::findControl(m_window.get(), QStringLiteral("oBrw1")));
    ASSERT_NE(grid, nullptr);
    // The window's width arithmetic and the grid's own column widths agree: no column is cut.
    int columns = 0;
    for (int c = 1; c <= grid->columnCount(); ++c)
        columns += grid->column(c).hidden ? 0 : grid->column(c).width;
    EXPECT_LE(columns, grid->areaSize().width()) << "the last column is cut";

    // Every grid line, in the screen's own pixels: each pixel of a column's right edge over the data rows, and
    // of each row's bottom edge, is the line colour.
    const QImage image = grid->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QColor line(128, 128, 128);
    auto devicePixel = [ratio](int logical) { return static_cast<int>((logical + 0.5) * ratio); };
    const int rows = grid->visibleRows();
    ASSERT_GE(rows, 3);
    const QRect first = grid->cellRect(1, 2);
    const QRect last = grid->cellRect(rows, 2);
    int gaps = 0;
    for (int c = 1; c <= 8; ++c) {
        const QRect cell = grid->cellRect(1, c);
        const int x = devicePixel(cell.right());
        for (int y = static_cast<int>(first.top() * ratio) + 1; y < static_cast<int>((last.bottom() + 1) * ratio) - 1;
             ++y)
            gaps += image.pixelColor(x, y) != line;
    }
    for (int r = 1; r <= rows; ++r) {
        const QRect cell = grid->cellRect(r, 2);
        const int y = devicePixel(cell.bottom());
        const int left = static_cast<int>(grid->cellRect(r, 1).left() * ratio) + 1;
        const int right = static_cast<int>((grid->cellRect(r, 8).right() + 1) * ratio) - 1;
        for (int x = left; x < right; ++x)
            gaps += image.pixelColor(x, y) != line;
    }
    EXPECT_EQ(gaps, 0) << "pixels of the grid lines in another colour at scale " << ratio;
}

TEST_F(MainWindowOnScreen, ScreenReportAndNameColumnsInTheScreensOwnPixels)
{
    auto* grid = qobject_cast<gui::browse::Browse*>(gui::findControl(m_window.get(), QStringLiteral("oBrw1")));
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->contextMenu(), nullptr);
    const QString expected = QStringLiteral("(%1x%2)").arg(g_screen.width()).arg(g_screen.height());
    EXPECT_TRUE(grid->contextMenu()->actions()[1]->text().endsWith(expected))
        << grid->contextMenu()->actions()[1]->text().toStdString();
    const int letters = g_screen.width() == 800 ? 18 : 20;
    EXPECT_EQ(grid->column(2).width, QFontMetrics(grid->font()).horizontalAdvance(QString(letters, QLatin1Char('A'))));
}

}  // namespace

int main(int argc, char** argv)
{
    int width = 1366, height = 768;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--screen=", 9) == 0)
            std::sscanf(argv[i] + 9, "%dx%d@%d", &width, &height, &g_dpi);
    g_screen = QSize(width, height);
    return testscreen::runTests(argc, argv, width, height, g_dpi);
}
