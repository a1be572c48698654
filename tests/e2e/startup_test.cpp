// SPDX-License-Identifier: MIT
#include "app/startup.h"
#include "core/text/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Startup, PathsComeFromTheProgramFile)
{
    fs::path dir = fs::temp_directory_path() / ("tabvert-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        app::Session session = app::makeSession(dir / "a.b");
        EXPECT_EQ(session.programFolder, dir);
        EXPECT_EQ(session.programBaseName, "a");
    }
    app::Session session = app::makeSession(dir / "a.b.exe");
    EXPECT_EQ(session.tablePath, dir / "a.b.dbf");
    EXPECT_EQ(session.settingsPath, dir / "a.b.ini");
    EXPECT_EQ(session.defaultFolder, dir);
    fs::remove_all(dir);
}

TEST(Startup, ACatalogueFolderInUseSendsTheNextCopyToItsOwnFolders)
{
    // Another user running the same program from a shared folder keeps the catalogue there; this copy must
    // neither replace that catalogue nor share the settings it writes.
    fs::path dir = fs::temp_directory_path() / ("tabvert-shared-" + std::to_string(::getpid()));
    fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    app::Session first = app::makeSession(dir / "tabvert");
    app::Session second = app::makeSession(dir / "tabvert");
    EXPECT_EQ(first.dataFolder, dir);
    EXPECT_NE(second.dataFolder, dir);
    EXPECT_EQ(second.dataFolder.parent_path(), home / "data" / "tabvert");
    EXPECT_EQ(second.settingsPath.parent_path().parent_path(), home / "config" / "tabvert");
    EXPECT_EQ(second.defaultFolder, home / "data" / "tabvert");
    // Two installs of one name have folders of their own.
    fs::create_directories(dir / "other");
    app::Session third = app::makeSession(dir / "other" / "tabvert");
    app::Session fourth = app::makeSession(dir / "other" / "tabvert");
    EXPECT_EQ(fourth.dataFolder.filename().string().rfind("tabvert-", 0), 0u);
    EXPECT_NE(fourth.dataFolder, second.dataFolder);
    EXPECT_NE(fourth.settingsPath, second.settingsPath);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

TEST(Startup, ReadOnlyProgramFolderFallsBackToUserFolders)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::path dir = fs::temp_directory_path() / ("tabvert-readonly-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    app::Session session = app::makeSession(dir / "tabvert");
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_NE(session.dataFolder, dir);
    EXPECT_EQ(session.tablePath.parent_path(), session.dataFolder);
    EXPECT_EQ(session.defaultFolder, session.dataFolder);
    fs::remove_all(dir);
}

TEST(Startup, EnvironmentWindowStartsFiftyYearsBack)
{
    app::applyEnvironment(2017);
    EXPECT_EQ(core::text::environment().dateEpoch, 1967);
    EXPECT_EQ(core::text::environment().dateFormat, "dd.mm.yy");
    EXPECT_EQ(core::text::environment().codePage, 1251);
}

TEST(Startup, ReleaseHandlerDeletesTableThenIndexesIgnoringFailures)
{
    fs::path dir = fs::temp_directory_path() / ("tabvert-release-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "t.cdx") << "x";
    // The table file was deleted from outside: the index still goes, and nothing complains.
    app::ONCLOSEFORMA1(dir / "t.dbf", {dir / "t.cdx", dir / "missing.cdx"});
    EXPECT_FALSE(fs::exists(dir / "t.cdx"));
    fs::remove_all(dir);
}
