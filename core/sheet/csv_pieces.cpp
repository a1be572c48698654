// SPDX-License-Identifier: MIT
// CSV export of a sheet whose stream is parsed in pieces on several threads: each piece's lines are formatted
// into memory on the thread that read it, and written in order by the one writer of the file.
#include "core/sheet/csv_writer.h"

#include "core/sheet/readers.h"
#include "core/sheet/workbook_file.h"

#include <algorithm>
#include <cassert>
#include <deque>

namespace core::sheet {

namespace {

// The text a piece may make in memory; more (a few cells of very long shared strings) is left to the stream.
constexpr std::size_t kPieceTextLimit = std::size_t{16} << 20;

class CsvPieces final : public detail::PiecewiseRows::Sink {
public:
    CsvPieces(const WorkbookFile& file, CsvWriter& output) : m_file(file), m_output(output) {}

    void begin(const std::optional<SheetExtent>& extent) override
    {
        m_extent = extent;
        (void)m_output.beginSheet(extent);
    }

    RowVisitor& open() override
    {
        std::unique_ptr<CsvWriter> writer;
        if (!m_spare.empty()) {
            writer = std::move(m_spare.back());
            m_spare.pop_back();
            (void)writer->restart();
        } else {
            writer = std::make_unique<CsvWriter>(m_file.formats(), m_file.date1904());
            writer->openMemory();
            writer->setMemoryLimit(kPieceTextLimit);
        }
        writer->startAtLine(CsvWriter::kFromFirstRow);
        writer->judgeAhead(m_output.judge());  // on the thread that parses the piece, as its lines come
        (void)writer->beginSheet(m_extent);
        m_open.push_back(std::move(writer));
        return *m_open.back();
    }

    bool accept(RowVisitor& piece) override { return acceptFrom(piece, 0); }

    bool acceptFrom(RowVisitor& piece, std::uint32_t firstRow) override
    {
        std::unique_ptr<CsvWriter> writer = std::move(m_open.front());
        m_open.pop_front();
        assert(writer.get() == &piece);
        (void)piece;
        const bool ok = writer->finishPart().isOk() && writer->shiftLines(firstRow) && m_output.appendPart(*writer);
        m_spare.push_back(std::move(writer));
        return ok;
    }

private:
    const WorkbookFile& m_file;
    CsvWriter& m_output;
    std::optional<SheetExtent> m_extent;
    std::deque<std::unique_ptr<CsvWriter>> m_open;  // pieces handed out, oldest first
    std::vector<std::unique_ptr<CsvWriter>> m_spare;
};

}  // namespace

bool CsvWriter::shiftLines(std::uint32_t rows)
{
    if (!m_anyRow || rows == 0)
        return true;
    if (m_nextRow > kMaxRows - std::min(rows, kMaxRows))
        return false;
    m_firstLine += rows;
    m_nextRow += rows;
    return true;
}

bool CsvWriter::appendPart(const CsvWriter& part)
{
    if (!m_status)
        return false;
    m_formulasWithoutValue += part.m_formulasWithoutValue;
    if (!part.m_anyRow)
        return true;
    if (m_anyRow && part.m_firstLine < m_nextRow)
        return false;
    // The stream counts each line at the width known when it is written, which is at most this one.
    m_width = std::max(m_width, part.m_width);
    m_fields += (std::uint64_t{part.m_nextRow} - m_nextRow) * m_width;
    if (m_fields > m_fieldLimit)
        return false;
    for (; m_nextRow < part.m_firstLine; ++m_nextRow) {
        m_buffer.append(m_width - 1, ';');
        endLine(m_width);
        if (m_buffer.size() >= flushAt() && !flushBuffer(true))
            return false;
    }
    if (!writeEncoded(part.text(), part.ahead()))
        return false;
    m_usedWidth = std::max(m_usedWidth, part.m_usedWidth);
    m_narrowest = std::min(m_narrowest, part.m_narrowest);
    m_widest = std::max(m_widest, part.m_widest);
    m_nextRow = part.m_nextRow;
    m_anyRow = true;
    m_unencodable += part.m_unencodable;
    return true;
}

std::optional<Status> detail::writeInPieces(WorkbookFile& file, std::size_t sheet, CsvWriter& output,
                                            unsigned threads, std::uint64_t minBytes, std::size_t pieceBytes)
{
    auto* piecewise = dynamic_cast<detail::PiecewiseRows*>(&file);
    if (!piecewise || threads < 2)
        return std::nullopt;
    CsvPieces sink(file, output);
    const detail::PiecewiseRows::Sizes sizes{minBytes, pieceBytes};
    if (piecewise->readInPieces(sheet, threads, sink, sizes)) {
        if (Status s = output.endSheet(); !s)
            return s;
        return output.commit();
    }
    if (!output.status())
        return output.status();
    if (!output.restart())
        return Status::ioError("не удалось начать файл CSV заново");
    return std::nullopt;
}

}  // namespace core::sheet
