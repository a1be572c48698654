// SPDX-License-Identifier: MIT
// A payment register saved as a web page by LibreOffice, Gnumeric and SheetJS (renamed .xls, as bank systems
// do) converts to the very CSV of the same register saved as BIFF8: the committed pages, and pages the writers
// make now where they are installed.
#include "core/sheet/csv_writer.h"
#include "core/sheet/workbook_file.h"

#include "sheet_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace cs = core::sheet;
using namespace sheet_test;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(TABVERT_TEST_DATA) / "markup";

std::string csvOfPath(const std::filesystem::path& path)
{
    auto file = cs::openWorkbookFile(path);
    if (!file)
        return "ERROR: " + file.status().message();
    TempDir dir;
    if (core::Status s = cs::saveCsv(*file.value(), dir / "out.csv"); !s)
        return "ERROR: " + s.message();
    return readFile(dir / "out.csv");
}

// The register's total as the post-processing forms it: the seventh field of the lines from the first one
// that starts with a date.
double registerTotal(const std::string& csv)
{
    double total = 0;
    bool started = false;
    std::size_t start = 0;
    for (std::size_t end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = csv.substr(start, end - start);
        started = started || (line.size() >= 10 && line[2] == '.' && line[5] == '.');
        if (!started)
            continue;
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ';')
                fields.emplace_back();
            else
                fields.back().push_back(c == ',' ? '.' : c);
        }
        if (fields.size() >= 7 && !fields[6].empty())
            total += std::stod(fields[6]);
    }
    return std::round(total * 100) / 100;
}

#ifndef _WIN32
bool run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnvironment);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace

TEST(MarkupWriters, CommittedPagesGiveTheCsvOfTheBiff8Register)
{
    const std::string reference = csvOfPath(kFixtures / "register_biff8.xls");
    ASSERT_EQ(reference.rfind("ERROR", 0), std::string::npos) << reference;
    EXPECT_DOUBLE_EQ(registerTotal(reference), 2001140.74);
    for (const char* page : {"register_lo_html.xls", "register_gnumeric_html.xls", "register_sheetjs_html.xls"}) {
        auto file = cs::openWorkbookFile(kFixtures / page);
        ASSERT_TRUE(file) << page;
        EXPECT_EQ(file.value()->format(), cs::FileFormat::Html) << page;
        EXPECT_TRUE(csvOfPath(kFixtures / page) == reference) << page << "\n" << csvOfPath(kFixtures / page);
    }
}

#ifndef _WIN32
// The writers as installed now: LibreOffice and Gnumeric from the BIFF8 register, SheetJS from the same.
TEST(MarkupWriters, PagesTheWritersMakeNowGiveTheSameCsv)
{
    TempDir dir;
    const std::string reference = csvOfPath(kFixtures / "register_biff8.xls");
    std::vector<std::filesystem::path> pages;
    if (std::filesystem::exists("/usr/bin/soffice") &&
        run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
             "--convert-to", "html", "--outdir", (dir / "lo").string(), (kFixtures / "register_biff8.xls").string()}))
        pages.push_back(dir / "lo" / "register_biff8.html");
    if (std::filesystem::exists("/usr/bin/ssconvert") &&
        run({"/usr/bin/ssconvert", (kFixtures / "register_biff8.xls").string(), (dir / "gnumeric.html").string()}))
        pages.push_back(dir / "gnumeric.html");
    // SheetJS where scripts/install-deps.sh puts it.
    const auto modules =
        std::filesystem::path(TABVERT_TEST_DATA) / ".." / ".." / "build-deps" / "node" / "node_modules";
    if (std::filesystem::exists("/usr/bin/node") && std::filesystem::exists(modules / "xlsx") &&
        run({"/usr/bin/node", (kFixtures / "sheetjs_register.js").string(), (kFixtures / "register_biff8.xls").string(),
             (dir / "sheetjs.html").string()},
            {"NODE_PATH=" + modules.string()}))
        pages.push_back(dir / "sheetjs.html");
    if (pages.empty())
        GTEST_SKIP() << "neither LibreOffice, Gnumeric nor SheetJS is installed";
    for (const auto& page : pages) {
        // Saved with a workbook's extension, as the systems that send registers do.
        const auto renamed = dir / (page.stem().string() + "_page.xls");
        std::filesystem::copy_file(page, renamed);
        EXPECT_TRUE(csvOfPath(renamed) == reference) << page << "\n" << csvOfPath(renamed);
    }
}
#endif
