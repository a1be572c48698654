// SPDX-License-Identifier: MIT
// .xls files from other writers, made here when the writer is installed (LibreOffice, Gnumeric's ssconvert,
// SheetJS under node): BIFF8 and BIFF5 from each, and SheetJS's BIFF4, BIFF3 and BIFF2, must read as the
// register they were given, however strictly the reader holds the stream to its structure.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include "sheet_test_support.h"
#include "support/checkers.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

// Runs a program found on PATH with its output discarded; true when it exits with 0.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The register as its writers are given it, and the CSV lines it must come back as (code page 1251; the
// date and account columns are typed by each writer's own import, so only their presence is checked).
const char* const kRegisterCsv = "\xD0\x94\xD0\xB0\xD1\x82\xD0\xB0;\xD0\xA1\xD1\x87\xD1\x91\xD1\x82;"
                                 "\xD0\xA1\xD1\x83\xD0\xBC\xD0\xBC\xD0\xB0;\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\n"
                                 "01.02.2025;40817810;1234,56;\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\n"
                                 "02.02.2025;40817811;-150;\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 \xD0\x90.\n"
                                 "03.02.2025;555;0,5;\"\xD1\x81 \"\"\xD0\xBA\xD0\xB0\xD0\xB2\xD1\x8B\xD1\x87\xD0\xBA"
                                 "\xD0\xB0\xD0\xBC\xD0\xB8\"\"\"\n";
const char* const kSheetJs = R"(
const X = require('xlsx');
const rows = [["Дата", "Счёт", "Сумма", "Текст"],
              [new Date(Date.UTC(2025, 1, 1)), 40817810, 1234.56, "Иванов"],
              [new Date(Date.UTC(2025, 1, 2)), 40817811, -150, "Петров А."],
              [new Date(Date.UTC(2025, 1, 3)), 555, 0.5, 'с "кавычками"']];
const book = X.utils.book_new();
X.utils.book_append_sheet(book, X.utils.aoa_to_sheet(rows, {cellDates: true}), "R");
X.writeFile(book, process.argv[2], {bookType: process.argv[3]});
)";

// `cyrillic`: the writer can store the letters; `dates`: it gives the date column a date format.
void expectRegister(const std::filesystem::path& file, bool cyrillic = true, bool dates = true)
{
    SCOPED_TRACE(file.filename().string());
    auto book = cs::openWorkbookFile(file);
    ASSERT_TRUE(book) << book.status().message();
    TempDir dir;
    const core::Status saved = cs::saveCsv(*book.value(), dir / "out.csv");
    ASSERT_TRUE(saved) << saved.message();
    const std::string csv = readFile(dir / "out.csv");
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; (next = csv.find("\r\n", at)) != std::string::npos; at = next + 2)
        lines.push_back(csv.substr(at, next - at));
    ASSERT_EQ(lines.size(), 4u) << csv;
    auto endsWith = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (cyrillic) {
        EXPECT_EQ(lines[0], "\xC4\xE0\xF2\xE0;\xD1\xF7\xB8\xF2;\xD1\xF3\xEC\xEC\xE0;\xD2\xE5\xEA\xF1\xF2");
        EXPECT_TRUE(endsWith(lines[1], ";1234,56;\xC8\xE2\xE0\xED\xEE\xE2")) << lines[1];
        EXPECT_TRUE(endsWith(lines[2], ";-150;\xCF\xE5\xF2\xF0\xEE\xE2 \xC0.")) << lines[2];
        EXPECT_TRUE(endsWith(lines[3], ";0,5;\"\xF1 \"\"\xEA\xE0\xE2\xFB\xF7\xEA\xE0\xEC\xE8\"\"\"")) << lines[3];
    } else {  // a writer that cannot store Cyrillic in BIFF5 (it writes "_" for each letter)
        EXPECT_TRUE(endsWith(lines[1], ";1234,56;______")) << lines[1];
        EXPECT_TRUE(endsWith(lines[2], ";-150;______ _.")) << lines[2];
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (dates)
            EXPECT_NE(lines[i].find("02.2025;"), std::string::npos) << lines[i];
        else
            EXPECT_EQ(lines[i].rfind(std::to_string(45688 + i) + ";", 0), 0u) << lines[i];  // the serial
        EXPECT_NE(lines[i].find(i == 3 ? ";555;" : ";4081781"), std::string::npos) << lines[i];
    }
}

}  // namespace

// The committed Excel 2.x-4.0 files SheetJS wrote (tests/data/biff): read wherever the tests run.
TEST(OtherWriters, CommittedSheetJsBiff4To2Files)
{
    for (const char* name : {"sheetjs_biff2.xls", "sheetjs_biff3.xls", "sheetjs_biff4.xls"})
        expectRegister(test_support::dataFolder() / "biff" / name, false, false);
}

TEST(OtherWriters, LibreOfficeAndGnumericBiff8AndBiff5)
{
    TempDir dir;
    writeFile(dir / "reg.csv", kRegisterCsv);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    std::size_t made = 0;
    if (run({"soffice", profile, "--headless", "--infilter=CSV:59,34,76,1", "--convert-to", "xls:MS Excel 97",
             "--outdir", (dir / "lo").string(), (dir / "reg.csv").string()})) {
        expectRegister(dir / "lo" / "reg.xls");
        ++made;
        // The 5.0/95 filter fails under some headless set-ups; when it writes a file, that file must read.
        if (run({"soffice", profile, "--headless", "--convert-to", "xls:MS Excel 95", "--outdir",
                 (dir / "lo95").string(), (dir / "lo" / "reg.xls").string()}) &&
            std::filesystem::exists(dir / "lo95" / "reg.xls")) {
            expectRegister(dir / "lo95" / "reg.xls");
            ++made;
        }
        for (const char* biff : {"excel_biff8", "excel_biff7"}) {
            const auto out = dir / (std::string("gnumeric_") + biff + ".xls");
            if (run({"ssconvert", "-T", std::string("Gnumeric_Excel:") + biff, (dir / "lo" / "reg.xls").string(),
                     out.string()})) {
                expectRegister(out);
                ++made;
            }
        }
    }
    TABVERT_REQUIRE_CHECKER(made > 0, "LibreOffice (libreoffice-calc-nogui) or ssconvert (gnumeric)");
}

TEST(OtherWriters, SheetJsBiff8ToBiff2)
{
    const auto modules =
        std::filesystem::path(TABVERT_TEST_DATA) / ".." / ".." / "build-deps" / "node" / "node_modules";
    TABVERT_REQUIRE_CHECKER(std::filesystem::exists(modules / "xlsx" / "package.json"),
                            "SheetJS (scripts/install-deps.sh puts it into build-deps/node)");
    TempDir dir;
    const auto script = dir / "write.js";
    writeFile(script, kSheetJs);
    setenv("NODE_PATH", modules.string().c_str(), 1);
    // Its BIFF2-4 files carry no number formats, so their dates are serials there.
    for (const char* type : {"biff8", "biff5", "biff4", "biff3", "biff2"}) {
        const auto out = dir / (std::string("sheetjs_") + type + ".xls");
        ASSERT_TRUE(run({"node", script.string(), out.string(), type})) << type;
        const std::string kind = type;
        expectRegister(out, kind == "biff8", kind == "biff8" || kind == "biff5");
    }
}
#endif
