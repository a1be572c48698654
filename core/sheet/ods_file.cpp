// SPDX-License-Identifier: MIT
#include "core/sheet/readers.h"

namespace core::sheet::detail {

Result<std::unique_ptr<WorkbookFile>> openOdsFile(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("не поддерживается");
}

Result<std::unique_ptr<WorkbookFile>> openFlatOdsFile(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("не поддерживается");
}

}  // namespace core::sheet::detail
namespace core::sheet::detail {
ZipKind zipKind(ByteSource&) { return ZipKind::Xlsx; }
}
