// SPDX-License-Identifier: MIT
// How the core talks to the user and to a progress display; the GUI shows boxes and bars, tests record calls.
#pragma once

#include <string_view>

namespace core {

struct Reporter {
    virtual ~Reporter() = default;
    virtual void stop(std::string_view title, std::string_view text) = 0;  // stop icon, OK
    virtual void info(std::string_view title, std::string_view text) = 0;  // information icon, OK
};

}  // namespace core
