// SPDX-License-Identifier: MIT
#include "core/util/file_io.h"

#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>


namespace fs = std::filesystem;

class FileIo : public testing::Test {
protected:
    test_support::TempFolder m_temp;
    fs::path m_dir = m_temp.path();
};

TEST_F(FileIo, AtomicWriteReplacesContentAndLeavesNoTemporary)
{
    fs::path target = m_dir / "a.csv";
    ASSERT_TRUE(core::writeWholeFile(target, "old content").isOk());
    ASSERT_TRUE(core::writeFileAtomically(target, std::string("new\0bytes", 9)).isOk());
    auto read = core::readWholeFile(target);
    ASSERT_TRUE(read.isOk());
    EXPECT_EQ(*read, std::string("new\0bytes", 9));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(FileIo, FailedAtomicWriteKeepsOldFile)
{
    if (test_support::ignoresPermissions())
        GTEST_SKIP() << "permission bits do not stop this process (root, or Windows)";
    fs::path target = m_dir / "a.csv";
    ASSERT_TRUE(core::writeWholeFile(target, "old").isOk());
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    core::Status status = core::writeFileAtomically(target, "new");
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.systemError(), EACCES);
    fs::permissions(m_dir, fs::perms::owner_all);
    EXPECT_EQ(*core::readWholeFile(target), "old");
}

TEST_F(FileIo, MissingFileIsNotFoundAndRemovingItIsOk)
{
    auto read = core::readWholeFile(m_dir / "none");
    ASSERT_FALSE(read.isOk());
    EXPECT_EQ(read.status().code(), core::Status::Code::NotFound);
    EXPECT_TRUE(core::removeFile(m_dir / "none").isOk());
    EXPECT_FALSE(core::readWholeFile(m_dir).isOk());  // a folder is no file
}

#ifdef _WIN32
// A reader holding the old file: with delete sharing the replacement may go through or be refused, but
// the old file never goes missing; without it (as the spreadsheet application holds its files) the old
// file stays, and the system's sharing or access error comes back.
TEST_F(FileIo, ReplacingAFileHeldOpenKeepsOldOrNewNeverNeither)
{
    const fs::path target = m_dir / "a.csv";
    for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ}}) {
        ASSERT_TRUE(core::writeWholeFile(target, "old").isOk());
        HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const core::Status status = core::writeFileAtomically(target, "new");
        CloseHandle(held);
        const auto read = core::readWholeFile(target);
        ASSERT_TRUE(read.isOk()) << "the old file went missing: " << status.message();
        if (share & FILE_SHARE_DELETE) {
            EXPECT_EQ(*read, status ? "new" : "old");
        } else {
            EXPECT_FALSE(status.isOk());
            EXPECT_TRUE(status.systemError() == ERROR_SHARING_VIOLATION || status.systemError() == ERROR_ACCESS_DENIED)
                << status.systemError();
            EXPECT_EQ(*read, "old");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "a temporary was left";
    }
}
#endif
