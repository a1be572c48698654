// SPDX-License-Identifier: MIT
// The built-in engine as an automation server. Its objects live in engine/, one file each, with the table of
// the members each supports: Application, Workbooks, Workbook, Worksheet, Range, Font, Borders.
#include "spreadsheet/builtin_engine.h"

#include "spreadsheet/engine/object.h"

namespace spreadsheet {

ServerFactory builtinApplicationFactory()
{
    return [](HResult& code) -> std::shared_ptr<Dispatch> {
        code = kOk;
        return engine::applicationObject(engine::newApplication());
    };
}

std::optional<std::filesystem::path> workbookOfWindow(std::int64_t hwnd)
{
    const std::shared_ptr<engine::AppState> app = engine::applicationOfWindow(hwnd);
    if (!app || app->quit || !app->active || app->active->fullName.empty())
        return std::nullopt;
    return app->active->fullName;
}

}  // namespace spreadsheet
