// SPDX-License-Identifier: MIT
// Test helpers for table tests: a unique temporary folder per test and running independent checkers.
#pragma once

#include "support/checkers.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

using test_support::hasLinuxProgram;
using test_support::ownProgram;
using test_support::ProgramOutput;
using test_support::runProgram;
using test_support::setEnvironment;
using test_support::TempFolder;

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
