// SPDX-License-Identifier: MIT
#include "core/util/file_io.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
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
