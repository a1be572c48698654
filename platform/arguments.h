// SPDX-License-Identifier: MIT
// The program's command-line arguments as UTF-8 text, without the program's name. On Windows they come
// from the wide command line: main's argv holds them in the ANSI code page, which loses every name
// outside it.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace platform
