// SPDX-License-Identifier: MIT
// Measurement driver: converts one workbook's active sheet (or --sheet N, 1-based) to CSV with core/sheet.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// Reads the arguments, opens the workbook and saves one sheet as CSV. Options and paths may be
// mixed: the first bare argument is the workbook, the second the CSV. The exit code is 0 on
// success, 1 when opening or saving fails, with the message on stderr, and 2 for wrong usage.
int main(int argc, char** argv)
{
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<std::size_t> sheet;
    core::sheet::CsvOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sheet" && i + 1 < argc) {
            // The saving call counts sheets from zero: --sheet 3 gives index 2. Without the option
            // the value stays empty.
            sheet = static_cast<std::size_t>(std::stoul(argv[++i]) - 1);
        } else if (arg == "--no-sync") {
            options.sync = false;
        } else if (arg == "--no-overlap") {
            options.overlap = false;
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            // A third path makes the call ambiguous; clearing the input leads to the usage message
            // below.
            input.clear();
            break;
        }
    }
    if (input.empty()) {
        std::fprintf(stderr, "usage: tabvert-sheet2csv WORKBOOK [CSV] [--sheet N] [--no-sync] [--no-overlap]\n");
        return 2;
    }
    // The CSV lands beside the workbook by default: data/book.xlsx gives data/book.csv.
    if (output.empty())
        output = std::filesystem::path(input).replace_extension(".csv");
    auto file = core::sheet::openWorkbookFile(input);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.status().message().c_str());
        return 1;
    }
    if (core::Status s = core::sheet::saveCsv(*file.value(), output, sheet, options); !s) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
    }
    return 0;
}
