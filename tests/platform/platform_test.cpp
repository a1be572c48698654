// SPDX-License-Identifier: MIT
#include "platform/arguments.h"
#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

#include "core/util/path_text.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>


namespace fs = std::filesystem;

// Tests the operating system layer against the real system: instance locks, path helpers, detached
// processes and registry reading. The process test starts another program and polls the file
// system for its result; on Windows that program is this test binary again, switched into its
// child role by an environment variable. Registry behaviour is tested separately for Windows and
// for other systems.
TEST(InstanceGuard, LockNameReplacesSeparators)
{
    EXPECT_EQ(platform::instanceLockName("/opt/tabvert/bin/tabvert"), "_opt_tabvert_bin_tabvert");
}

TEST(InstanceGuard, SecondHolderOfOneNameSeesTheFirstUntilItEnds)
{
    // The process id keeps test runs going on at the same time from seeing each other's locks.
    std::string name = "test-guard-" + std::to_string(test_support::processId());
    {
        platform::InstanceGuard first(name);
        EXPECT_FALSE(first.anotherCopyRunning());
        // Both guards live in one process, so the lock has to tell holders apart and not just
        // processes.
        platform::InstanceGuard second(name);
        EXPECT_TRUE(second.anotherCopyRunning());
        platform::InstanceGuard other(name + "-elsewhere");
        EXPECT_FALSE(other.anotherCopyRunning());
    }
    // The guards of the inner block are gone by now, so the name must be free again.
    platform::InstanceGuard again(name);
    EXPECT_FALSE(again.anotherCopyRunning());
}

TEST(InstanceGuard, LongPathsStayDistinct)
{
    // The two names differ only after 300 characters; a lock name simply cut short would make them
    // the same.
    std::string base(300, 'a');
    platform::InstanceGuard first(base + "1/x");
    platform::InstanceGuard second(base + "2/x");
    EXPECT_FALSE(second.anotherCopyRunning());
}

TEST(Paths, BaseNameAndTrailingSeparator)
{
    // Only the last extension goes, so a.b.exe keeps its inner dot.
    EXPECT_EQ(platform::baseNameOf("/x/a.b.exe"), "a.b");
    EXPECT_EQ(platform::baseNameOf("/x/tabvert"), "tabvert");
    EXPECT_EQ(platform::withoutTrailingSeparator("/x/y/"), "/x/y");
    // The root is nothing but a separator and has to stay.
    EXPECT_EQ(platform::withoutTrailingSeparator("/"), "/");
}

TEST(Process, StartsDetachedWithArgumentsUninterpreted)
{
    test_support::TempFolder folder;
    const fs::path& dir = folder.path();
    // Blanks, a command substitution and a variable reference: a shell in between would split or
    // expand them and could leave a file called pwned in the current folder.
    fs::path target = dir / core::pathFromUtf8("a b;$(touch pwned) & ё %PATH%.txt");
#ifdef _WIN32
    // No touch there: this program again, whose ProcessChild test creates the file its last argument names.
    test_support::setEnvironment("TABVERT_PROCESS_CHILD", "1");
    ASSERT_TRUE(platform::startDetached(core::pathFromUtf8(test_support::ownProgram()),
                                        {"--gtest_filter=ProcessChild.CreatesItsLastArgument", core::utf8Of(target)}));
    // Cleared once the child has started with it, so that the ProcessChild test of this run does
    // not take itself for the child.
    test_support::setEnvironment("TABVERT_PROCESS_CHILD", "");
#else
    ASSERT_TRUE(platform::startDetached("/usr/bin/touch", {target.string()}));
#endif
    // A detached start does not wait for the program, so the file is polled for, up to 200 x 10 ms
    // = 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(target); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(platform::startDetached(dir / "no-such-program", {}));
    // The started program may still hold the file it has just made (Windows refuses to delete it then).
    std::error_code ec;
    // The comma runs the removal first and then tests its error code, so the loop ends at the
    // first success or after about 2 seconds.
    for (int i = 0; i < 200 && (fs::remove(target, ec), ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ec) << ec.message();
}

// The started program of Process.StartsDetachedWithArgumentsUninterpreted on Windows.
TEST(ProcessChild, CreatesItsLastArgument)
{
    // In an ordinary run the last argument is not a file to create, so the test skips itself.
    if (!std::getenv("TABVERT_PROCESS_CHILD"))
        GTEST_SKIP() << "runs as the program Process.StartsDetachedWithArgumentsUninterpreted starts";
    // The wide command line: main's argv has it in the ANSI code page there.
    const std::vector<std::string> arguments = platform::commandLineArguments(0, nullptr);
    ASSERT_FALSE(arguments.empty());
    std::ofstream(core::pathFromUtf8(arguments.back())) << "";
}

#ifdef _WIN32
TEST(Registry, ReadsWideValuesAsUtf8)
{
    const wchar_t* key = L"Software\\Tabvert test";
    const std::wstring folder = L"C:\\\u041F\u043B\u0430\u0442\u0435\u0436\u0438 \u6771\u4EAC";  // Платежи 東京
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null, hence one more character times the
    // size of wchar_t.
    RegSetValueExW(handle, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    // The expected text is spelled out as UTF-8 bytes, independent of the compiler's source
    // encoding.
    EXPECT_EQ(platform::readRegistryString("HKCU\\Software\\Tabvert test\\Path"),
              std::optional<std::string>(
                  "C:\\\xD0\x9F\xD0\xBB\xD0\xB0\xD1\x82\xD0\xB5\xD0\xB6\xD0\xB8 \xE6\x9D\xB1\xE4\xBA\xAC"));
    EXPECT_FALSE(platform::readRegistryString("HKCU\\Software\\Tabvert test\\Other").has_value());
    // Removes the key so that no test data stays in the user's registry.
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
}
#else
TEST(Registry, AnswersOnlyTheSpreadsheetApplicationPath)
{
    auto path = platform::readRegistryString(
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe\\Path");
    ASSERT_TRUE(path.has_value());
    // Without a registry, this one path is answered with the folder of the running program; the
    // other value asked for has no answer.
    EXPECT_EQ(fs::path(*path), platform::executablePath().parent_path());
    EXPECT_FALSE(platform::readRegistryString("HKLM\\SOFTWARE\\Other\\Value").has_value());
}
#endif
