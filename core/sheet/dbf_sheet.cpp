// SPDX-License-Identifier: MIT
#include "core/sheet/readers.h"

namespace core::sheet::detail {

Result<std::unique_ptr<WorkbookFile>> openDbfFile(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("не поддерживается");
}

}  // namespace core::sheet::detail
namespace core::sheet::detail {
bool looksLikeDbf(std::string_view, std::uint64_t) { return false; }
}
