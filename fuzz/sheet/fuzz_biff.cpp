// SPDX-License-Identifier: MIT
// Fuzz target: the BIFF5/BIFF8 reader. The input is a bare workbook stream or an .xls (the stream is then taken
// from its container), read through the public entry point and written as CSV, every sheet, once streamed
// and once read in parts at once: the two must agree.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>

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
        const bool read = book.forEachRow(i, writer).isOk();
        bytes += writer.text().size();
        // Read in parts on several threads (split whatever its size), a sheet must give the same bytes.
        if (!read)
            continue;
        core::sheet::CsvWriter parts(book.formats(), book.date1904());
        parts.openMemory();
        const std::optional<core::Status> done = core::sheet::detail::writeInParts(book, i, parts, 3, 0);
        if (done && (!done->isOk() || parts.text() != writer.text()))
            __builtin_trap();
    }
    if (bytes < (1 << 20))
        (void)book.load();
    return 0;
}
