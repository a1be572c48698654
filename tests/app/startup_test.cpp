// SPDX-License-Identifier: MIT
#include "app/startup.h"
#include "core/text/environment.h"

#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Where the user's data and settings folders come from.
#ifdef _WIN32
const char* const kDataVariable = "LOCALAPPDATA";
const char* const kConfigVariable = "APPDATA";
#else
const char* const kDataVariable = "XDG_DATA_HOME";
const char* const kConfigVariable = "XDG_CONFIG_HOME";
#endif
}  // namespace

TEST(Startup, PathsComeFromTheProgramFile)
{
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    {
        // Each session claims its catalogue folder while it lives.
        app::Session session = app::makeSession(dir / "a.b");
        EXPECT_EQ(session.programFolder, dir);
        EXPECT_EQ(session.programBaseName, "a");
    }
    app::Session session = app::makeSession(dir / "a.b.exe");
    EXPECT_EQ(session.tablePath, dir / "a.b.dbf");
    EXPECT_EQ(session.settingsPath, dir / "a.b.ini");
    EXPECT_EQ(session.defaultFolder, dir);
}

TEST(Startup, ACatalogueFolderInUseSendsTheNextCopyToItsOwnFolders)
{
    // Another user running the same program from a shared folder keeps the catalogue there; this copy must
    // neither replace that catalogue nor share the settings it writes.
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    const fs::path home = dir / "home";
    const std::string oldData = std::getenv(kDataVariable) ? std::getenv(kDataVariable) : "";
    const std::string oldConfig = std::getenv(kConfigVariable) ? std::getenv(kConfigVariable) : "";
    test_support::setEnvironment(kDataVariable, (home / "data").string());
    test_support::setEnvironment(kConfigVariable, (home / "config").string());
    app::Session first = app::makeSession(dir / "tabvert");
    app::Session second = app::makeSession(dir / "tabvert");
    EXPECT_EQ(first.dataFolder, dir);
    EXPECT_NE(second.dataFolder, dir);
    EXPECT_EQ(second.dataFolder.parent_path(), home / "data" / "tabvert");
    EXPECT_EQ(second.settingsPath.parent_path().parent_path(), home / "config" / "tabvert");
    EXPECT_EQ(second.defaultFolder, home / "data" / "tabvert");
    // Two copies of one name have folders of their own.
    fs::create_directories(dir / "other");
    app::Session third = app::makeSession(dir / "other" / "tabvert");
    app::Session fourth = app::makeSession(dir / "other" / "tabvert");
    EXPECT_EQ(fourth.dataFolder.filename().string().rfind("tabvert-", 0), 0u);
    EXPECT_NE(fourth.dataFolder, second.dataFolder);
    EXPECT_NE(fourth.settingsPath, second.settingsPath);
    test_support::setEnvironment(kDataVariable, oldData);
    test_support::setEnvironment(kConfigVariable, oldConfig);
}

TEST(Startup, ReadOnlyProgramFolderFallsBackToUserFolders)
{
    if (test_support::ignoresPermissions())
        GTEST_SKIP() << "permission bits do not stop this process (root, or Windows)";
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    app::Session session = app::makeSession(dir / "tabvert");
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_NE(session.dataFolder, dir);
    EXPECT_EQ(session.tablePath.parent_path(), session.dataFolder);
    EXPECT_EQ(session.defaultFolder, session.dataFolder.parent_path());  // the copy's own folder inside it
}

// The installed copy (in the folder the build installs into) writes nothing beside itself, even where it could:
// settings in XDG_CONFIG_HOME, the catalogue and the default working folder in XDG_DATA_HOME.
TEST(Startup, InstalledCopyKeepsItsFilesInTheXdgFolders)
{
    test_support::TempFolder folder;
    const fs::path bin = folder / "usr-bin";
    fs::create_directories(bin);
    const char* const dataVariable = kDataVariable;
    const char* const configVariable = kConfigVariable;
    const std::string oldData = std::getenv(dataVariable) ? std::getenv(dataVariable) : "";
    const std::string oldConfig = std::getenv(configVariable) ? std::getenv(configVariable) : "";
    test_support::setEnvironment(dataVariable, (folder / "data").string());
    test_support::setEnvironment(configVariable, (folder / "config").string());
    const app::Session installed = app::makeSession(bin / "tabvert", bin);
    const app::Session portable = app::makeSession(bin / "tabvert", folder / "elsewhere");
    test_support::setEnvironment(dataVariable, oldData);
    test_support::setEnvironment(configVariable, oldConfig);

    EXPECT_EQ(installed.tablePath, folder / "data" / "tabvert" / "tabvert.dbf");
    EXPECT_EQ(installed.settingsPath, folder / "config" / "tabvert" / "tabvert.ini");
    EXPECT_EQ(installed.defaultFolder, folder / "data" / "tabvert");
    EXPECT_TRUE(fs::is_directory(folder / "config" / "tabvert"));
    EXPECT_TRUE(fs::is_empty(bin));
    EXPECT_EQ(portable.tablePath, bin / "tabvert.dbf");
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
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    std::ofstream(dir / "t.cdx") << "x";
    // The table file was deleted from outside: the index still goes, and nothing complains.
    app::ONCLOSEFORMA1(dir / "t.dbf", {dir / "t.cdx", dir / "missing.cdx"});
    EXPECT_FALSE(fs::exists(dir / "t.cdx"));
}
