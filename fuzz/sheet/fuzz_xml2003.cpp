// SPDX-License-Identifier: MIT
// Fuzz target: the XML Spreadsheet 2003 reader: outline, styles, cells, merges. The input goes to the
// reader itself, past the sniffer, so that mutations of the document's first bytes still reach the parser.
#include "core/sheet/csv_writer.h"
#include "core/sheet/readers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto source = std::make_unique<core::sheet::MemorySource>(std::string(reinterpret_cast<const char*>(data), size));
    auto file = core::sheet::detail::openXml2003File(std::move(source), "fuzz.xml");
    if (!file)
        return 0;
    core::sheet::WorkbookFile& book = *file.value();
    for (std::size_t i = 0; i < book.sheetCount(); ++i) {
        core::sheet::CsvWriter writer(book.formats(), book.date1904());
        writer.openMemory();
        writer.setFieldLimit(1 << 20);  // the limit's own path, without megabytes of separators per input
        (void)book.forEachRow(i, writer);
    }
    (void)book.load();
    return 0;
}
