// SPDX-License-Identifier: MIT
#include "resources/resource_names.h"

namespace resources {

bool resourcesLinked() { return true; }

}  // namespace resources
