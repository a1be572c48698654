// SPDX-License-Identifier: MIT
#include "core/text/environment.h"

namespace core::text {

Environment& environment()
{
    static Environment instance;
    return instance;
}

}  // namespace core::text
