// SPDX-License-Identifier: MIT
// The file grid over a real catalogue of 1,000 and 100,000 workbooks: full repaint, cursor move, page down
// and re-sort by a header double-click, each with the repaint it causes; the grid's memory per row count.
#include "app/session.h"
#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "table/table.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Resident memory in KiB, where the system tells it; 0 elsewhere.
long residentKiB()
{
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
#else
    return 0;
#endif
}

void writeFile(const fs::path& path, std::size_t size)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file)
        return;
    const std::string bytes(size, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// One working folder per row count (a third of the workbooks with a CSV twin), its catalogue open under
// DBMAIN, and the main window's grid over it, sized as the window sizes it on a 1920 x 1080 screen.
class Fixture {
public:
    static Fixture& instance()
    {
        static Fixture* fixture = new Fixture;  // released by main while the application still exists
        return *fixture;
    }

    table::FileGrid& grid(long rows)
    {
        if (rows == m_rows && m_grid)
            return *m_grid;
        m_window.reset();
        core::dbf::workAreas().closeAll();
        const fs::path folder = m_root / ("work" + std::to_string(rows));
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            std::mt19937 random(static_cast<unsigned>(rows));
            for (long i = 0; i < rows; ++i) {
                const std::string stem = "register_" + std::to_string(random() % 1000000) + "_" + std::to_string(i);
                writeFile(folder / (stem + (i % 4 == 0 ? ".xlsx" : ".xls")), random() % 64);
                if (i % 3 == 0)
                    writeFile(folder / (stem + ".csv"), random() % 16);
            }
        }
        catalogue::MYCREATEDBFDIR(m_root / "tabvert.dbf", folder);
        catalogue::MYUSEDBFINDEX(m_root / "tabvert.dbf");
        m_session.CPUBFINDDIR = folder.string();

        const long before = residentKiB();
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("Forma_1"));
        const QFont font(QStringLiteral("Tahona"), 12);
        const QFontMetrics metrics(font);
        const int scrollBar = m_window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int width = metrics.horizontalAdvance(QStringLiteral("0№№0")) +
                          2 * metrics.horizontalAdvance(QString(20, QLatin1Char('A'))) +
                          2 * metrics.horizontalAdvance(QStringLiteral("999999999")) +
                          2 * metrics.horizontalAdvance(QStringLiteral("99999999")) + 192 + scrollBar + 1;
        const int height = 1080 * 9 / 10 - 215;
        m_window->resize(width + 140, height + 215);
        m_grid = table::MYTABLEXLS2CVS(m_session, m_window.get(), 146, 20, width, height, {240, 240, 240}, font,
                                       nullptr);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        m_grid->setFocus();
        QCoreApplication::processEvents();
        m_grid->viewport()->repaint();
        m_gridKiB = residentKiB() - before;
        m_rows = rows;
        return *m_grid;
    }

    long gridKiB() const { return m_gridKiB; }

    // Closes the window and the catalogue and removes the folders, before the application goes.
    void release()
    {
        m_window.reset();
        m_grid = nullptr;
        core::dbf::workAreas().closeAll();
        m_folder.remove();
    }

private:
    Fixture()
    {
        (void)core::dbf::workAreas();
        grid(10);  // the first grid also pays for the toolkit's fonts and caches; keep that out of the figures
    }

    QTemporaryDir m_folder;
    fs::path m_root{m_folder.path().toStdString()};
    app::Session m_session;
    std::unique_ptr<QWidget> m_window;
    table::FileGrid* m_grid = nullptr;
    long m_rows = 0;
    long m_gridKiB = 0;
};

void report(benchmark::State& state, table::FileGrid& grid)
{
    state.counters["rows"] = static_cast<double>(grid.source().rowCount());
    state.counters["visible_rows"] = grid.visibleRows();
    state.counters["grid_KiB"] = static_cast<double>(Fixture::instance().gridKiB());
}

void BM_FullRepaint(benchmark::State& state)
{
    table::FileGrid& grid = Fixture::instance().grid(state.range(0));
    grid.goTop();
    for (int i = 0; i < 1000; ++i)
        grid.goDown();  // a cursor inside the table
    for (auto _ : state)
        grid.viewport()->repaint();
    report(state, grid);
}

void BM_CursorMove(benchmark::State& state)
{
    table::FileGrid& grid = Fixture::instance().grid(state.range(0));
    grid.goTop();
    bool down = true;
    for (auto _ : state) {
        QTest::keyClick(&grid, down ? Qt::Key_Down : Qt::Key_Up);
        grid.viewport()->repaint();
        down = !down;
    }
    report(state, grid);
}

void BM_PageDown(benchmark::State& state)
{
    table::FileGrid& grid = Fixture::instance().grid(state.range(0));
    grid.goTop();
    for (auto _ : state) {
        if (grid.source().keyPosition() == grid.source().rowCount()) {
            state.PauseTiming();
            grid.goTop();
            state.ResumeTiming();
        }
        QTest::keyClick(&grid, Qt::Key_PageDown);
        grid.viewport()->repaint();
    }
    report(state, grid);
}

// Alternates the workbook-size and the CSV-date columns, each double-click also reversing a direction.
void BM_ResortByHeaderDoubleClick(benchmark::State& state)
{
    table::FileGrid& grid = Fixture::instance().grid(state.range(0));
    grid.goTop();
    for (int i = 0; i < 500; ++i)
        grid.goDown();
    const QPoint size = grid.cellRect(gui::browse::kRowHeader, grid.findColumn(QStringLiteral("SIZE1"))).center();
    const QPoint date = grid.cellRect(gui::browse::kRowHeader, grid.findColumn(QStringLiteral("DATE2"))).center();
    int step = 0;
    for (auto _ : state) {
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, (step++ / 2) % 2 == 0 ? size : date);
        grid.viewport()->repaint();
    }
    report(state, grid);
}

BENCHMARK(BM_FullRepaint)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorMove)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDown)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResortByHeaderDoubleClick)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir screen;
    const QByteArray config = screen.filePath(QStringLiteral("screen.json")).toUtf8();
    if (std::FILE* file = std::fopen(config.constData(), "wb")) {
        std::fputs("{\"screens\":[{\"name\":\"bench\",\"x\":0,\"y\":0,\"width\":1920,\"height\":1080,"
                   "\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}",
                   file);
        std::fclose(file);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Fixture::instance().release();
    return 0;
}
