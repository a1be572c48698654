// SPDX-License-Identifier: MIT
// Reader of Office Open XML workbooks (.xlsx, .xlsm): finds the parts of the package and reads each with its
// own handler (xlsx/*_part.cpp); worksheets are parsed as a stream.
#include "core/sheet/readers.h"
#include "core/sheet/xlsx/parts.h"
#include "core/sheet/xml_stream.h"
#include "core/sheet/zip_reader.h"

#include <algorithm>
#include <map>
#include <thread>

namespace core::sheet::detail {

namespace {

using namespace xlsx;

// How far package parts may inflate. A 1,048,576-row sheet is some hundreds of megabytes of XML.
constexpr InflateLimits kSmallPart{std::uint64_t{64} << 20, std::uint64_t{32} << 20, 400};
constexpr InflateLimits kStringsPart{std::uint64_t{1} << 30, std::uint64_t{128} << 20, 400};
constexpr InflateLimits kSheetPart{std::uint64_t{8} << 30, std::uint64_t{128} << 20, 400};

// Shared strings from this much compressed data on take long enough to read that the active sheet inflates
// meanwhile, up to kHeadReadAhead bytes ahead: no cell can be written before the table is whole, and the
// sheet's inflating is what the whole read waits for.
constexpr std::uint64_t kHeadStartStrings = std::uint64_t{64} << 10;
constexpr std::size_t kHeadReadAhead = std::size_t{24} << 20;
// The blocks it inflates into are the pieces the sheet is parsed in (readSheetInPieces), about as large as
// writeInPieces asks for.
constexpr std::size_t kHeadBlock = std::size_t{256} << 10;
// Shared strings of this much XML on are parsed in pieces of kStringsPiece on up to kStringsThreads threads
// while they inflate (the sheet inflating beside them): 22 MB of them (a million rows) in about 43 ms instead of
// 57 on a busy machine. Smaller tables read as fast on the one thread, which then has no others to share with.
constexpr std::uint64_t kPiecedStrings = std::uint64_t{8} << 20;
constexpr std::size_t kStringsPiece = std::size_t{128} << 10;
constexpr unsigned kStringsThreads = 4;

class XlsxFile final : public WorkbookFile, public PiecewiseRows {
public:
    XlsxFile(std::unique_ptr<ByteSource> source, std::string name)
        : WorkbookFile(FileFormat::Xlsx, std::move(name)), m_source(std::move(source))
    {
    }

    Status init()
    {
        auto zip = ZipReader::open(*m_source);
        if (!zip)
            return zip.status();
        m_zip = std::make_unique<ZipReader>(std::move(zip.value()));
        if (m_zip->entries().empty())
            return Status::invalidFormat("— пустой архив ZIP, в нём нет книги Excel");

        // The workbook part from the package relationships; "xl/workbook.xml" when they are missing.
        std::string workbookPart;
        if (const ZipEntry* rels = m_zip->find("_rels/.rels")) {
            std::vector<Relationship> relationships;
            if (Status s = readRelationships(small(*rels), relationships); !s)
                return s;
            for (const Relationship& r : relationships)
                if (r.type == "officeDocument")
                    workbookPart = resolvePart("", r.target);
        }
        if (workbookPart.empty() || !m_zip->find(workbookPart))
            workbookPart = "xl/workbook.xml";
        const ZipEntry* workbookEntry = m_zip->find(workbookPart);
        if (!workbookEntry)
            return notWorkbook();

        WorkbookPart workbook;
        if (Status s = readWorkbookPart(small(*workbookEntry), workbook); !s)
            return s;
        std::map<std::string, Relationship> byId;
        std::string stringsPart, stylesPart;
        if (const ZipEntry* rels = m_zip->find(relationshipsOf(workbookPart))) {
            std::vector<Relationship> relationships;
            if (Status s = readRelationships(small(*rels), relationships); !s)
                return s;
            for (Relationship& r : relationships) {
                r.target = resolvePart(workbookPart, r.target);
                if (r.type == "sharedStrings")
                    stringsPart = r.target;
                else if (r.type == "styles")
                    stylesPart = r.target;
                byId[r.id] = r;
            }
        }
        for (const SheetEntry& entry : workbook.sheets) {
            auto r = byId.find(entry.relationship);
            const bool worksheet = r != byId.end() && r->second.type == "worksheet";
            m_sheets.push_back(SheetInfo{entry.name, entry.hidden, worksheet});
            m_parts.push_back(r != byId.end() ? r->second.target : std::string());
        }
        if (m_sheets.empty())
            return Status::invalidFormat("повреждён: в книге нет ни одного листа");
        m_activeSheet = workbook.activeTab < m_sheets.size() ? workbook.activeTab : 0;
        m_date1904 = workbook.date1904;

        std::vector<Style> styles;
        if (const ZipEntry* entry = stylesPart.empty() ? nullptr : m_zip->find(stylesPart)) {
            if (Status s = readStylesPart(small(*entry), styles); !s)
                return s;
        }
        if (styles.empty())
            styles.emplace_back();
        // Formats for ISO-dated cells (t="d") whose own style shows no date.
        Style date, dateTime, time;
        date.numberFormat = "dd.mm.yyyy";
        dateTime.numberFormat = "dd.mm.yyyy hh:mm:ss";
        time.numberFormat = "hh:mm:ss";
        m_dateStyle = static_cast<std::uint32_t>(styles.size());
        styles.push_back(date);
        styles.push_back(dateTime);
        styles.push_back(time);
        setStyles(std::move(styles));

        if (const ZipEntry* entry = stringsPart.empty() ? nullptr : m_zip->find(stringsPart)) {
            if (entry->compressedSize >= kHeadStartStrings && std::thread::hardware_concurrency() > 1)
                startHead(m_activeSheet);
            // The texts are fewer bytes than the part; what the declared size reserves beyond them is never
            // touched (and a false size is capped by the table's own limit).
            const std::uint64_t declared = std::min<std::uint64_t>(entry->size, kMaxSharedStringBytes);
            m_strings.reserve(static_cast<std::size_t>(declared / 16), static_cast<std::size_t>(declared));
            if (!readStringsInPieces(*entry)) {
                m_strings = StringTable();
                m_strings.reserve(static_cast<std::size_t>(declared / 16), static_cast<std::size_t>(declared));
                if (Status s = readSharedStrings(large(*entry, kStringsPart), m_strings); !s)
                    return s;
            }
        }
        return Status::ok();
    }

    bool readInPieces(std::size_t index, unsigned threads, Sink& sink, const Sizes& sizes) override
    {
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        if (!entry || !m_sheets[index].worksheet || entry->size < sizes.minBytes)
            return false;
        std::unique_ptr<ZipEntryStream> stream = takeHead(*entry);
        if (!stream) {
            auto opened = m_zip->openEntry(*entry, kSheetPart, true, ZipReader::kDefaultReadAhead, sizes.pieceBytes);
            if (!opened)
                return false;
            stream = std::move(opened.value());
        }
        const SheetContext context{&m_strings, &m_formats, m_dateStyle, m_dateStyle + 1, m_dateStyle + 2, m_date1904};
        return readSheetInPieces(*stream, context, threads, sizes.pieceBytes, sink, entry->name);
    }

    std::uint64_t declaredSheetBytes(std::size_t index) const override
    {
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        return entry && m_sheets[index].worksheet ? entry->size : 0;
    }

protected:
    Status readRows(std::size_t index, RowVisitor& visitor) override
    {
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        if (!entry || !m_sheets[index].worksheet) {
            // A chart sheet, or a sheet whose part is missing: no cells.
            if (Status s = visitor.beginSheet(std::nullopt); !s)
                return s;
            return visitor.endSheet();
        }
        const SheetContext context{&m_strings, &m_formats, m_dateStyle, m_dateStyle + 1, m_dateStyle + 2, m_date1904};
        const PartParser parse = large(*entry, kSheetPart);
        return streamSheet(visitor, kMaxSortedCells,
                           [&](RowVisitor& into, bool requireOrder, std::vector<CellRange>& merges, bool& outOfOrder) {
                               return readSheetPart(parse, context, into, requireOrder, merges, outOfOrder);
                           });
    }

private:
    // The fast tokenizer, or expat for a part in another encoding than UTF-8 (nothing was delivered then).
    Status parseLarge(const ZipEntry& entry, const InflateLimits& limits, XmlHandler& handler)
    {
        {
            std::unique_ptr<ZipEntryStream> stream = takeHead(entry);
            if (!stream) {
                auto opened = m_zip->openEntry(entry, limits, true);
                if (!opened)
                    return opened.status();
                stream = std::move(opened.value());
            }
            Status s = scanXml(*stream, handler, entry.name);
            if (s.code() != Status::Code::Unsupported)
                return s;
        }
        auto stream = m_zip->openEntry(entry, limits);
        if (!stream)
            return stream.status();
        return parseXml(*stream.value(), handler, entry.name);
    }

    // A large table of strings is parsed in pieces on several threads while it inflates. False when it was not
    // read so: the one stream then reads it, and says what is wrong with it.
    bool readStringsInPieces(const ZipEntry& entry)
    {
        const unsigned threads = std::min(kStringsThreads, std::thread::hardware_concurrency());
        if (entry.size < kPiecedStrings || threads < 2)
            return false;
        auto stream = m_zip->openEntry(entry, kStringsPart, true, ZipReader::kDefaultReadAhead, kStringsPiece);
        return stream && readSharedStringsInPieces(*stream.value(), m_strings, threads, kStringsPiece, entry.name);
    }

    // The sheet `index` begins inflating ahead on a thread of its own, if it is large enough to have one.
    void startHead(std::size_t index)
    {
        const std::string& part = m_parts.at(index);
        const ZipEntry* entry = part.empty() ? nullptr : m_zip->find(part);
        if (!entry || !m_sheets[index].worksheet)
            return;
        auto stream = m_zip->openEntry(*entry, kSheetPart, true, kHeadReadAhead, kHeadBlock);
        if (!stream)
            return;  // the read of the sheet itself says why
        m_head = std::move(stream.value());
        m_headEntry = entry;
    }
    // The stream started ahead for `entry`, once; null when there is none. It stays until its own sheet is
    // read (or the file closed): the memory it may hold is bounded, and callers read the active sheet.
    std::unique_ptr<ZipEntryStream> takeHead(const ZipEntry& entry)
    {
        if (m_headEntry != &entry)
            return nullptr;
        m_headEntry = nullptr;
        return std::move(m_head);
    }

    Status parsePart(const ZipEntry& entry, XmlHandler& handler)
    {
        auto stream = m_zip->openEntry(entry, kSmallPart);
        if (!stream)
            return stream.status();
        return parseXml(*stream.value(), handler, entry.name);
    }

    // A small part through expat; a large one through the tokenizer.
    PartParser small(const ZipEntry& entry)
    {
        return [this, &entry](XmlHandler& handler) { return parsePart(entry, handler); };
    }
    PartParser large(const ZipEntry& entry, const InflateLimits& limits)
    {
        return [this, &entry, &limits](XmlHandler& handler) { return parseLarge(entry, limits, handler); };
    }

    Status notWorkbook() const
    {
        if (const ZipEntry* mime = m_zip->find("mimetype")) {
            auto content = m_zip->readEntry(*mime, kSmallPart);
            if (content && content->find("opendocument.spreadsheet") != std::string::npos)
                return Status::invalidFormat("— таблица OpenDocument (.ods), а не книга Excel");
            if (content && content->find("opendocument") != std::string::npos)
                return Status::invalidFormat("— документ OpenDocument, а не книга Excel");
        }
        if (m_zip->find("word/document.xml"))
            return Status::invalidFormat("— документ Word (.docx), а не книга Excel");
        return Status::invalidFormat("— архив ZIP без книги Excel");
    }

    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<ZipReader> m_zip;
    std::vector<std::string> m_parts;
    StringTable m_strings;
    std::uint32_t m_dateStyle = 0;
    std::unique_ptr<ZipEntryStream> m_head;  // the active sheet inflating ahead; reads m_source
    const ZipEntry* m_headEntry = nullptr;
};

}  // namespace

Result<std::unique_ptr<WorkbookFile>> openXlsxFile(std::unique_ptr<ByteSource> source, std::string name)
{
    auto file = std::make_unique<XlsxFile>(std::move(source), std::move(name));
    if (Status s = file->init(); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace core::sheet::detail