// SPDX-License-Identifier: MIT
// The executable: take the instance lock first, then hand over to start-up.
#include "app/ui/startup.h"
#include "platform/instance_guard.h"
#include "platform/process.h"

int main(int argc, char** argv)
{
    // One copy per user and program path: other users of the machine run their own.
    const platform::InstanceGuard guard(platform::instanceLockName(platform::executablePath()),
                                        platform::InstanceGuard::Scope::User);
    return app::ui::MAIN(argc, argv, guard);
}
