// SPDX-License-Identifier: MIT
// The running program's own file, starting other programs, ending the process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable with links resolved.
std::filesystem::path executablePath();

// Starts `program` with `arguments` as separate arguments (no shell, nothing is interpreted) and does not wait
// for it; the child is detached so it outlives this process. False when it could not be started.
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Ends the process at once with `code`: no destructors, no handlers.
[[noreturn]] void exitNow(int code);

}  // namespace platform
