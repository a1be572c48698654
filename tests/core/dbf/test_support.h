// SPDX-License-Identifier: MIT
// Test helpers for table tests: a unique temporary folder per test and running independent checkers.
#pragma once

#include "support/checkers.h"
#include "support/temp_folder.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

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

struct ProgramOutput {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs `args[0]` with the given arguments (no shell) and collects its standard output.
inline ProgramOutput runProgram(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProgramOutput result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool hasProgram(const char* path) { return ::access(path, X_OK) == 0; }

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
