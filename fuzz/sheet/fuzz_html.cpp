// SPDX-License-Identifier: MIT
// Fuzz target: the HTML table reader (a web page saved as .xls): markup, entities, spans, the
// style sheet's number formats and the typing of cells by their text. The input goes to the reader itself, past the
// sniffer, so that mutations that break the page's first bytes still reach it.
#include "core/sheet/csv_writer.h"
#include "core/sheet/readers.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto source = std::make_unique<core::sheet::MemorySource>(std::string(reinterpret_cast<const char*>(data), size));
    auto file = core::sheet::detail::openHtmlFile(std::move(source), "fuzz.xls");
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
