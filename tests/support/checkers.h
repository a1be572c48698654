// SPDX-License-Identifier: MIT
// Independent programs that check the files we write (python3-xlrd, python3-olefile, python3-dbf, Perl's
// XBase module, LibreOffice). Where one is missing a test skips with the reason; under CI=true, where the
// install script has installed them all, a missing checker is a failure instead.
#pragma once

#include "support/process.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace test_support {

// Debian's interpreter, the only one that sees Debian's python3-* modules.
inline const std::string kDebianPython = "/usr/bin/python3";

// True when the environment says this is a CI run (CI=true, as CI services set it). The checkers are Linux
// programs: the Windows run never has them, whatever CI says.
inline bool inCi()
{
#ifdef _WIN32
    return false;
#else
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
#endif
}

// Runs `argv` (no shell; argv[0] is a path) and returns its standard output when it exits with 0. Its standard
// error goes to the null device unless `keepStderr`.
inline std::optional<std::string> runCapture(const std::vector<std::string>& argv, bool keepStderr = false)
{
    ProgramOutput run = runProgram(argv, keepStderr);
    if (run.exitCode != 0)
        return std::nullopt;
    return std::move(run.output);
}

// True when Debian's python3 imports every one of `modules`.
inline bool havePythonModules(std::initializer_list<std::string_view> modules)
{
    std::string code = "import ";
    bool first = true;
    for (std::string_view m : modules) {
        if (!first)
            code += ", ";
        code += m;
        first = false;
    }
    return hasLinuxProgram(kDebianPython.c_str()) && runCapture({kDebianPython, "-c", code}).has_value();
}

// True when Debian's python3 has both python3-xlrd and python3-olefile, which xlrdDump needs.
inline bool haveXlrd()
{
    static const bool have = havePythonModules({"xlrd", "olefile"});
    return have;
}

// What tests/data/spreadsheet/xls_dump.py (python3-xlrd) prints for `book`, line by line; nullopt when it fails.
inline std::optional<std::vector<std::string>> xlrdDump(const std::filesystem::path& book)
{
    auto out = runCapture({kDebianPython, (dataFolder() / "spreadsheet" / "xls_dump.py").string(), book.string()});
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

// True when the system perl loads the module `name` (XBase, DBI).
inline bool havePerlModule(const std::string& name)
{
    return hasLinuxProgram("/usr/bin/perl") && runCapture({"/usr/bin/perl", "-M" + name, "-e", "1"}).has_value();
}

}  // namespace test_support

// Skips the running test (returns from it) when `available` is false; under CI=true fails it instead. `what`
// names the Debian package the check needs.
#define TABVERT_REQUIRE_CHECKER(available, what)                                                              \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (::test_support::inCi())                                                                      \
                FAIL() << what << " is needed to check this test's files and CI=true: install it with "      \
                              "scripts/install-deps.sh";                                                     \
            else                                                                                             \
                GTEST_SKIP() << what << " is not installed";                                                 \
        }                                                                                                    \
    } while (false)
