// SPDX-License-Identifier: MIT
#include "platform/registry.h"

#include "core/text/cp1251.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {

std::optional<std::string> readRegistryString(std::string_view fullName)
{
    // The one question the program asks: where the spreadsheet application lives. Here it is built in.
    if (core::text::equalsIgnoringCase(fullName,
            "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe\\Path")) {
        std::filesystem::path program = executablePath();
        if (!program.empty())
            return withoutTrailingSeparator(program.parent_path());
    }
    return std::nullopt;
}

}  // namespace platform
