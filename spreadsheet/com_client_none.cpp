// SPDX-License-Identifier: MIT
// Systems without COM: no ProgID is registered with the system.
#include "spreadsheet/com_client.h"

namespace spreadsheet::com {

std::shared_ptr<Dispatch> create(std::string_view, HResult& code)
{
    code = kClassString;
    return nullptr;
}

}  // namespace spreadsheet::com
