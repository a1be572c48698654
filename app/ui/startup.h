// SPDX-License-Identifier: MIT
// The process entry: start-up in its fixed order, the event loop, shutdown.
#pragma once

namespace platform {
class InstanceGuard;
}

namespace app::ui {

// Runs the program and returns its exit code. `guard` is the instance lock main created first thing.
int MAIN(int& argc, char** argv, const platform::InstanceGuard& guard);

}  // namespace app::ui
