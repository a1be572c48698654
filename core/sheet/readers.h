// SPDX-License-Identifier: MIT
// The format readers behind openWorkbookFile (internal to core/sheet).
#pragma once

#include "core/sheet/byte_source.h"
#include "core/sheet/workbook_file.h"

#include <memory>
#include <string>

namespace core::sheet::detail {

// Each returns the file, or a Status whose message completes "Файл <name> …" (the caller adds the name).
Result<std::unique_ptr<WorkbookFile>> openCompoundFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openBiffStream(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openXlsxFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openHtmlFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openXml2003File(std::unique_ptr<ByteSource> source, std::string name);

// Adds the file's name to a reader's message: "Файл <name> " + message.
Status nameFile(const Status& status, const std::string& name);

}  // namespace core::sheet::detail
