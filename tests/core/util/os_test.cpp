// SPDX-License-Identifier: MIT
// The file services that differ by system, through their one interface.
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

class Os : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tabvert-os-" + std::to_string(test_support::processId()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(Os, CreateNewRefusesAnExistingFile)
{
    const fs::path path = m_dir / "t.tmp";
    auto created = core::os::createNew(path);
    ASSERT_TRUE(created.isOk()) << created.status().message();
    ASSERT_EQ(std::fwrite("abc", 1, 3, *created), 3u);
    ASSERT_EQ(std::fflush(*created), 0);
    EXPECT_TRUE(core::os::syncToDisk(*created).isOk());
    std::fclose(*created);
    auto again = core::os::createNew(path);
    ASSERT_FALSE(again.isOk());
    EXPECT_EQ(again.status().systemError(), EEXIST);
    EXPECT_EQ(*core::readWholeFile(path), "abc");
}

TEST_F(Os, ReplaceFileTakesThePlaceOfTheOld)
{
    ASSERT_TRUE(core::writeWholeFile(m_dir / "new", "new").isOk());
    ASSERT_TRUE(core::writeWholeFile(m_dir / "old", "old").isOk());
    ASSERT_TRUE(core::os::replaceFile(m_dir / "new", m_dir / "old").isOk());
    EXPECT_EQ(*core::readWholeFile(m_dir / "old"), "new");
    EXPECT_FALSE(fs::exists(m_dir / "new"));
    EXPECT_FALSE(core::os::replaceFile(m_dir / "missing", m_dir / "old").isOk());
    EXPECT_EQ(*core::readWholeFile(m_dir / "old"), "new");
}

TEST_F(Os, MakingWayForAFile)
{
    EXPECT_TRUE(core::os::makeWayFor(m_dir / "missing.csv").isOk());
    fs::create_directories(m_dir / "folder.csv" / "inside");
    const core::Status folder = core::os::makeWayFor(m_dir / "folder.csv");
    EXPECT_FALSE(folder.isOk());
#ifdef _WIN32
    EXPECT_EQ(folder.systemError(), ERROR_ACCESS_DENIED);
#else
    EXPECT_EQ(folder.systemError(), EISDIR);
#endif
    const fs::path csv = m_dir / "a.csv";
    ASSERT_TRUE(core::writeWholeFile(csv, "old").isOk());
#ifdef _WIN32
    // Only checked: the replacement takes its place. Held open without delete sharing it is in use (32).
    EXPECT_TRUE(core::os::makeWayFor(csv).isOk());
    EXPECT_TRUE(fs::exists(csv));
    HANDLE held = CreateFileW(csv.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(core::os::makeWayFor(csv).systemError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    SetFileAttributesW(csv.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(core::os::makeWayFor(csv).systemError(), ERROR_ACCESS_DENIED);
    SetFileAttributesW(csv.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    EXPECT_TRUE(core::os::makeWayFor(csv).isOk());
    EXPECT_FALSE(fs::exists(csv));
#endif
}

}  // namespace
