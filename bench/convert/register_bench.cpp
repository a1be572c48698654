// SPDX-License-Identifier: MIT
// Post-processing speed on a generated payment register of about 100 MB, as the engine exports it.
#include "convert/payment_register.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Title lines, then register lines of the seven columns in code page 1251, CR LF after each.
std::string makeRegister(std::size_t bytes)
{
    // The fixed seed gives the same text in each run of one build, so timings of separate runs can
    // be compared.
    std::mt19937 random(1);
    auto next = [&](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    const char* streets[] = {"\xD3\xCB. \xCB\xC5\xCD\xC8\xCD\xC0", "\xCF\xD0. \xCC\xC8\xD0\xC0",
                             "\xD3\xCB. \xD1\xC0\xC4\xCE\xC2\xC0\xDF",
                             "\xCF\xC5\xD0. \xD8\xCA\xCE\xCB\xDC\xCD\xDB\xC9"};
    std::string text =
        "\xD0\xE5\xE5\xF1\xF2\xF0 \xEF\xEB\xE0\xF2\xE5\xE6\xE5\xE9;;;;;;\r\n"
        "\xC4\xE0\xF2\xE0;\xCB/\xF1;\xCA\xEE\xE4;\xD3\xEB\xE8\xF6\xE0;\xC4\xEE\xEC;\xCA\xE2;\xD1\xF3\xEC\xEC\xE0\r\n";
    // The loop stops at the first line that reaches the target. A line is at most 57 bytes and the
    // closing one 8, so the text ends within 64 bytes past the target and the reserve avoids any
    // regrowth.
    text.reserve(bytes + 128);
    while (text.size() < bytes) {
        char line[160];
        // Days run from 1 to 28, so each date exists in any month. The longest line is far below
        // the buffer's 160 bytes, so n is the real length and nothing is cut.
        int n = std::snprintf(line, sizeof line, "%02u.%02u.2025;%09u;%u;%s;%u;%u;%u,%02u\r\n", 1 + next(28),
                              1 + next(12), next(1000000000u), next(1000), streets[next(4)], next(200), next(400),
                              next(100000), next(100));
        text.append(line, static_cast<std::size_t>(n));
    }
    text += ";;;;;;\r\n";
    return text;
}

const std::string& registerOf100MB()
{
    // Built on the first call, 104,857,600 bytes or slightly more, and shared by the benchmarks.
    // They call this before their loops, which keeps the generation out of the timings.
    static const std::string text = makeRegister(100u << 20);
    return text;
}

void BM_ProcessRegister(benchmark::State& state)
{
    const std::string& source = registerOf100MB();
    std::string work;
    for (auto _ : state) {
        // Each pass needs the unprocessed text again. The clock stands still during the copy, so
        // only the processing is measured.
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        convert::RegisterRun run = convert::processRegister(work, 1975);
        benchmark::DoNotOptimize(run);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_ProcessRegister)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanRegister(benchmark::State& state)
{
    const std::string& source = registerOf100MB();
    // The source is const and read in place, so no fresh copy or pause is needed here.
    for (auto _ : state)
        benchmark::DoNotOptimize(convert::scanRegister(source, 1975));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_ScanRegister)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Amount(benchmark::State& state)
{
    const char* amounts[] = {"1234,56", "95,50", "-12,5", "100000,01", "7"};
    std::size_t i = 0;
    // Cycles through the five amounts, so the figure is an average over their different lengths,
    // signs and decimals.
    for (auto _ : state)
        benchmark::DoNotOptimize(convert::amountOf(amounts[i++ % 5]));
}
BENCHMARK(BM_Amount);

}  // namespace

namespace {
// The memory bound: copying the same bytes once.
void BM_CopyBaseline(benchmark::State& state)
{
    const std::string& source = registerOf100MB();
    // Allocated and filled before the loop, so the timing holds the copy alone. Bytes are counted
    // once per pass, as in the other register benchmarks, which makes the rates comparable.
    std::string work(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
