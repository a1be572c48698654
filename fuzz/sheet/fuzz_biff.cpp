// SPDX-License-Identifier: MIT
// Fuzz target: the BIFF5/BIFF8 reader. The input is a bare workbook stream or an .xls (the stream is then taken
// from its container), read through the public entry point and written as CSV, every sheet.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto file = core::sheet::openWorkbookBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xls");
    if (!file)
        return 0;
    core::sheet::WorkbookFile& book = *file.value();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < book.sheetCount(); ++i) {
        core::sheet::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        writer.setFieldLimit(1 << 20);  // the limit's own path, without megabytes of separators per input
        (void)book.forEachRow(i, writer);
        bytes += writer.text().size();
    }
    if (bytes < (1 << 20))
        (void)book.load();
    return 0;
}
