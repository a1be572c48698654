// SPDX-License-Identifier: MIT
// Workbooks saved as markup: HTML tables and XML Spreadsheet 2003 with a workbook's extension.
#include "core/sheet/readers.h"

namespace core::sheet::detail {

Result<std::unique_ptr<WorkbookFile>> openHtmlFile(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("— веб-страница (HTML), а не книга Excel");
}

Result<std::unique_ptr<WorkbookFile>> openXml2003File(std::unique_ptr<ByteSource>, std::string)
{
    return Status::unsupported("— таблица XML Spreadsheet 2003, а не книга Excel");
}

}  // namespace core::sheet::detail
