// SPDX-License-Identifier: MIT
#include "core/sheet/readers.h"

namespace core::sheet::detail {

Result<std::unique_ptr<WorkbookFile>> openXlsbFile(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("не поддерживается");
}

}  // namespace core::sheet::detail
