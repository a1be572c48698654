// SPDX-License-Identifier: MIT
// A check for the readers that read a large sheet in pieces on several threads.
#pragma once

#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

namespace sheet_test {

// Every sheet of `book` read in pieces cut before every row, and in pieces of a few kilobytes, beside one
// stream: where the reader takes the pieces, the CSV and its counts are the stream's. How many readings were
// pieced.
inline std::size_t expectPiecesReadAsOneStream(core::sheet::WorkbookFile& book, const std::string& name)
{
    std::size_t pieced = 0;
    for (std::size_t sheet = 0; sheet < book.sheetCount(); ++sheet) {
        SCOPED_TRACE(name + " sheet " + std::to_string(sheet + 1));
        core::sheet::CsvWriter one(book.formats(), book.date1904());
        one.openMemory();
        const bool read = book.forEachRow(sheet, one).isOk();
        for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{4096}}) {
            core::sheet::CsvWriter pieces(book.formats(), book.date1904());
            pieces.openMemory();
            const std::optional<core::Status> done =
                core::sheet::detail::writeInPieces(book, sheet, pieces, 3, 0, pieceBytes);
            if (!done)
                continue;
            ++pieced;
            EXPECT_TRUE(read);
            EXPECT_TRUE(done->isOk()) << done->message();
            EXPECT_TRUE(one.text() == pieces.text()) << pieceBytes;
            EXPECT_EQ(one.unencodableCells(), pieces.unencodableCells());
            EXPECT_EQ(one.formulasWithoutValueCount(), pieces.formulasWithoutValueCount());
        }
    }
    return pieced;
}

}  // namespace sheet_test
