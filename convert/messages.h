// SPDX-License-Identifier: MIT
// The conversion's message texts, built by the program's convention: a ruler, and ";" for each line break.
#pragma once

#include "convert/payment_register.h"
#include "core/util/status.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace convert {

inline constexpr std::string_view kErrorTitle = "Ошибка!";
inline constexpr std::string_view kInfoTitle = "Инфо!";

// The register has no dated line: names the workbook and lists the seven columns expected.
std::string wrongFormatMessage(std::string_view workbookName);

// Count and total of a finished conversion (the texts as countText / totalText give them).
std::string resultMessage(std::string_view csvName, std::string_view countText, std::string_view totalText);

// The engine could not open the workbook, or could not save it as CSV; `reason` is the engine's own text.
std::string openRefusedMessage(std::string_view workbookName, std::string_view reason);
std::string saveRefusedMessage(std::string_view workbookName, std::string_view csvName, std::string_view reason);

// The processed register could not be put under the CSV's name; nothing was written there.
std::string rewriteFailedMessage(std::string_view csvPath, std::string_view reason);

// A failure's reason as the user reads it: the system's reason in Russian when it gave an error number,
// the status's own text otherwise.
std::string failureReason(const core::Status& status);

// The warning block that follows the result lines when the check found something: one line per kind of
// finding, then the ruler; empty for a clean register.
std::string checkWarnings(const RegisterCheck& check);

// The check's findings in a few words for a summary line ("без даты 1, пустые строки 1"); empty when clean.
std::string findingsInBrief(const RegisterCheck& check);

// The whole check report of one conversion (the "Протокол конвертирования"), with the report ruler; texts
// from the CSV are shown in UTF-8.
struct CheckReportInput {
    std::string workbookName;
    std::string csvName;
    std::size_t count = 0;
    double total = 0.0;
    bool dated = true;
    RegisterCheck check;
};
std::string checkReport(const CheckReportInput& input);

}  // namespace convert
