// SPDX-License-Identifier: MIT
#include "app/startup.h"
#include "core/text/environment.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

// Checks how a session's paths follow from the program's own path, where they go when that folder
// is read-only, which environment values a given year yields, and how the close handler removes a
// table and its index files. Tests that touch the disk work in a temporary folder whose name
// carries the process id, so runs side by side do not collide, and remove it at the end.
TEST(Startup, PathsComeFromTheProgramFile)
{
    fs::path dir = fs::temp_directory_path() / ("tabvert-startup-" + std::to_string(testsupport::processId()));
    fs::create_directories(dir);
    app::Session session = app::makeSession(dir / "a.b");
    EXPECT_EQ(session.programFolder, dir);
    EXPECT_EQ(session.programBaseName, "a");
    // Just the last extension is dropped: "a.b.exe" leads to "a.b.dbf", while "a.b" above gives
    // "a".
    session = app::makeSession(dir / "a.b.exe");
    EXPECT_EQ(session.tablePath, dir / "a.b.dbf");
    EXPECT_EQ(session.settingsPath, dir / "a.b.ini");
    EXPECT_EQ(session.defaultFolder, dir);
    fs::remove_all(dir);
}

TEST(Startup, ReadOnlyProgramFolderFallsBackToUserFolders)
{
    if (testsupport::ignoresPermissions())
        GTEST_SKIP() << "permission bits do not stop this process (root, or Windows)";
    fs::path dir = fs::temp_directory_path() / ("tabvert-readonly-" + std::to_string(testsupport::processId()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    app::Session session = app::makeSession(dir / "tabvert");
    // The folder is read-only just while makeSession runs.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_NE(session.dataFolder, dir);
    EXPECT_EQ(session.tablePath.parent_path(), session.dataFolder);
    EXPECT_EQ(session.defaultFolder, session.dataFolder);
    fs::remove_all(dir);
}

TEST(Startup, EnvironmentWindowStartsFiftyYearsBack)
{
    // 2017 - 50 = 1967.
    app::applyEnvironment(2017);
    EXPECT_EQ(core::text::environment().dateEpoch, 1967);
    EXPECT_EQ(core::text::environment().dateFormat, "dd.mm.yy");
    EXPECT_EQ(core::text::environment().codePage, 1251);
}

TEST(Startup, ReleaseHandlerDeletesTableThenIndexesIgnoringFailures)
{
    fs::path dir = fs::temp_directory_path() / ("tabvert-release-" + std::to_string(testsupport::processId()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, before the handler deletes the
    // file.
    std::ofstream(dir / "t.cdx") << "x";
    // The table file was deleted from outside: the index still goes, and nothing complains.
    app::ONCLOSEFORMA1(dir / "t.dbf", {dir / "t.cdx", dir / "missing.cdx"});
    EXPECT_FALSE(fs::exists(dir / "t.cdx"));
    fs::remove_all(dir);
}
