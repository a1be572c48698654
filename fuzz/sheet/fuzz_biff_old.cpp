// SPDX-License-Identifier: MIT
// Fuzz target: the Excel 2.x-4.0 reader (BIFF2, BIFF3, BIFF4 worksheets and the BIFF4 workbook). The input is
// a bare stream; every sheet is written as CSV and the whole workbook loaded.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Only the old BOF records lead here: anything else is another target's.
    if (size < 4 || data[0] != 0x09 || (data[1] != 0x00 && data[1] != 0x02 && data[1] != 0x04))
        return 0;
    auto file = core::sheet::openWorkbookBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xls");
    if (!file)
        return 0;
    core::sheet::WorkbookFile& book = *file.value();
    for (std::size_t i = 0; i < book.sheetCount(); ++i) {
        core::sheet::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        writer.setFieldLimit(1 << 20);
        (void)book.forEachRow(i, writer);
    }
    (void)book.load();
    return 0;
}
