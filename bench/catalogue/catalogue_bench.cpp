// SPDX-License-Identifier: MIT
// Building and opening the catalogue of a generated folder, and moving in its orders.
#include "catalogue/catalogue.h"
#include "catalogue/scan.h"
#include "core/dbf/work_areas.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// A folder of `count` workbooks (.xls and .xlsx, some names Cyrillic, sizes with many repeats), a third with
// a CSV twin, made once per count and removed when the program ends.
class Fixture {
public:
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }
    const fs::path& folder(std::size_t count)
    {
        auto found = m_folders.find(count);
        if (found != m_folders.end())
            return found->second;
        fs::path folder = m_root / ("work" + std::to_string(count));
        fs::create_directories(folder);
        std::mt19937 random(static_cast<unsigned>(count));
        for (std::size_t i = 0; i < count; ++i) {
            std::string stem = (i % 5 == 0 ? "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82_" : "register_") +
                               std::to_string(random() % 1000000);
            stem += '_';
            stem += std::to_string(i);
            write(folder / (stem + (i % 4 == 0 ? ".xlsx" : ".xls")), random() % 64);
            if (i % 3 == 0)
                write(folder / (stem + ".csv"), random() % 16);
        }
        return m_folders.emplace(count, folder).first->second;
    }
    fs::path table() const { return m_root / "tabvert.dbf"; }

private:
    Fixture() : m_root(fs::temp_directory_path() / ("tabvert-catalogue-bench-" + std::to_string(::getpid())))
    {
        // The work areas must outlive the fixture, whose files they may hold open.
        (void)core::dbf::workAreas();
        fs::create_directories(m_root);
    }
    static void write(const fs::path& path, std::size_t size)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        std::string bytes(size, 'x');
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
    fs::path m_root;
    std::map<std::size_t, fs::path> m_folders;
};

void BM_ScanFolder(benchmark::State& state)
{
    const fs::path& folder = Fixture::instance().folder(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(catalogue::detail::scanFolder(folder));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScanFolder)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// What start-up does: scan, create and fill the table, open it, build the six tags and write the index.
void BM_BuildAndOpenCatalogue(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const fs::path& folder = fixture.folder(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        core::dbf::workAreas().closeAll();
        catalogue::MYCREATEDBFDIR(fixture.table(), folder);
        benchmark::DoNotOptimize(catalogue::MYUSEDBFINDEX(fixture.table()));
    }
    core::dbf::workAreas().closeAll();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildAndOpenCatalogue)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

core::dbf::Table& openCatalogue(std::size_t count)
{
    Fixture& fixture = Fixture::instance();
    core::dbf::Table* table = core::dbf::workAreas().find(catalogue::kMainAlias);
    if (!table || table->recordCount() != count) {
        core::dbf::workAreas().closeAll();
        catalogue::MYCREATEDBFDIR(fixture.table(), fixture.folder(count));
        catalogue::MYUSEDBFINDEX(fixture.table());
        table = &core::dbf::workAreas().table(catalogue::kMainAlias);
    }
    return *table;
}

// Key position of a random record in each order (arg 1: order 1-6, negative for descending).
void BM_KeyPosition(benchmark::State& state)
{
    core::dbf::Table& table = openCatalogue(static_cast<std::size_t>(state.range(0)));
    table.setOrder(static_cast<std::size_t>(std::abs(state.range(1))));
    table.setDescending(state.range(1) < 0);
    std::mt19937 random(1);
    const std::uint32_t count = table.recordCount();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        table.goTo(1 + random() % count);
        sum += table.keyNo();
    }
    benchmark::DoNotOptimize(sum);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeyPosition)->ArgsProduct({{1000, 10000, 100000}, {1, 2, 3, 4, 5, 6, -1, -6}});

// Skipping one record and a page of rows back and forth in each order.
void BM_Skip(benchmark::State& state)
{
    core::dbf::Table& table = openCatalogue(static_cast<std::size_t>(state.range(0)));
    table.setOrder(static_cast<std::size_t>(std::abs(state.range(1))));
    table.setDescending(state.range(1) < 0);
    table.goToKey(table.keyCount() / 2);
    long step = state.range(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.skip(step));
        step = -step;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Skip)->ArgsProduct({{1000, 10000, 100000}, {1, 2, 3, 4, 5, 6, -1, -6}, {1, 20}});

}  // namespace
