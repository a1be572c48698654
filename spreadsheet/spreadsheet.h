// SPDX-License-Identifier: MIT
// Public face of the spreadsheet automation: detection of the application and the test workbooks.
#pragma once

#include "core/util/reporter.h"
#include "spreadsheet/automation.h"
#include "spreadsheet/builtin_engine.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace spreadsheet {

// Version number of the application and its label from the version table.
struct VersionPair {
    double number = 1.0;
    std::string label;
};

// True when an "Excel.Application" object can be created (it is quit again at once). Otherwise shows the
// "not installed" message in a stop box titled "Ошибка!" and returns false. Nothing is cached between calls.
// Throws core::Fault when Quit fails.
bool ISEXCELFOUND(core::Reporter& reporter);

// The application's version: {number read from Version, its label}; {1, "Нет Excel на этом компьютере!"} when
// no application can be created. Shows nothing. Throws core::Fault when a member call fails after creation.
VersionPair MYEXCELVERSION();

// The application's installation folder from the registry (App Paths of excel.exe); on systems without a
// registry, and on Windows when no spreadsheet application is registered there, the folder that holds the
// built-in engine, which then serves: the program folder.
std::optional<std::string> MYEXCELPATH();

// Writes "test_00001.xls" into `folder` through the application, then its byte-identical copies
// test_00020.xls down to test_00014.xls (a copy that cannot be written is skipped). `pump` runs after each
// data row but the last (pending window messages). A folder that takes no workbook is reported once (see
// MYCREATENEWXLS) and start-up goes on. Throws core::Fault when the application fails otherwise.
void MYCREATEXLS(const std::filesystem::path& folder, core::Reporter& reporter, const std::function<void()>& pump = {});

// Builds the test workbook at `path` through the application: false when the application is missing (its
// message already shown), when no workbook can be written into the folder of `path` (missing, read-only,
// not a folder, not a full path, a full disk: the folder message in a stop box titled "Ошибка!"), or when an
// existing file at `path` cannot be deleted (the deletion message in a stop box titled "Error!"); true when
// it was saved.
bool MYCREATENEWXLS(const std::filesystem::path& path, core::Reporter& reporter,
                    const std::function<void()>& pump = {});

// --- the pieces behind them ---

// The label of the 20-entry table at the integer part of `number`; "Встроенный модуль таблиц" outside 1..20.
std::string versionLabel(double number);
// Reads a version text as a number: leading blanks skipped, an optional sign, digits with at most one decimal
// point; reading stops at the first other character; no digits gives 0.
double versionNumber(std::string_view text);

// The message for a working folder that takes no test workbooks, with ";" for line breaks: ruler, the folder
// and the reason, the advice to choose another folder, ruler.
std::string folderMessage(const std::filesystem::path& folder, const std::string& reason);

// The deletion message with ";" for line breaks: ruler, the path and the code (minus the system error code),
// the busy-file line, ruler.
std::string deletionMessage(const std::filesystem::path& path, int code);

// The title text of the test workbook, also its Title and Subject.
inline constexpr std::string_view kTestWorkbookTitle = "Тестовая таблица для конвертирования Xls в Csv";
inline constexpr std::string_view kFirstTestWorkbook = "test_00001.xls";

}  // namespace spreadsheet
