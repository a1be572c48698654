// SPDX-License-Identifier: MIT
// The built-in spreadsheet engine as an automation server for "Excel.Application".
#pragma once

#include "spreadsheet/automation.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace spreadsheet {

// The engine's own version text, what Application.Version answers.
inline constexpr std::string_view kEngineVersion = "0.2";

// A factory that starts a new, hidden application of the built-in engine per call.
ServerFactory builtinApplicationFactory();

// The full path of the active workbook of the built-in application whose Hwnd is `hwnd`, while that
// application exists and has not quit; nullopt otherwise or for a workbook never saved nor opened from a file.
std::optional<std::filesystem::path> workbookOfWindow(std::int64_t hwnd);

}  // namespace spreadsheet
