// SPDX-License-Identifier: MIT
// The format readers behind openWorkbookFile (internal to core/sheet).
#pragma once

#include "core/sheet/byte_source.h"
#include "core/sheet/workbook_file.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core::sheet::detail {

// Each returns the file, or a Status whose message completes "Файл <name> …" (the caller adds the name).
Result<std::unique_ptr<WorkbookFile>> openCompoundFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openBiffStream(std::unique_ptr<ByteSource> source, std::string name);
// Excel 2.x-4.0: a BIFF2, BIFF3 or BIFF4 worksheet, or the BIFF4 workbook form.
Result<std::unique_ptr<WorkbookFile>> openOldBiffStream(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openXlsxFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openHtmlFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openXml2003File(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openTextFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openOdsFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openFlatOdsFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openXlsbFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openSylkFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openDifFile(std::unique_ptr<ByteSource> source, std::string name);
Result<std::unique_ptr<WorkbookFile>> openDbfFile(std::unique_ptr<ByteSource> source, std::string name);
// What a ZIP archive holds: an OpenDocument spreadsheet, an .xlsb, another document, or (the rest) an .xlsx.
enum class ZipKind { Xlsx, Ods, Xlsb, OtherOpenDocument, Word, PowerPoint };
ZipKind zipKind(ByteSource& source);
// Whether the first bytes are a dBase table's header (`size` is the file's).
bool looksLikeDbf(std::string_view head, std::uint64_t size);

// Sheets whose rows can be read in independent parts at once, on several threads (BIFF: the stream is in
// memory, and a first pass over the record headers finds where rows begin).
class SplittableRows {
public:
    struct Part {
        std::uint64_t begin = 0;      // stream positions of the part's records
        std::uint64_t end = 0;
        // The line after the previous part's last row (0 for the first part), or kFromFirstRow when that is
        // not known before the parts are read: the part's text then begins at its own first row.
        std::uint32_t firstLine = 0;
        static constexpr std::uint32_t kFromFirstRow = UINT32_MAX;
    };
    struct Plan {
        std::vector<Part> parts;
        std::optional<SheetExtent> extent;  // exact when measured over all cells, else as the file declares it
    };
    // Below about this many bytes of records a sheet is read in one piece: the parts would not pay.
    static constexpr std::uint64_t kWorthSplitting = std::uint64_t{512} << 10;
    virtual ~SplittableRows() = default;
    // nullopt when the sheet is not worth splitting or cannot be split (rows out of order). Rows may still
    // turn out out of order across or within parts planned without reading them: readPart() fails then.
    // nullopt as well when the workbook's records come to fewer than `minBytes` (splitting would not pay).
    virtual std::optional<Plan> planParts(std::size_t sheet, std::size_t parts, std::uint64_t minBytes) const = 0;
    // The rows of one part, through row() and rows() only. Safe to call from several threads at once.
    virtual Status readPart(std::size_t sheet, const Part& part, RowVisitor& visitor) const = 0;
};

// A reader that parses a sheet's stream in consecutive pieces on several threads while the stream arrives
// (the .xlsx worksheet cut before its <row> elements, an OpenDocument table before its rows). The pieces'
// rows go to visitors of the sink's making; the sink takes the pieces back in stream order.
class PiecewiseRows {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // Once, before the first piece: the extent the sheet declares.
        virtual void begin(const std::optional<SheetExtent>& extent) = 0;
        // A visitor for the next piece, on the reading thread; the piece's rows come to it through row() and
        // rows() on another thread.
        virtual RowVisitor& open() = 0;
        // The pieces in stream order, each once its rows are all read; false abandons the read.
        virtual bool accept(RowVisitor& piece) = 0;
        // The same for a reader whose rows carry no numbers (OpenDocument): each piece numbers its rows from
        // 0, and `firstRow` is where it begins, known once the pieces before it are read.
        virtual bool acceptFrom(RowVisitor& piece, std::uint32_t firstRow) = 0;
    };
    virtual ~PiecewiseRows() = default;
    // True when the whole sheet was read so and every piece accepted. False when the sheet has a shape the
    // pieces cannot read exactly as one stream would (rows without numbers where a piece begins, rows out of
    // order, damage, unusual markup) or the sink refused a piece: the caller then forgets what it took and
    // reads the sheet with forEachRow, which gives the stream's own result.
    // How large a sheet's XML must be to be read so, and about how large its pieces are.
    struct Sizes {
        std::uint64_t minBytes = 0;
        std::size_t pieceBytes = 0;
    };
    virtual bool readInPieces(std::size_t sheet, unsigned threads, Sink& sink, const Sizes& sizes) = 0;
    // The size the file declares for the sheet's stream (its XML), 0 when it has none: a hint for choosing how
    // to read it, never for allocating.
    virtual std::uint64_t declaredSheetBytes(std::size_t sheet) const = 0;
};

// Adds the file's name to a reader's message: "Файл <name> " + message.
Status nameFile(const Status& status, const std::string& name);

}  // namespace core::sheet::detail
