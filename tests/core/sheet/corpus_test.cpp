// SPDX-License-Identifier: MIT
// The corpus of real workbooks written by other programs (tests/data/workbooks): every file converts or fails with a
// reason; known values are pinned; and the cells of the .xls files agree with an independent reader (python3-xlrd)
// where it is installed.
#include "core/sheet/csv_writer.h"
#include "core/sheet/readers.h"
#include "core/sheet/workbook_file.h"

#include "pieces_check.h"
#include "sheet_test_support.h"
#include "support/checkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

// Counts what forEachRow delivers and checks its promises: rows increasing, cells sorted and unique.
class CheckingVisitor final : public cs::RowVisitor {
public:
    core::Status row(std::uint32_t index, std::span<const cs::CellView> cells) override
    {
        EXPECT_TRUE(!m_any || index > m_last) << "row " << index << " after " << m_last;
        EXPECT_FALSE(cells.empty());
        for (std::size_t i = 1; i < cells.size(); ++i)
            EXPECT_LT(cells[i - 1].column, cells[i].column);
        m_any = true;
        m_last = index;
        m_cells += cells.size();
        return core::Status::ok();
    }
    std::size_t cells() const { return m_cells; }

private:
    bool m_any = false;
    std::uint32_t m_last = 0;
    std::size_t m_cells = 0;
};

const std::string kFilePrefix = "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB ";  // "Файл "

std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus())) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".xls" || ext == ".xlsx")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string csvOfFile(const std::string& name, std::optional<std::size_t> sheet = {})
{
    auto file = cs::openWorkbookFile(corpus() / name);
    if (!file)
        return "ERROR: " + file.status().message();
    TempDir dir;
    if (core::Status s = cs::saveCsv(*file.value(), dir / "out.csv", sheet); !s)
        return "ERROR: " + s.message();
    return readFile(dir / "out.csv");
}

std::vector<std::string> lines(const std::string& csv)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = csv.find("\r\n", start)) != std::string::npos; start = at + 2)
        out.push_back(csv.substr(start, at - start));
    return out;
}

cs::Workbook loaded(const std::string& name)
{
    auto file = cs::openWorkbookFile(corpus() / name);
    EXPECT_TRUE(file) << file.status().message();
    if (!file)
        return {};
    auto book = file.value()->load();
    EXPECT_TRUE(book) << book.status().message();
    return book ? std::move(book.value()) : cs::Workbook{};
}

}  // namespace

TEST(Corpus, EveryFileConvertsOrFailsWithAReasonThatNamesIt)
{
    std::size_t converted = 0;
    for (const auto& path : corpusFiles()) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        auto file = cs::openWorkbookFile(path);
        if (!file) {
            const std::string& message = file.status().message();
            EXPECT_EQ(message.rfind(kFilePrefix + name + " ", 0), 0u) << message;
            EXPECT_GT(message.size(), kFilePrefix.size() + name.size() + 6);
            continue;
        }
        TempDir dir;
        core::Status saved = cs::saveCsv(*file.value(), dir / "out.csv");
        if (!saved) {
            EXPECT_EQ(saved.message().rfind(kFilePrefix + name + " ", 0), 0u) << saved.message();
            continue;
        }
        ++converted;
        // Every sheet streams in order and loads.
        for (std::size_t i = 0; i < file.value()->sheetCount(); ++i) {
            CheckingVisitor visitor;
            EXPECT_TRUE(file.value()->forEachRow(i, visitor).isOk());
        }
        auto book = file.value()->load();
        EXPECT_TRUE(book) << book.status().message();
    }
    EXPECT_GE(converted, 55u);
}

TEST(Corpus, RefusedFilesSayWhy)
{
    struct Case {
        const char* file;
        const char* phrase;
    };
    const Case cases[] = {
        {"enc_biff5_xor.xls",
         "\xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD"},  // зашифрован
        {"enc_biff8_rc4_cryptoapi.xls",
         "\xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"enc_xlsx_agile.xlsx", "\xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"enc_xlsx_standard.xlsx", "\xD0\xB7\xD0\xB0\xD1\x88\xD0\xB8\xD1\x84\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"truncated_biff8.xls", "\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBD"},  // обрезан
        {"truncated_xlsx.xlsx", "\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB5\xD0\xB7\xD0\xB0\xD0\xBD"},
        {"hostile_xml_bomb.xlsx", "DTD"},
        {"notxls_word_doc.xls", "Word"},
        {"notxls_text_stub.xls",
         "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9"},  // текстовый
        {"notxlsx_empty_zip.xlsx", "ZIP"},
    };
    for (const Case& c : cases) {
        const std::string csv = csvOfFile(c.file);
        EXPECT_NE(csv.find(c.phrase), std::string::npos) << c.file << ": " << csv;
    }
}

// Values known from the files' origins, each pinned on the CSV we write (its CR LF lines) or on the cells
// of the first sheet as loaded.
struct LinePin {
    std::size_t line;
    std::string text;
    bool whole;  // else the line starts with `text`
};
struct CellPin {
    std::uint32_t row, column;
    std::string text;
};
struct PinnedCase {
    const char* name;
    const char* file;
    std::size_t lineCount = 0;  // 0: not checked
    bool exactCount = true;     // else at least lineCount lines
    std::vector<LinePin> lines = {};
    std::vector<CellPin> cells = {};
    std::string contains = {};
};

class PinnedValues : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedValues, AsTheFilesOriginsHaveThem)
{
    const PinnedCase& c = GetParam();
    const std::string csv = csvOfFile(c.file);
    const std::vector<std::string> l = lines(csv);
    if (c.lineCount > 0) {
        if (c.exactCount)
            ASSERT_EQ(l.size(), c.lineCount);
        else
            ASSERT_GE(l.size(), c.lineCount);
    }
    for (const LinePin& pin : c.lines) {
        ASSERT_LT(pin.line, l.size()) << csv.substr(0, 200);
        if (pin.whole)
            EXPECT_EQ(l[pin.line], pin.text) << "line " << pin.line;
        else
            EXPECT_EQ(l[pin.line].substr(0, pin.text.size()), pin.text) << "line " << pin.line;
    }
    if (!c.contains.empty()) {
        EXPECT_NE(csv.find(c.contains), std::string::npos) << csv.substr(0, 200);
    }
    if (!c.cells.empty()) {
        cs::Workbook book = loaded(c.file);
        ASSERT_FALSE(book.sheets().empty());
        for (const CellPin& pin : c.cells) {
            EXPECT_EQ(book.sheets()[0].value(pin.row, pin.column).text, pin.text)
                << "cell (" << pin.row << ", " << pin.column << ")";
        }
    }
}

const std::string kDates1900First = "1;01.01.1900;1900-01-01;1900-01-01";
const std::string kDates1900Last = "11111;02.06.1930;1930-06-02;1930-06-02";
const std::vector<LinePin> kDates1904 = {{0, "1;02.01.1904;", false}, {4, "11111;03.06.1934;", false}};

INSTANTIATE_TEST_SUITE_P(Corpus, PinnedValues, testing::Values(
    // 67k shared strings over 144 CONTINUE records; Danish letters, which code page 1251 lacks, take their best
    // fit (Ø and ø are O and o) or, with none (Æ, æ), "?".
    PinnedCase{.name = "SharedStringsOver144Continues", .file = "biff8_sst_67k_strings.xls", .lineCount = 6087,
               .lines = {{2, "D;B?R;Bo ?renlund;DART EL-Teknik;;Kirseb?rhe", false},
                         {6086, "R;MOHAMO;Mogens Harkj?r Moller", false}},
               .cells = {{2, 2, "Bo \xC3\x86renlund"}}},
    // Cyrillic text in a shared-string table split over CONTINUE records.
    PinnedCase{.name = "CyrillicSharedStrings", .file = "biff8_cyrillic_pricelist.xls",
               .cells = {{107, 3,
                          "\xD0\xA1\xD0\xBE\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0"
                          "\xD1\x8F \xD1\x8D\xD0\xBD\xD1\x86\xD0\xB8\xD0\xBA\xD0\xBB\xD0\xBE\xD0\xBF\xD0\xB5"
                          "\xD0\xB4\xD0\xB8\xD1\x8F \xD0\xBD\xD0\xB0\xD1\x87\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD"
                          "\xD0\xBE\xD0\xB9 \xD1\x88\xD0\xBA\xD0\xBE\xD0\xBB\xD1\x8B"}}},
    // Text whose characters cross a CONTINUE boundary, and a cell with a line break.
    PinnedCase{.name = "TextAcrossAContinue", .file = "biff8_sst_continue_large.xls",
               .cells = {{1, 0, "Type of process\non AceTP"}}},
    // Both date systems, in BIFF, xlsx and XML 2003; the text columns beside the dates are the writer's own.
    PinnedCase{.name = "Dates1900Biff8", .file = "biff8_dates_1900.xls", .lineCount = 5,
               .lines = {{0, kDates1900First, true}, {4, kDates1900Last, true}}},
    PinnedCase{.name = "Dates1900Xlsx", .file = "xlsx_dates_1900.xlsx", .lineCount = 5,
               .lines = {{0, kDates1900First, true}, {4, kDates1900Last, true}}},
    PinnedCase{.name = "Dates1904Biff8", .file = "biff8_dates_1904.xls", .lineCount = 5, .exactCount = false,
               .lines = kDates1904},
    PinnedCase{.name = "Dates1904Xlsx", .file = "xlsx_dates_1904.xlsx", .lineCount = 5, .exactCount = false,
               .lines = kDates1904},
    PinnedCase{.name = "Dates1904Biff5", .file = "biff5_dates_1904.xls", .lineCount = 5, .exactCount = false,
               .lines = kDates1904},
    PinnedCase{.name = "Dates1904Xml2003", .file = "notxls_xml2003.xls", .lineCount = 5, .exactCount = false,
               .lines = kDates1904},
    // Formula cached results of every kind, with Cyrillic text (МОСКВА Москва, ИСТИНА, #ДЕЛ/0!).
    PinnedCase{.name = "FormulaResultsOfEveryKind", .file = "biff8_cyrillic_formulas.xls", .lineCount = 8,
               .lines = {{1, "Non-latin1 text;\xCC\xCE\xD1\xCA\xC2\xC0 \xCC\xEE\xF1\xEA\xE2\xE0", true},
                         {2, "formula number;0,142857142857143", true},
                         {4, "formula zero-length text;", true},
                         {5, "formula boolean;\xC8\xD1\xD2\xC8\xCD\xC0", true},
                         {6, "formula error;#\xC4\xC5\xCB/0!", true}}},
    // BIFF5 in code page 1251, Russian number formats.
    PinnedCase{.name = "Biff5Cp1251NumberFormat", .file = "biff5_cp1251_russian.xls",
               .cells = {{3, 1, "1 234 567,89 \xD1\x80."}}},
    // Encrypted with the built-in password, which the spreadsheet application opens without asking.
    PinnedCase{.name = "DefaultPasswordOpens", .file = "enc_biff8_default_password.xls",
               .lines = {{0, "test cell value", true}}},
    // CR and LF inside texts are quoted; the same table saved as a web page keeps its line breaks.
    PinnedCase{.name = "LineBreaksQuoted", .file = "biff8_crlf_strings.xls", .contains = "\"\r\n"},
    PinnedCase{.name = "WebPageKeepsLineBreaks", .file = "notxls_html_table.xls",
               .lines = {{0, "Normal;\"abc\ndef\"", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Corpus, TheActiveSheetIsTheSelectedTab)
{
    struct Case {
        const char* file;
        std::size_t active;
    };
    for (const Case c : {Case{"biff8_hidden_first_sheets.xls", 2}, Case{"biff8_formula_stress.xls", 9},
                         Case{"xlsx_formula_stress.xlsx", 4}, Case{"biff8_dates_1900.xls", 0}}) {
        auto file = cs::openWorkbookFile(corpus() / c.file);
        ASSERT_TRUE(file) << c.file;
        EXPECT_EQ(file.value()->activeSheet(), c.active) << c.file;
    }
    // The CSV comes from the active sheet: the third of biff8_hidden_first_sheets.xls, not the first.
    EXPECT_EQ(csvOfFile("biff8_hidden_first_sheets.xls"), csvOfFile("biff8_hidden_first_sheets.xls", 2));
    EXPECT_NE(csvOfFile("biff8_hidden_first_sheets.xls"), csvOfFile("biff8_hidden_first_sheets.xls", 0));
}

#ifndef _WIN32
namespace {

// Every non-empty cell of every sheet as python3-xlrd reads it: "sheet\trow\tcol\ttype\tvalue", text as hex.
const char* const kXlrdDump = R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
out = open(sys.argv[2], 'w')
for si in range(book.nsheets):
    sh = book.sheet_by_index(si)
    for r in range(sh.nrows):
        for c, cell in enumerate(sh.row(r)):
            t = cell.ctype
            if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            if t == xlrd.XL_CELL_TEXT:
                v = cell.value.encode('utf-8').hex()
            else:
                v = repr(float(cell.value))
            out.write('%d\t%d\t%d\t%d\t%s\n' % (si, r, c, t, v))
)";

bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string hexOf(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

TEST(Corpus, XlsCellsAgreeWithXlrd)
{
    const std::string python = "/usr/bin/python3";
    TempDir dir;
    TABVERT_REQUIRE_CHECKER(std::filesystem::exists(python) && run({python, "-c", "import xlrd"}), "python3-xlrd");
    std::size_t compared = 0;
    for (const auto& path : corpusFiles()) {
        if (path.extension() != ".xls")
            continue;
        const std::string name = path.filename().string();
        auto file = cs::openWorkbookFile(path);
        if (!file)
            continue;
        const auto dump = dir / (name + ".txt");
        if (!run({python, "-c", kXlrdDump, path.string(), dump.string()}))
            continue;  // xlrd refuses some files we read (overlapping chains); nothing to compare
        SCOPED_TRACE(name);
        auto book = file.value()->load();
        ASSERT_TRUE(book);
        std::istringstream in(readFile(dump));
        std::string line;
        std::size_t mismatches = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::size_t sheet = 0, row = 0, column = 0;
            int type = 0;
            std::string value;
            fields >> sheet >> row >> column >> type >> value;
            if (sheet >= book->sheetCount())
                continue;
            const cs::CellValue ours = book->sheets()[sheet].value(static_cast<std::uint32_t>(row),
                                                                   static_cast<std::uint32_t>(column));
            bool same = false;
            switch (type) {
            case 1: same = ours.kind == cs::CellKind::Text && hexOf(ours.text) == (value == "" ? "" : value); break;
            case 2: case 3: {
                const double expected = std::stod(value);
                same = ours.kind == cs::CellKind::Number &&
                       std::fabs(ours.number - expected) <= 1e-12 * std::max(1.0, std::fabs(expected));
                break;
            }
            case 4: same = ours.kind == cs::CellKind::Boolean && ours.boolean == (std::stod(value) != 0); break;
            case 5:
                same = ours.kind == cs::CellKind::Error &&
                       static_cast<int>(ours.error) == static_cast<int>(std::stod(value));
                break;
            default: same = true; break;
            }
            if (!same && ++mismatches <= 3)
                ADD_FAILURE() << "sheet " << sheet << " cell (" << row << ", " << column << ") type " << type
                              << " xlrd " << value << " ours kind " << static_cast<int>(ours.kind) << " "
                              << ours.number << " " << hexOf(ours.text);
            ++compared;
        }
    }
    EXPECT_GT(compared, 50000u);
}
#endif

#ifndef _WIN32
namespace {

// The cached values of every sheet of an .xlsx as openpyxl reads them: "sheet\trow\tcol\tkind\tvalue", text as
// hex; kinds t (text), n (number), b (logical). Dates and errors are left out (openpyxl turns them into other
// types). openpyxl leaves the _xHHHH_ escapes of formula results as they are; the dump decodes them.
const char* const kOpenpyxlDump = R"(
import sys, re, datetime, warnings, openpyxl
warnings.simplefilter('ignore')
book = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)
out = open(sys.argv[2], 'w')
for si, sh in enumerate(book.worksheets):
    for row in sh.iter_rows():
        for cell in row:
            v = getattr(cell, 'value', None)
            dated = (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)
            if v is None or getattr(cell, 'data_type', '') == 'e' or isinstance(v, dated):
                continue
            if isinstance(v, bool):
                out.write('%d\t%d\t%d\tb\t%d\n' % (si, cell.row - 1, cell.column - 1, v))
            elif isinstance(v, (int, float)):
                out.write('%d\t%d\t%d\tn\t%r\n' % (si, cell.row - 1, cell.column - 1, float(v)))
            elif isinstance(v, str):
                if cell.data_type == 'str' or '_x' in v:  # openpyxl leaves the escapes of formula results
                    v = re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)
                out.write('%d\t%d\t%d\tt\t%s\n' % (si, cell.row - 1, cell.column - 1, v.encode('utf-8').hex()))
)";

}  // namespace

// Text with line breaks, Cyrillic, numbers and logicals as an independent reader sees them.
TEST(Corpus, XlsxCellsAgreeWithOpenpyxl)
{
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python) || !run({python, "-c", "import openpyxl"}))
        GTEST_SKIP() << "python3-openpyxl is not installed";
    TempDir dir;
    std::size_t compared = 0;
    for (const auto& path : corpusFiles()) {
        if (path.extension() != ".xlsx")
            continue;
        const std::string name = path.filename().string();
        auto file = cs::openWorkbookFile(path);
        if (!file)
            continue;
        const auto dump = dir / (name + ".txt");
        if (!run({python, "-c", kOpenpyxlDump, path.string(), dump.string()}))
            continue;  // openpyxl refuses some packages we read (Strict OOXML, odd paths)
        SCOPED_TRACE(name);
        auto book = file.value()->load();
        ASSERT_TRUE(book);
        std::istringstream in(readFile(dump));
        std::string line;
        std::size_t mismatches = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::size_t sheet = 0, row = 0, column = 0;
            std::string kind, value;
            fields >> sheet >> row >> column >> kind >> value;
            if (sheet >= book->sheetCount())
                continue;
            const cs::CellValue ours = book->sheets()[sheet].value(static_cast<std::uint32_t>(row),
                                                                   static_cast<std::uint32_t>(column));
            bool same = false;
            if (kind == "t")
                same = ours.kind == cs::CellKind::Text && hexOf(ours.text) == value;
            else if (kind == "n")
                same = ours.kind == cs::CellKind::Number &&
                       std::fabs(ours.number - std::stod(value)) <= 1e-12 * std::max(1.0, std::fabs(std::stod(value)));
            else if (kind == "b")
                same = ours.kind == cs::CellKind::Boolean && ours.boolean == (value == "1");
            if (!same && ++mismatches <= 3)
                ADD_FAILURE() << "sheet " << sheet << " cell (" << row << ", " << column << ") openpyxl " << kind
                              << " " << value << " ours kind " << static_cast<int>(ours.kind) << " " << ours.number
                              << " " << hexOf(ours.text);
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000u);
}
#endif

// Large sheets are read in parts at once: planned from the sheet's index of row blocks where it has one
// (files from the spreadsheet application itself), else at ROW records or from a pass over the records. Every
// sheet of every .xls, split whatever its size, must give the bytes of one stream.
TEST(Corpus, XlsReadInPartsMatchesOneStream)
{
    std::size_t split = 0, fromIndex = 0;
    for (const auto& path : corpusFiles()) {
        if (path.extension() != ".xls")
            continue;
        auto file = cs::openWorkbookFile(path);
        if (!file)
            continue;
        cs::WorkbookFile& book = *file.value();
        const auto* splittable = dynamic_cast<const cs::detail::SplittableRows*>(&book);
        for (std::size_t sheet = 0; sheet < book.sheetCount(); ++sheet) {
            SCOPED_TRACE(path.filename().string() + " sheet " + std::to_string(sheet + 1));
            cs::CsvWriter one(book.formats(), book.date1904());
            one.openMemory();
            const bool read = book.forEachRow(sheet, one).isOk();
            cs::CsvWriter parts(book.formats(), book.date1904());
            parts.openMemory();
            const std::optional<core::Status> done = cs::detail::writeInParts(book, sheet, parts, 3, 0);
            if (!done)
                continue;
            ++split;
            if (const auto plan = splittable->planParts(sheet, 3, 0);
                plan && plan->parts.back().firstLine == cs::detail::SplittableRows::Part::kFromFirstRow)
                ++fromIndex;
            EXPECT_EQ(done->isOk(), read);
            EXPECT_TRUE(one.text() == parts.text());
        }
    }
    EXPECT_GE(split, 20u);
    EXPECT_GE(fromIndex, 5u);
}

// A large worksheet is parsed in pieces cut before its rows: every sheet of every .xlsx, cut before every row
// (and in pieces of a few kilobytes), must give the bytes of one stream, or leave the sheet to the stream.
TEST(Corpus, XlsxReadInPiecesMatchesOneStream)
{
    std::size_t pieced = 0;
    for (const auto& path : corpusFiles()) {
        if (path.extension() != ".xlsx" && path.extension() != ".xlsm")
            continue;
        auto file = cs::openWorkbookFile(path);
        if (!file)
            continue;
        pieced += sheet_test::expectPiecesReadAsOneStream(*file.value(), path.filename().string());
    }
    EXPECT_GE(pieced, 20u);
}
