// SPDX-License-Identifier: MIT
#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(InstanceGuard, LockNameReplacesSeparators)
{
    EXPECT_EQ(platform::instanceLockName("/opt/tabvert/bin/tabvert"), "_opt_tabvert_bin_tabvert");
}

TEST(InstanceGuard, SecondHolderOfOneNameSeesTheFirstUntilItEnds)
{
    std::string name = "test-guard-" + std::to_string(::getpid());
    {
        platform::InstanceGuard first(name);
        EXPECT_FALSE(first.anotherCopyRunning());
        platform::InstanceGuard second(name);
        EXPECT_TRUE(second.anotherCopyRunning());
        platform::InstanceGuard other(name + "-elsewhere");
        EXPECT_FALSE(other.anotherCopyRunning());
    }
    platform::InstanceGuard again(name);
    EXPECT_FALSE(again.anotherCopyRunning());
}

TEST(InstanceGuard, LongPathsStayDistinct)
{
    std::string base(300, 'a');
    platform::InstanceGuard first(base + "1/x");
    platform::InstanceGuard second(base + "2/x");
    EXPECT_FALSE(second.anotherCopyRunning());
}

TEST(Paths, BaseNameAndTrailingSeparator)
{
    EXPECT_EQ(platform::baseNameOf("/x/a.b.exe"), "a.b");
    EXPECT_EQ(platform::baseNameOf("/x/tabvert"), "tabvert");
    EXPECT_EQ(platform::withoutTrailingSeparator("/x/y/"), "/x/y");
    EXPECT_EQ(platform::withoutTrailingSeparator("/"), "/");
}

TEST(Process, StartsDetachedWithArgumentsUninterpreted)
{
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    fs::path target = dir / "a b;$(touch pwned).txt";
    ASSERT_TRUE(platform::startDetached("/usr/bin/touch", {target.string()}));
    for (int i = 0; i < 200 && !fs::exists(target); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(platform::startDetached(dir / "no-such-program", {}));
}

TEST(Registry, AnswersOnlyTheSpreadsheetApplicationPath)
{
    auto path = platform::readRegistryString(
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe\\Path");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path), platform::executablePath().parent_path());
    EXPECT_FALSE(platform::readRegistryString("HKLM\\SOFTWARE\\Other\\Value").has_value());
}
