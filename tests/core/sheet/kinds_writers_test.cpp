// SPDX-License-Identifier: MIT
// The register (tests/data/sheet_formats/register_source.xls) saved by each independent writer installed here
// (LibreOffice, Gnumeric's ssconvert, SheetJS under node, python3-dbf) in each kind it writes besides .xls and
// .xlsx, renamed to .xls as bank systems name them, must read as the register, cell for cell under the CSV
// rules; what differs must be what that writer itself loses, as listed below. Prints the kind x writer table.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include "core/text/cp1251.h"

#include "sheet_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// Converts one register workbook to CSV as the reference, has each writer that can be started save
// the register in its other kinds, and compares each result read back under an .xls name. Child
// processes make the files, a common reader turns them into UTF-8 CSV, and the CSV is split into
// cells whose mismatches shrink to a set of named losses. A file passes only when that set equals
// the one listed for it, so a loss that no longer occurs fails as a new one does. A writer that
// cannot be run adds no rows, and the test is skipped when none ran.
extern char** environ;

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

// True only when the program started, ended by itself and returned 0; a missing program, a signal
// or an error status all give false. The first argument is the program, looked up in PATH unless
// it contains a slash, so args must not be empty.
bool run(const std::vector<std::string>& args)
{
    // The pointers borrow the strings in args, which outlive the call; the spawn interface wants
    // char*, hence the cast.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end in a null pointer; the reserve above counts it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writers' own output is dropped so that it does not mix with the table the test prints.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    // Blocks until the child ends, so its files are complete when the caller reads them.
    // WEXITSTATUS means something only once WIFEXITED holds.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Undoes the CSV quoting: 1;"a ""b"""; with its line end gives one row of three fields, 1, a "b"
// and an empty one. Only CR LF outside quotes ends a row; a lone CR or LF stays in the field as a
// character.
std::vector<std::vector<std::string>> cells(const std::string& csv)
{
    // Begins with one row of one empty field, so that rows.back().back() is valid from the first
    // character on.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                rows.back().back().push_back(csv[++i]);
            else if (c == '"')
                quoted = false;
            else
                rows.back().back().push_back(c);
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back().push_back(c);
        }
    }
    // The last line end has opened a row with a single empty field, which is no row of the file.
    // Empty input thus gives no rows, and a last line without a line end is kept.
    if (rows.back().size() == 1 && rows.back()[0].empty())
        rows.pop_back();
    return rows;
}

// What a writer lost, judged cell by cell: the kinds of difference, empty when the CSV is the register's.
std::set<std::string> differences(const std::string& want, const std::string& got)
{
    // Covers the three dates of the register only. A date added there needs its serial here, or
    // its loss is reported as a plain cell difference.
    static const std::map<std::string, std::string> kSerials = {
        {"05.03.2024", "45356"}, {"31.12.2023", "45291"}, {"29.02.2024", "45351"}};
    std::set<std::string> out;
    const auto a = cells(want), b = cells(got);
    // A differing row count is recorded, and the rows both sides have are still compared.
    if (a.size() != b.size())
        out.insert("rows " + std::to_string(b.size()));
    for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r) {
        // Runs to the longer of the two rows; a field one side lacks counts as empty.
        for (std::size_t c = 0; c < std::max(a[r].size(), b[r].size()); ++c) {
            const std::string x = c < a[r].size() ? a[r][c] : "", y = c < b[r].size() ? b[r][c] : "";
            if (x == y)
                continue;
            std::string unquoted = x;
            std::erase(unquoted, '"');
            if (y.size() <= x.size() && (y.find('?') != std::string::npos || y.find('_') != std::string::npos)) {
                out.insert("letters lost");
            } else if (r == 0) {
                out.insert("field names");
            } else if (kSerials.count(x) && kSerials.at(x) == y) {
                out.insert("dates as serials");
            } else if (y == unquoted) {
                out.insert("inner quotes dropped");
            } else {
                // Carries position, counted from 1, and the text found, so it equals none of the
                // listed losses and always fails the comparison.
                out.insert("cell " + std::to_string(r + 1) + ":" + std::to_string(c + 1) + " '" + y + "'");
            }
        }
    }
    return out;
}

// Failures come back as text starting with ERROR, which the test looks for. The format is set
// before saving, so it is known even when saving fails, but stays as passed in when the file does
// not open.
std::string csvOfFile(const std::filesystem::path& path, cs::FileFormat& format)
{
    auto file = cs::openWorkbookFile(path);
    if (!file)
        return "ERROR: " + file.status().message();
    format = file.value()->format();
    TempDir dir;
    if (core::Status s = cs::saveCsv(*file.value(), dir / "out.csv"); !s)
        return "ERROR: " + s.message();
    // Brought to UTF-8 so that the text can be compared with the literals in this source.
    return core::text::cp1251ToUtf8(readFile(dir / "out.csv"));
}

// One run writes all eight files; their names must match those listed in the test. An exception
// ends node with an error status, and then none of the eight is compared.
const char* const kSheetJs = R"(
const X = require('xlsx');
const book = X.readFile(process.argv[2], {cellNF: true});  // the number formats too
for (const [ext, type] of [['xlsb','xlsb'],['ods','ods'],['fods','fods'],['slk','sylk'],['dif','dif'],['dbf','dbf'],
                           ['csv','csv'],['txt','txt']])
    X.writeFile(book, process.argv[3] + '/sheetjs.' + ext, {bookType: type});
)";

// The register as a dBase table, field names in ASCII as dBase needs them.
const char* const kPythonDbf = R"(
import datetime, sys, dbf
for cp, name in (('cp866', 'python3-dbf_866.dbf'), ('cp1251', 'python3-dbf_1251.dbf')):
    fields = 'NOMER N(5,0); LS C(12); FIO C(30); DATA D; SUMMA N(12,2); PRIM C(20)'
    t = dbf.Table(sys.argv[1] + '/' + name, fields, codepage=cp)
    t.open(dbf.READ_WRITE)
    t.append((1, '00123', 'Иванов Иван Иванович', datetime.date(2024, 3, 5), 1234.56, ''))
    t.append((2, '0045', 'Петрова; Анна "Ш"', datetime.date(2023, 12, 31), -150.5, 'возврат'))
    t.append((3, '000000789', 'Сидоров Ёж', datetime.date(2024, 2, 29), 0.07, 'итого'))
    t.close()
)";

}  // namespace

TEST(OtherKindsFromOtherWriters, EachGivesTheRegisterSaveWhatItsWriterLoses)
{
    const auto source = std::filesystem::path(TABVERT_TEST_DATA) / "sheet_formats" / "register_source.xls";
    cs::FileFormat ignored{};
    const std::string want = csvOfFile(source, ignored);
    // Checking the header shows that the reference really is the register: an ERROR text stops the
    // test here instead of being compared with every file.
    ASSERT_EQ(want.rfind("№;Лицевой счёт;ФИО;Дата;Сумма;Примечание\r\n", 0), 0u) << want;
    TempDir dir;
    const std::string out = (dir / "out").string();
    std::filesystem::create_directories(out);

    // writer, file it wrote, kind, what the writer itself loses
    struct Made {
        std::string writer, file;
        cs::FileFormat kind;
        std::set<std::string> losses;
    };
    std::vector<Made> made;
    // A profile of its own keeps the conversion apart from the user's settings and from a
    // LibreOffice already running.
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    const struct {
        const char* filter;
        const char* file;
        cs::FileFormat kind;
        std::set<std::string> losses;
    } libreOffice[] = {
        {"ods", "src.ods", cs::FileFormat::Ods, {}},
        {"fods", "src.fods", cs::FileFormat::Ods, {}},
        {"slk:SYLK:76", "src.slk", cs::FileFormat::Sylk, {"dates as serials"}},
        {"dif:DIF:34", "src.dif", cs::FileFormat::Dif, {}},
        {"csv:Text - txt - csv (StarCalc):59,34,34,1", "src.csv", cs::FileFormat::Text, {}},
        {"txt:Text - txt - csv (StarCalc):9,34,65535,1", "src.txt", cs::FileFormat::Text, {}},
    };
    for (const auto& job : libreOffice) {
        // LibreOffice names its output after the input, so the copy called src.xls yields the
        // src.* names of the table.
        std::filesystem::copy_file(source, dir / "src.xls", std::filesystem::copy_options::overwrite_existing);
        // The first failure ends this writer's list; files made before it are still compared.
        if (!run({"soffice", profile, "--headless", "--convert-to", job.filter, "--outdir", out,
                  (dir / "src.xls").string()}))
            break;  // not installed
        made.push_back(Made{"LibreOffice", job.file, job.kind, job.losses});
    }
    const struct {
        const char* exporter;
        const char* file;
        cs::FileFormat kind;
        std::set<std::string> losses;
    } gnumeric[] = {
        {"Gnumeric_OpenCalc:odf", "gnumeric.ods", cs::FileFormat::Ods, {}},
        {"Gnumeric_sylk:sylk", "gnumeric.slk", cs::FileFormat::Sylk, {"letters lost"}},
        {"Gnumeric_dif:dif", "gnumeric.dif", cs::FileFormat::Dif, {"dates as serials"}},
        {"Gnumeric_stf:stf_csv", "gnumeric.csv", cs::FileFormat::Text, {}},
    };
    for (const auto& job : gnumeric) {
        if (!run({"ssconvert", "-T", job.exporter, source.string(), out + "/" + job.file}))
            break;
        made.push_back(Made{"Gnumeric", job.file, job.kind, job.losses});
    }
    const auto modules =
        std::filesystem::path(TABVERT_TEST_DATA) / ".." / ".." / "build-deps" / "node" / "node_modules";
    if (std::filesystem::exists(modules / "xlsx" / "package.json")) {
        writeFile(dir / "write.js", kSheetJs);
        // Set in this process, because run hands its environment on to the child; node finds the
        // xlsx module through it.
        setenv("NODE_PATH", modules.string().c_str(), 1);
        if (run({"node", (dir / "write.js").string(), source.string(), out})) {
            const std::set<std::string> serials{"dates as serials"};
            made.push_back(Made{"SheetJS", "sheetjs.xlsb", cs::FileFormat::Xlsb, {}});
            made.push_back(Made{"SheetJS", "sheetjs.ods", cs::FileFormat::Ods, serials});
            made.push_back(Made{"SheetJS", "sheetjs.fods", cs::FileFormat::Ods, serials});
            made.push_back(
                Made{"SheetJS", "sheetjs.slk", cs::FileFormat::Sylk, {"dates as serials", "inner quotes dropped"}});
            made.push_back(Made{"SheetJS", "sheetjs.dif", cs::FileFormat::Dif, {}});
            made.push_back(Made{"SheetJS", "sheetjs.dbf", cs::FileFormat::Dbf, {"letters lost", "dates as serials"}});
            made.push_back(Made{"SheetJS", "sheetjs.csv", cs::FileFormat::Text, {}});
            made.push_back(Made{"SheetJS", "sheetjs.txt", cs::FileFormat::Text, {}});
        }
    }
    writeFile(dir / "make_tables.py", kPythonDbf);  // not dbf.py: that would hide the module
    if (run({"/usr/bin/python3", (dir / "make_tables.py").string(), out})) {
        // The script types its rows itself instead of reading the source, so they must be kept in
        // step with the register. Its ASCII names differ from the register's header, while every
        // other cell must agree in both code pages.
        made.push_back(Made{"python3-dbf", "python3-dbf_866.dbf", cs::FileFormat::Dbf, {"field names"}});
        made.push_back(Made{"python3-dbf", "python3-dbf_1251.dbf", cs::FileFormat::Dbf, {"field names"}});
    }
    if (made.empty())
        GTEST_SKIP() << "none of LibreOffice, ssconvert, SheetJS (build-deps/node), python3-dbf is installed";

    std::printf("| kind | writer | file | CSV against the register |\n|---|---|---|---|\n");
    for (const Made& m : made) {
        SCOPED_TRACE(m.writer + " " + m.file);
        // Renamed as bank systems name them: the content, not the name, says what it is.
        const auto renamed = dir / (m.file + ".xls");
        std::filesystem::copy_file(out + "/" + m.file, renamed, std::filesystem::copy_options::overwrite_existing);
        cs::FileFormat format{};
        const std::string got = csvOfFile(renamed, format);
        // Ends the whole test, so later files are not looked at; the EXPECT checks around it let
        // the loop go on.
        ASSERT_EQ(got.rfind("ERROR", 0), std::string::npos) << got;
        EXPECT_EQ(format, m.kind);
        const std::set<std::string> seen = differences(want, got);
        EXPECT_EQ(seen, m.losses) << got;
        // The row is printed even if the checks above failed, so the table shows what was actually
        // seen.
        std::string result = seen.empty() ? "equal" : "equal but for the writer's loss:";
        for (const std::string& s : seen)
            result += " " + s + ";";
        std::printf("| %s | %s | %s | %s |\n", std::string(cs::formatName(format)).c_str(), m.writer.c_str(),
                    m.file.c_str(), result.c_str());
    }
}
#endif
