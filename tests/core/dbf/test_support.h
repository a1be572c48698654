// SPDX-License-Identifier: MIT
// Test helpers for table tests: a unique temporary folder per test and running independent checkers.
#pragma once

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder for the running test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tabvert-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(processId());
        for (char& c : name)
            if (c == '/')
                c = '_';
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
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::filesystem::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool hasProgram(const char* path) { return hasLinuxProgram(path); }

// True when Debian's python3 can import `module`.
inline bool hasPythonModule(const std::string& module)
{
    return hasProgram("/usr/bin/python3") && runProgram({"/usr/bin/python3", "-c", "import " + module}).exitCode == 0;
}

// The keys of `tag` in index order as `index_dump` prints them: one "key recno" line each.
inline std::vector<std::string> indexDumpLines(const std::filesystem::path& cdx, const std::string& tag)
{
    ProgramOutput out = runProgram({"/usr/bin/index_dump", "-type=char", cdx.string(), tag});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.output.size()) {
        std::size_t end = out.output.find('\n', start);
        if (end == std::string::npos)
            end = out.output.size();
        lines.push_back(out.output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace testsupport
