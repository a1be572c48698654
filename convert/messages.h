// SPDX-License-Identifier: MIT
// The conversion's message texts, built by the program's convention: a ruler, and ";" for each line break.
#pragma once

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

// The processed register could not replace the exported CSV, which is left as the engine wrote it.
std::string rewriteFailedMessage(std::string_view csvPath, std::string_view reason);

}  // namespace convert
