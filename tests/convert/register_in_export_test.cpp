// SPDX-License-Identifier: MIT
// The register kept inside the CSV writer's stream, on real workbooks of each way the writer makes its text
// (streamed, .xls read in parts, .xlsx parsed in pieces): the CSV and the figures must be those of the export
// judged after it in one pass.
#include "convert/convert.h"
#include "convert/payment_register.h"
#include "convert/workbook_export.h"
#include "core/sheet/sheet.h"
#include "core/sheet/workbook.h"
#include "core/sheet/writer/biff8_writer.h"
#include "core/text/cp1251.h"
#include "core/util/file_io.h"
#include "test_support.h"

#include "core/sheet/sheet_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using convert::testing::TempFolder;

namespace {

constexpr int kEpoch = 1975;

// One register line's cells, the street a text the writer must quote (";", '"', a line break) now and then.
struct Record {
    std::string date, account, code, street, house, flat;
    double amount = 0.0;
};

Record recordAt(int i)
{
    Record r;
    r.date = "05.03.24";
    r.account = std::to_string(900000 + i);
    r.code = "17";
    r.street = i % 97 == 5 ? "ул. \"Мира\"; корп.\r\n2" : (i % 2 ? "Ленина" : "Мира");
    r.house = std::to_string(1 + i % 40);
    r.flat = std::to_string(i % 90);
    r.amount = (i % 1000) + (i % 100) / 100.0;
    return r;
}

// A register sheet: two title lines, `rows` records, a confirmed total line after the first hundred and an
// unconfirmed one after the second.
core::sheet::Workbook registerBook(int rows, bool dated = true)
{
    core::sheet::Workbook book;
    core::sheet::Sheet& sheet = book.addSheet("Реестр");
    sheet.setText(0, 0, "Реестр платежей за март");
    const char* heads[] = {"Дата", "Л/с", "Код", "Улица", "Дом", "Кв", "Сумма"};
    for (std::uint32_t c = 0; c < 7; ++c)
        sheet.setText(1, c, heads[c]);
    std::uint32_t row = 2;
    double sum = 0.0;
    for (int i = 0; i < rows; ++i, ++row) {
        const Record r = recordAt(i);
        sheet.setText(row, 0, dated ? r.date : "дата");
        sheet.setText(row, 1, r.account);
        sheet.setText(row, 2, r.code);
        sheet.setText(row, 3, r.street);
        sheet.setText(row, 4, r.house);
        sheet.setText(row, 5, r.flat);
        sheet.setNumber(row, 6, r.amount);
        sum += r.amount;
        if (i == 100 || i == 200) {
            ++row;
            sheet.setText(row, 0, "Итого");
            sheet.setNumber(row, 6, i == 100 ? sum : sum + 1);
            sum = 0.0;
        }
    }
    return book;
}

// The same register as an .xlsx of inline strings. `lastColumn` is that of the size the sheet declares: none
// (0) leaves the title line, narrower than the records, to be widened after them; "H" declares a column that
// no cell fills. `shortRecord`: the first record has two cells, written before any wider line.
std::string registerXlsx(int rows, char lastColumn, bool shortRecord = false)
{
    auto cell = [](const std::string& ref, const std::string& text) {
        std::string escaped;
        for (char c : text) {
            if (c == '&')
                escaped += "&amp;";
            else if (c == '<')
                escaped += "&lt;";
            else if (c == '"')
                escaped += "&quot;";
            else
                escaped += c;
        }
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + escaped + "</t></is></c>";
    };
    std::string data;
    if (lastColumn)
        data += std::string("<dimension ref=\"A1:") + lastColumn + std::to_string(rows + 2) + "\"/>";
    data += "<sheetData><row r=\"1\">" + cell("A1", "Реестр") + "</row>";
    for (int i = 0; i < rows; ++i) {
        const Record r = recordAt(i);
        const std::string n = std::to_string(i + 2);
        if (shortRecord && i == 0) {
            data += "<row r=\"" + n + "\">" + cell("A" + n, r.date) + cell("B" + n, r.account) + "</row>";
            continue;
        }
        data += "<row r=\"" + n + "\">" + cell("A" + n, r.date) + cell("B" + n, r.account) + cell("C" + n, r.code) +
                cell("D" + n, r.street) + cell("E" + n, r.house) + cell("F" + n, r.flat) + "<c r=\"G" + n +
                "\"><v>" + std::to_string(r.amount) + "</v></c></row>";
    }
    data += "</sheetData>";
    return sheet_test::zipArchive(sheet_test::xlsxParts(data));
}

struct Judged {
    std::string csv;
    convert::RegisterLayout layout;
    convert::RegisterTotals totals;
    bool inStream = false;
};

// The workbook exported with the register kept in the stream, and exported plainly then judged in one pass.
std::pair<Judged, Judged> bothWays(const fs::path& workbook)
{
    Judged stream, after;
    const fs::path folder = workbook.parent_path();
    const fs::path streamCsv = folder / "stream.csv";
    const convert::ExportOutcome kept =
        convert::exportWorkbook(workbook, streamCsv, std::nullopt, convert::RegisterExport{kEpoch, false});
    EXPECT_TRUE(kept.isSaved()) << kept.reason;
    if (kept.registered) {
        EXPECT_TRUE(kept.registered->placed.isOk());
        EXPECT_TRUE(kept.exported.empty());
        stream.inStream = true;
        stream.layout = kept.registered->layout;
        stream.totals = kept.registered->totals;
    } else {
        EXPECT_TRUE(convert::commitExport(kept, streamCsv).isOk());
        const convert::RegisterFileRun run = convert::rewriteRegisterFile(streamCsv, kEpoch);
        stream.layout = run.layout;
        stream.totals = run.totals;
    }
    stream.csv = core::readWholeFile(streamCsv).value();

    const fs::path afterCsv = folder / "after.csv";
    const convert::ExportOutcome plain = convert::exportWorkbook(workbook, afterCsv);
    EXPECT_FALSE(plain.registered.has_value());
    EXPECT_TRUE(convert::commitExport(plain, afterCsv).isOk());
    const convert::RegisterFileRun run = convert::rewriteRegisterFile(afterCsv, kEpoch);
    after.layout = run.layout;
    after.totals = run.totals;
    after.csv = core::readWholeFile(afterCsv).value();
    return {stream, after};
}

void expectSame(const Judged& a, const Judged& b)
{
    EXPECT_TRUE(a.csv == b.csv) << a.csv.size() << " against " << b.csv.size() << " bytes";
    EXPECT_EQ(a.layout.isDated(), b.layout.isDated());
    EXPECT_EQ(a.layout.lineCount, b.layout.lineCount);
    EXPECT_EQ(a.layout.startLine(), b.layout.startLine());
    EXPECT_EQ(a.totals.count, b.totals.count);
    EXPECT_EQ(a.totals.total, b.totals.total);
    const convert::RegisterCheck& x = a.totals.check;
    const convert::RegisterCheck& y = b.totals.check;
    EXPECT_EQ(x.titleLines, y.titleLines);
    EXPECT_EQ(x.shortLineCount, y.shortLineCount);
    EXPECT_EQ(x.badAmountCount, y.badAmountCount);
    EXPECT_EQ(x.undatedRecordCount, y.undatedRecordCount);
    EXPECT_EQ(x.emptyRecordCount, y.emptyRecordCount);
    ASSERT_EQ(x.controlTotals.size(), y.controlTotals.size());
    for (std::size_t i = 0; i < x.controlTotals.size(); ++i) {
        EXPECT_EQ(x.controlTotals[i].line, y.controlTotals[i].line);
        EXPECT_EQ(x.controlTotals[i].sum, y.controlTotals[i].sum);
        EXPECT_EQ(x.controlTotals[i].confirmed, y.controlTotals[i].confirmed);
    }
    ASSERT_EQ(x.undatedRecords.size(), y.undatedRecords.size());
    for (std::size_t i = 0; i < x.undatedRecords.size(); ++i)
        EXPECT_EQ(x.undatedRecords[i].line, y.undatedRecords[i].line);
}

struct ExportCase {
    const char* name;
    std::function<void(const fs::path& workbook)> make;
    const char* file;
    bool inStream;  // the register is kept in the stream (else the export is judged after it)
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class RegisterInExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(RegisterInExport, GivesTheRegisterJudgedAfterTheExport)
{
    TempFolder folder;
    const fs::path workbook = folder.path() / GetParam().file;
    GetParam().make(workbook);
    const auto [stream, after] = bothWays(workbook);
    EXPECT_EQ(stream.inStream, GetParam().inStream);
    EXPECT_GT(after.totals.count, 0u);
    expectSame(stream, after);
    // Nothing but the workbook and the two CSVs: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
}

void writeBook(const fs::path& path, const core::sheet::Workbook& book)
{
    ASSERT_TRUE(core::sheet::writer::writeXlsFile(book, path).isOk());
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

INSTANTIATE_TEST_SUITE_P(
    Writers, RegisterInExport,
    ::testing::Values(
        ExportCase{"SmallXlsStreamed", [](const fs::path& p) { writeBook(p, registerBook(300)); }, "small.xls", true},
        ExportCase{"LargeXlsReadInParts", [](const fs::path& p) { writeBook(p, registerBook(10000)); }, "large.xls",
                   true},
        ExportCase{"XlsxParsedInPieces", [](const fs::path& p) { writeBytes(p, registerXlsx(12000, 'G')); },
                   "pieces.xlsx", true},
        ExportCase{"XlsxTitlesWidenedAtTheEnd", [](const fs::path& p) { writeBytes(p, registerXlsx(12000, 0)); },
                   "ragged.xlsx", true},
        ExportCase{"XlsxEmptyDeclaredColumnRemovedAtTheEnd",
                   [](const fs::path& p) { writeBytes(p, registerXlsx(12000, 'H')); }, "wider.xlsx", true},
        ExportCase{"SmallXlsxEmptyDeclaredColumnRemovedAtTheEnd",
                   [](const fs::path& p) { writeBytes(p, registerXlsx(50, 'H')); }, "small.xlsx", true},
        ExportCase{"ShortRecordWidenedAtTheEndIsWrittenAgainAndJudgedAfter",
                   [](const fs::path& p) { writeBytes(p, registerXlsx(12000, 0, true)); }, "short.xlsx", false},
        ExportCase{"NoDatedLineIsJudgedAfter", [](const fs::path& p) { writeBook(p, registerBook(3000, false)); },
                   "undated.xls", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
