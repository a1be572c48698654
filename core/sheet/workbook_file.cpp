// SPDX-License-Identifier: MIT
// Opening a workbook file by its content, and what every kind of opened file shares.
#include "core/sheet/workbook_file.h"

#include "core/sheet/biff_reader.h"
#include "core/sheet/cfb_reader.h"
#include "core/sheet/readers.h"
#include "core/sheet/worker_pool.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core::sheet {

namespace {

// Opens a workbook by what its first bytes show, not by its file extension. A path or a byte
// string becomes a ByteSource; openSource sniffs up to 4096 bytes of it and hands ownership to the
// opener for that format. The openers return messages without a subject, and nameFile puts the
// file's name in front once. Rows then flow from the format's readRows through a FailureTracker to
// the visitor, and load() uses the same path to fill a Workbook. Bytes may be mapped from disk, so
// the BIFF code checks that they are still intact after reading and before trusting the result.
constexpr std::uint64_t kMaxBinaryFile = std::uint64_t{1} << 30;  // .xls files are read whole
// A mapped file that lost bytes while it was read (see os::FileMapping): what came of them is not the file's.
Status changedWhileRead()
{
    // The text has no subject because nameFile adds it; EIO travels along as the system error.
    return Status::ioError("не удалось прочитать: файл изменился или стал недоступен во время чтения", EIO);
}

// Remembers whether a failure came from the visitor, so that only the file's own failures get its name.
class FailureTracker final : public RowVisitor {
public:
    // Keeps a reference, so the inner visitor must outlive the tracker.
    explicit FailureTracker(RowVisitor& inner) : m_inner(inner) {}
    Status beginSheet(const std::optional<SheetExtent>& extent) override { return track(m_inner.beginSheet(extent)); }
    Status row(std::uint32_t index, std::span<const CellView> cells) override
    {
        return track(m_inner.row(index, cells));
    }
    Status rows(RowBatch& batch) override { return track(m_inner.rows(batch)); }
    Status merges(std::span<const CellRange> ranges) override { return track(m_inner.merges(ranges)); }
    // Returns nothing, so there is no outcome to track.
    void formulasWithoutValue(std::uint64_t count) override { m_inner.formulasWithoutValue(count); }
    Status endSheet() override { return track(m_inner.endSheet()); }
    // The answer is passed on as it is: a false here does not count as a visitor failure.
    bool restart() override { return m_inner.restart(); }
    bool visitorFailed() const { return m_failed; }

private:
    // The flag stays set once a call has failed, whatever status the reader itself returns
    // afterwards.
    Status track(Status s)
    {
        if (!s)
            m_failed = true;
        return s;
    }
    RowVisitor& m_inner;
    bool m_failed = false;
};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Folds ASCII letters only, so bytes of other encodings are compared unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only text is folded, so the needle must be given in lower case: "<table" finds "<TABLE", but
// "<Table" as a needle would find nothing.
bool containsIgnoringCase(std::string_view text, std::string_view needle)
{
    if (needle.size() > text.size())
        return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && asciiLower(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

// What the first bytes of a file say it is.
enum class Sniffed {
    // Compound and Zip name just the container. What it holds is settled later, by stream names in
    // openCompoundFile and by zipKind in openSource.
    Empty, Compound, Zip, BiffStream, OldBiff, Html, Xml2003, FlatOds, OtherXml, Rtf, Pdf, Sylk, Dif, Dbf, Text, Unknown
};

// The order of tests matters: fixed binary signatures come first, then markup, then the text
// formats with a known opening, and plain text last, because many of the others would pass as
// text. head holds the start of the file, size is the length of the whole.
Sniffed sniff(std::string_view head, std::uint64_t size)
{
    if (size == 0)
        return Sniffed::Empty;
    if (startsWith(head, kCfbSignature))
        return Sniffed::Compound;
    // The second signature opens an archive without entries, the third a spanned one.
    if (startsWith(head, "PK\x03\x04") || startsWith(head, std::string_view("PK\x05\x06", 4)) ||
        startsWith(head, "PK\x07\x08"))
        return Sniffed::Zip;
    // A BIFF stream starts with a BOF record, whose second byte tells the generation: 00, 02 and
    // 04 for BIFF2 to BIFF4, 08 for BIFF5 and BIFF8. The first byte is also a tab, so this comes
    // before the text tests.
    if (head.size() >= 4 && head[0] == '\x09' && (head[1] == '\x00' || head[1] == '\x02' || head[1] == '\x04'))
        return Sniffed::OldBiff;
    if (head.size() >= 4 && head[0] == '\x09' && head[1] == '\x08')
        return Sniffed::BiffStream;
    if (detail::looksLikeDbf(head, size))
        return Sniffed::Dbf;
    if (startsWith(head, "{\\rtf"))
        return Sniffed::Rtf;
    if (startsWith(head, "%PDF"))
        return Sniffed::Pdf;
    // Markup: skip a byte-order mark and blanks; UTF-16 text is recognised by its zero bytes.
    std::string narrow;
    // body views either head or narrow, so narrow has to live as long as the function still reads
    // body.
    std::string_view body = head;
    if (startsWith(body, "\xEF\xBB\xBF"))
        body.remove_prefix(3);
    // Dropping the zero bytes turns ASCII characters in UTF-16 of either byte order into single
    // bytes: FF FE 3C 00 68 00 becomes "<h". Other characters come out garbled, which does no harm
    // as the patterns below are ASCII. Index 2 skips the byte-order mark.
    if (startsWith(body, "\xFF\xFE") || startsWith(body, "\xFE\xFF")) {
        for (std::size_t i = 2; i < body.size(); ++i)
            if (body[i] != '\0')
                narrow.push_back(body[i]);
        body = narrow;
    }
    while (!body.empty() &&
           (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n'))
        body.remove_prefix(1);
    if (!body.empty() && body.front() == '<') {
        // Before HTML: an OpenDocument's "<table:table" and "<office:body" look like HTML tags.
        if (containsIgnoringCase(body, "urn:oasis:names:tc:opendocument:xmlns:office:1.0"))
            return Sniffed::FlatOds;
        // Must also precede the HTML test: this format has a <Table> element, which matches
        // "<table" once case is ignored.
        if (containsIgnoringCase(body, "urn:schemas-microsoft-com:office:spreadsheet") ||
            containsIgnoringCase(body, "<?mso-application progid=\"excel.sheet\""))
            return Sniffed::Xml2003;
        // The tags may stand anywhere in the sample, so a fragment that has a table but no <html>
        // still counts.
        if (containsIgnoringCase(body, "<html") || containsIgnoringCase(body, "<!doctype html") ||
            containsIgnoringCase(body, "<table") || containsIgnoringCase(body, "<head") ||
            containsIgnoringCase(body, "<body"))
            return Sniffed::Html;
        // Whatever else begins with '<' ends here, and openSource refuses it.
        return Sniffed::OtherXml;
    }
    // SYLK begins with its ID record, DIF with its TABLE header; whoever wrote them.
    if (startsWith(body, "ID;"))
        return Sniffed::Sylk;
    if (startsWith(body, "TABLE\r\n0,") || startsWith(body, "TABLE\n0,"))
        return Sniffed::Dif;
    // A byte-order mark is enough to call it text, without the byte counts below. It is looked for
    // in head because body has already lost it.
    if (!narrow.empty() || startsWith(head, "\xEF\xBB\xBF"))
        return Sniffed::Text;
    std::size_t printable = 0, oddZeros = 0;
    // Counts byte pairs with a non-zero low byte and a zero high byte, as ASCII looks in
    // little-endian UTF-16.
    for (std::size_t i = 1; i < head.size(); i += 2)
        oddZeros += head[i] == '\0' && head[i - 1] != '\0';
    // At least half of the pairs must look that way: 8 bytes make 4 pairs, so two are enough.
    if (head.size() >= 4 && oddZeros * 2 >= head.size() / 2)
        return Sniffed::Text;  // UTF-16 without a byte-order mark
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 or 8-bit Cyrillic
    // text, would otherwise be negative and count as unprintable. 0x1A is the end-of-file mark of
    // DOS text files.
    for (char c : head)
        printable += (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r' || c == '\n' || c == '\x1A');
    // A single other control byte in the sample makes the file Unknown.
    if (printable == head.size())
        return Sniffed::Text;
    return Sniffed::Unknown;
}

// Takes over the source and moves it into the chosen opener. A case either returns a message that
// already names the file, or assigns result and breaks so that the name is added at the end.
Result<std::unique_ptr<WorkbookFile>> openSource(std::unique_ptr<ByteSource> source, const std::string& name)
{
    char head[4096];
    // The minimum is taken in 64 bits before narrowing, so a size beyond 32 bits still gives 4096.
    const std::size_t headSize = static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), sizeof head));
    if (!source->read(0, head, headSize))
        return Status::ioError("Файл " + name + " не удалось прочитать");
    // Remains the answer if a ZipKind matches none of the inner cases.
    Result<std::unique_ptr<WorkbookFile>> result = Status::invalidFormat("не является книгой Excel");
    switch (sniff(std::string_view(head, headSize), source->size())) {
    case Sniffed::Empty:
        // Returned directly: with a break, nameFile would put the name in front a second time.
        return Status::invalidFormat("Файл " + name + " пуст (0 байт), в нём нет книги Excel");
    case Sniffed::Compound:
        result = detail::openCompoundFile(std::move(source), name);
        break;
    case Sniffed::Zip:
        // The archive is examined through a reference while this function still owns the source;
        // the move comes after the kind is known.
        switch (detail::zipKind(*source)) {
        case detail::ZipKind::Xlsx: result = detail::openXlsxFile(std::move(source), name); break;
        case detail::ZipKind::Ods: result = detail::openOdsFile(std::move(source), name); break;
        case detail::ZipKind::Xlsb: result = detail::openXlsbFile(std::move(source), name); break;
        case detail::ZipKind::OtherOpenDocument:
            return Status::invalidFormat("Файл " + name + " — документ OpenDocument, но не электронная таблица");
        // The same words as for the older documents in an OLE2 container.
        case detail::ZipKind::Word:
            return Status::invalidFormat("Файл " + name + " — документ Word, а не книга Excel");
        case detail::ZipKind::PowerPoint:
            return Status::invalidFormat("Файл " + name + " — презентация PowerPoint, а не книга Excel");
        }
        break;
    case Sniffed::FlatOds:
        result = detail::openFlatOdsFile(std::move(source), name);
        break;
    case Sniffed::Sylk:
        result = detail::openSylkFile(std::move(source), name);
        break;
    case Sniffed::Dif:
        result = detail::openDifFile(std::move(source), name);
        break;
    case Sniffed::Dbf:
        result = detail::openDbfFile(std::move(source), name);
        break;
    case Sniffed::BiffStream:
        result = detail::openBiffStream(std::move(source), name);
        break;
    case Sniffed::OldBiff:
        result = detail::openOldBiffStream(std::move(source), name);
        break;
    case Sniffed::Html:
        result = detail::openHtmlFile(std::move(source), name);
        break;
    case Sniffed::Xml2003:
        result = detail::openXml2003File(std::move(source), name);
        break;
    case Sniffed::OtherXml:
        return Status::invalidFormat("Файл " + name + " — документ XML, а не книга Excel");
    case Sniffed::Rtf:
        return Status::invalidFormat("Файл " + name + " — документ RTF, а не книга Excel");
    case Sniffed::Pdf:
        return Status::invalidFormat("Файл " + name + " — документ PDF, а не книга Excel");
    case Sniffed::Text:
        result = detail::openTextFile(std::move(source), name);
        break;
    case Sniffed::Unknown:
        return Status::invalidFormat("Файл " + name + " не является книгой Excel: формат не распознан");
    }
    // Turns an opener's "зашифрован паролем" into "Файл a.xls зашифрован паролем", with the status
    // code kept.
    if (!result)
        return detail::nameFile(result.status(), name);
    return result;
}

// ---- Excel 97-2003 and 5.0/95: a BIFF stream, normally inside an OLE2 container ----

class BiffFile final : public WorkbookFile, public detail::SplittableRows {
public:
    // The format is provisional; init sets it from the version found in the stream.
    BiffFile(std::string name) : WorkbookFile(FileFormat::Biff8, std::move(name)) {}

    // Takes the stream bytes (a view into `bytes` or into `storage`, which keep them) and reads the globals.
    Status init(std::unique_ptr<ByteSource> bytes, ByteBuffer storage, std::string_view stream)
    {
        // The owners are stored before the stream is parsed, because the reader goes on using
        // these bytes for later row reads.
        m_bytes = std::move(bytes);
        m_storage = std::move(storage);
        auto reader = BiffReader::open(stream);
        // Checked ahead of the reader's own status: lost bytes can make a sound file look damaged,
        // or let a wrong result pass as success.
        if (!m_storage.intact())
            return changedWhileRead();
        if (!reader)
            return reader.status();
        m_reader = std::make_unique<BiffReader>(std::move(reader.value()));
        m_format = m_reader->version() >= 8 ? FileFormat::Biff8 : FileFormat::Biff5;
        // Sheets of other types are listed too. A position in m_sheets is the number later passed
        // to BiffReader, so leaving one out would shift those after it. Visibility 0 is a visible
        // sheet and type 0 a worksheet.
        for (const BiffSheetEntry& e : m_reader->sheets())
            m_sheets.push_back(SheetInfo{e.name, e.visibility != 0, e.type == 0});
        m_activeSheet = m_reader->activeSheet();
        m_date1904 = m_reader->date1904();
        setStyles(m_reader->styles());
        return Status::ok();
    }

    // nullopt tells the caller to read the sheet in one go.
    std::optional<Plan> planParts(std::size_t sheet, std::size_t parts, std::uint64_t minBytes) const override
    {
        std::vector<BiffReader::Part> split;
        std::optional<SheetExtent> extent;
        // The size test comes first and spares the planning for small files; one part alone would
        // gain nothing over a plain read.
        if (m_storage.size() + m_bytes->size() < minBytes ||
            !m_reader->planParts(sheet, parts, split, extent) || split.size() < 2)
            return std::nullopt;
        Plan plan;
        plan.extent = extent;
        for (const BiffReader::Part& p : split)
            plan.parts.push_back(Part{p.begin, p.end, p.firstLine});
        return plan;
    }
    // The sheet number is not needed, since the part carries its own begin, end and first line.
    Status readPart(std::size_t, const Part& part, RowVisitor& visitor) const override
    {
        Status read = m_reader->readPart(BiffReader::Part{part.begin, part.end, part.firstLine}, visitor);
        return m_storage.intact() ? read : changedWhileRead();
    }

protected:
    Status readRows(std::size_t sheet, RowVisitor& visitor) override
    {
        // Rows may have reached the visitor before a loss of bytes shows, so the check follows the
        // read and fails it as a whole, even when the reader reported success.
        Status read = m_reader->forEachRow(sheet, visitor);
        return m_storage.intact() ? read : changedWhileRead();
    }

private:
    // Members are destroyed in reverse order, so m_reader goes before the bytes it reads from.
    std::unique_ptr<ByteSource> m_bytes;
    ByteBuffer m_storage;
    std::unique_ptr<BiffReader> m_reader;
};

// Reads a whole (binary) file into memory: BIFF needs random access over its stream.
Result<std::unique_ptr<ByteSource>> inMemory(std::unique_ptr<ByteSource> source)
{
    // A source that can already show its bytes is handed back as it is, without a copy.
    if (!source->view().empty())
        return source;
    // Tested before the allocation below. A file of exactly 2^30 bytes still passes; the message
    // gives the limit as 2^30 >> 20 = 1024 МБ.
    if (source->size() > kMaxBinaryFile)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxBinaryFile >> 20) + " МБ");
    std::string bytes(static_cast<std::size_t>(source->size()), '\0');
    if (!source->read(0, bytes.data(), bytes.size()))
        return Status::ioError("не удалось прочитать");
    return std::unique_ptr<ByteSource>(std::make_unique<MemorySource>(std::move(bytes)));
}

}  // namespace

// The views point at literals; a value without a case gives "?".
std::string_view formatName(FileFormat format)
{
    switch (format) {
    case FileFormat::Biff8: return "Excel 97-2003";
    case FileFormat::Biff5: return "Excel 5.0/95";
    case FileFormat::Biff4: return "Excel 2.x-4.0";
    case FileFormat::Xlsx: return "Excel 2007 и новее (.xlsx)";
    case FileFormat::Html: return "веб-страница (HTML)";
    case FileFormat::Xml2003: return "XML Spreadsheet 2003";
    case FileFormat::Text: return "текст с разделителями (CSV)";
    case FileFormat::Ods: return "OpenDocument (.ods)";
    case FileFormat::Xlsb: return "двоичная книга Excel (.xlsb)";
    case FileFormat::Sylk: return "SYLK";
    case FileFormat::Dif: return "DIF";
    case FileFormat::Dbf: return "таблица dBase (.dbf)";
    }
    return "?";
}

// Keeps m_formats parallel to m_styles, one entry per style index, so formats are parsed once and
// not for each cell. An empty list becomes one default style, which makes index 0 valid.
void WorkbookFile::setStyles(std::vector<Style> styles)
{
    if (styles.empty())
        styles.emplace_back();
    m_styles = std::move(styles);
    m_formats.clear();
    m_formats.reserve(m_styles.size());
    for (const Style& s : m_styles)
        m_formats.push_back(s.format());
}

// The file's name is added only when the visitor did not fail. If a visitor stops because its own
// output cannot be written, the message must not blame the file being read.
Status WorkbookFile::forEachRow(std::size_t sheet, RowVisitor& visitor)
{
    FailureTracker tracker(visitor);
    Status s = readRows(sheet, tracker);
    if (s || tracker.visitorFailed())
        return s;
    return detail::nameFile(s, m_displayName);
}

// Replaces whatever the sheet held. An index out of range throws from at().
Status WorkbookFile::loadSheet(std::size_t index, Sheet& sheet)
{
    sheet = Sheet(m_sheets.at(index).name);
    // The collector gets the name as a prefix because its failures, such as reaching the cell
    // limit, count as visitor failures and forEachRow leaves them unnamed.
    SheetCollector loader(sheet, kMaxLoadedCells, "Файл " + m_displayName + " ");
    return forEachRow(index, loader);
}

// Loads the sheets in file order without skipping hidden ones or other types, so m_activeSheet
// still points at the same sheet. The first sheet that fails ends the load and no partial workbook
// is returned.
Result<Workbook> WorkbookFile::load()
{
    Workbook workbook;
    // The file's style order keeps the cells' style indexes valid.
    workbook.replaceStyles(m_styles);
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        // Used within this pass only: the next addSheet may move the sheets.
        Sheet& sheet = workbook.addSheet(m_sheets[i].name);
        if (Status s = loadSheet(i, sheet); !s)
            return s;
    }
    workbook.setActiveSheetIndex(m_activeSheet);
    workbook.setDate1904(m_date1904);
    return workbook;
}

Result<std::unique_ptr<WorkbookFile>> openWorkbookFile(const std::filesystem::path& path)
{
    const std::string name = utf8Of(path.filename());
    auto source = FileSource::open(path);
    if (!source) {
        // A missing file gets its own code and wording; other failures become an I/O error that
        // keeps the system's message and number.
        if (source.status().code() == Status::Code::NotFound)
            return Status::notFound("Файл " + name + " не найден");
        return Status::ioError("Файл " + name + " не удалось открыть: " + source.status().message(),
                               source.status().systemError());
    }
    return openSource(std::move(source.value()), name);
}

Result<std::unique_ptr<WorkbookFile>> openWorkbookBytes(std::string bytes, const std::string& displayName)
{
    return openSource(std::make_unique<MemorySource>(std::move(bytes)), displayName);
}

namespace detail {

// Rebuilds the status with the same code and a longer message. The system error is carried over
// for I/O errors, and an Ok status comes back unchanged.
Status nameFile(const Status& status, const std::string& name)
{
    const std::string message = "Файл " + name + " " + status.message();
    switch (status.code()) {
    case Status::Code::Ok: return status;
    case Status::Code::NotFound: return Status::notFound(message);
    case Status::Code::InvalidFormat: return Status::invalidFormat(message);
    case Status::Code::IoError: return Status::ioError(message, status.systemError());
    case Status::Code::Unsupported: return Status::unsupported(message);
    case Status::Code::LimitExceeded: return Status::limitExceeded(message);
    }
    return Status::invalidFormat(message);
}

// Messages here start in mid-sentence, as openSource puts "Файл" and the name before them.
Result<std::unique_ptr<WorkbookFile>> openCompoundFile(std::unique_ptr<ByteSource> source, std::string name)
{
    if (source->size() > kMaxBinaryFile)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxBinaryFile >> 20) + " МБ");
    // The container is read piecewise: only the workbook stream is gathered into memory (or mapped).
    auto cfb = CfbReader::open(*source);
    if (!cfb)
        return cfb.status();
    // Excel 97 and later write "Workbook", 5.0/95 write "Book". In a file with both, the newer
    // stream is used.
    std::optional<std::size_t> stream = cfb->findStream("Workbook");
    if (!stream)
        stream = cfb->findStream("Book");
    if (!stream) {
        // A password-protected .xlsx is stored as an OLE2 container with these streams, so it
        // arrives here and not among the ZIP files. The tests in this block only choose the
        // message.
        if (cfb->findStream("EncryptedPackage") || cfb->findStream("EncryptionInfo"))
            return Status::unsupported("зашифрован паролем");
        if (cfb->findStream("WordDocument"))
            return Status::invalidFormat("— документ Word, а не книга Excel");
        if (cfb->findStream("PowerPoint Document"))
            return Status::invalidFormat("— презентация PowerPoint, а не книга Excel");
        return Status::invalidFormat("не является книгой Excel: в контейнере OLE2 нет потока книги");
    }
    // The threads for the sheet's parts start while the stream and the globals are read.
    if (cfb->entries()[*stream].size >= SplittableRows::kWorthSplitting)
        WorkerPool::shared().warmUp();
    // The stream's bytes can lie in storage or in the source, so both are handed to the BiffFile
    // along with the view.
    ByteBuffer storage;
    std::string_view bytes;
    if (Status s = cfb->readStream(*stream, kMaxWorkbookStream, storage, bytes); !s)
        return s;
    // Comes before the test for an empty stream, so that a file which changed while being read is
    // not reported as damaged.
    if (!storage.intact())
        return changedWhileRead();
    if (bytes.empty())
        return Status::invalidFormat("повреждён: поток книги пуст");
    auto file = std::make_unique<BiffFile>(std::move(name));
    // The source is moved only now because the container reader works on it until the stream has
    // been fetched.
    if (Status s = file->init(std::move(source), std::move(storage), bytes); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

// For a file that is a bare BIFF stream with no container around it: the whole file is the stream,
// so the stream's limit applies to the file size.
Result<std::unique_ptr<WorkbookFile>> openBiffStream(std::unique_ptr<ByteSource> source, std::string name)
{
    if (source->size() > kMaxWorkbookStream)
        return Status::limitExceeded("слишком велик: больше " + std::to_string(kMaxWorkbookStream >> 20) + " МБ");
    // Lets the worker threads start while the file is still being read into memory.
    if (source->size() >= SplittableRows::kWorthSplitting)
        WorkerPool::shared().warmUp();
    auto memory = inMemory(std::move(source));
    if (!memory)
        return memory.status();
    // Taken before the source moves into the BiffFile. The move passes on the pointer and leaves
    // the bytes where they are, so the view stays valid.
    const std::string_view bytes = memory.value()->view();
    auto file = std::make_unique<BiffFile>(std::move(name));
    if (Status s = file->init(std::move(memory.value()), ByteBuffer(), bytes); !s)
        return s;
    return std::unique_ptr<WorkbookFile>(std::move(file));
}

}  // namespace detail

// Cuts at the last dot: "отчёт.2023.xlsx" gives "отчёт.2023". A name whose only dot comes first,
// such as ".csv", is kept whole, and an empty name gives "Лист1".
std::string sheetNameOfFile(const std::string& displayName)
{
    std::string name = displayName;
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? "Лист1" : name;
}

}  // namespace core::sheet
