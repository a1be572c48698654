// SPDX-License-Identifier: MIT
// Automation servers that the system registers by ProgID, reached through COM's IDispatch: the real
// spreadsheet application where it is installed, and any other registered server. Only Windows has them;
// elsewhere every ProgID is unknown here.
#pragma once

#include "spreadsheet/automation.h"

#include <memory>
#include <string_view>

namespace spreadsheet::com {

// The object the system creates for `progId` (in-process or in its own process), or nullptr with `code`
// set to why not: kClassString when no server is registered under that ProgID.
std::shared_ptr<Dispatch> create(std::string_view progId, HResult& code);

}  // namespace spreadsheet::com
