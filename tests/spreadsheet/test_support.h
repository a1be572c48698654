// SPDX-License-Identifier: MIT
// Helpers of the spreadsheet tests: unique temporary folders and running the independent readers.
#pragma once

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


namespace spreadsheet_test {

// A folder unique to this test, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        static std::atomic<int> counter{0};
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "tabvert-sheet-";
        if (info)
            name += std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        name += "-" + std::to_string(testsupport::processId()) + "-" + std::to_string(counter++);
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Runs `argv` (no shell) and returns its standard output when it exits with 0.
inline std::optional<std::string> runCapture(const std::vector<std::string>& argv)
{
    testsupport::ProgramOutput run = testsupport::runProgram(argv, false);
    if (run.exitCode != 0)
        return std::nullopt;
    return std::move(run.output);
}

// Debian's interpreter, the one that sees python3-xlrd and python3-olefile.
inline const std::string kDebianPython = "/usr/bin/python3";

inline bool haveXlrd()
{
    static const bool have = testsupport::hasLinuxProgram(kDebianPython.c_str()) &&
                             runCapture({kDebianPython, "-c", "import xlrd, olefile"}).has_value();
    return have;
}

// What xls_dump.py prints for `book`, line by line; nullopt when it fails.
inline std::optional<std::vector<std::string>> xlrdDump(const std::filesystem::path& book)
{
    auto out = runCapture({kDebianPython, std::string(TABVERT_TEST_DATA) + "/spreadsheet/xls_dump.py", book.string()});
    if (!out)
        return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out->size()) {
        std::size_t end = out->find('\n', start);
        if (end == std::string::npos)
            end = out->size();
        lines.push_back(out->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace spreadsheet_test

#include "core/util/reporter.h"

namespace spreadsheet_test {

// A reporter that records the boxes instead of showing them.
struct RecordingReporter : core::Reporter {
    struct Box {
        std::string kind;
        std::string title;
        std::string text;
    };
    std::vector<Box> boxes;
    void stop(std::string_view title, std::string_view text) override { boxes.push_back({"stop", std::string(title), std::string(text)}); }
    void info(std::string_view title, std::string_view text) override { boxes.push_back({"info", std::string(title), std::string(text)}); }
};

}  // namespace spreadsheet_test
