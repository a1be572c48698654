// SPDX-License-Identifier: MIT
// Measurement driver: writes the program's test workbook (the file it puts into the working folder at start)
// to PATH, so that bench scripts can damage and convert it.
#include "spreadsheet/spreadsheet.h"

#include "core/util/reporter.h"

#include <cstdio>
#include <string>

namespace {

struct PrintingReporter final : core::Reporter {
    void stop(std::string_view title, std::string_view text) override { print(title, text); }
    void info(std::string_view title, std::string_view text) override { print(title, text); }
    static void print(std::string_view title, std::string_view text)
    {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: tabvert-testbook PATH\n");
        return argc == 2 ? 0 : 2;
    }
    PrintingReporter reporter;
    return spreadsheet::MYCREATENEWXLS(argv[1], reporter) ? 0 : 1;
}
