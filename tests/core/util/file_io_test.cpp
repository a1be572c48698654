// SPDX-License-Identifier: MIT
#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32  // permission bits
TEST_F(FileIo, ReadOnlyTargetIsRefusedAndKeptWhoeverRuns)
{
    // A system that refuses to replace read-only files is what users of a settings file or a CSV expect.
    fs::path target = m_dir / "tabvert.ini";
    ASSERT_TRUE(core::writeWholeFile(target, "[Setting]\r\n").isOk());
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(core::isReadOnlyFile(target));
    core::Status status = core::writeFileAtomically(target, "replaced");
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.systemError(), EACCES);
    EXPECT_NE(status.message().find("доступ запрещён"), std::string::npos) << status.message();
    EXPECT_EQ(*core::readWholeFile(target), "[Setting]\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}
#endif

TEST_F(FileIo, TemporaryNameOfTheLongestNameFitsAndKeepsWholeCharacters)
{
    std::string name;
    while (name.size() + 2 <= core::kMaxNameBytes - 4)
        name += "ж";  // two bytes each
    name += ".csv";
    const std::string temporary = core::utf8Of(core::temporarySibling(m_dir / core::pathFromUtf8(name)).filename());
    EXPECT_LE(temporary.size(), core::kMaxNameBytes);
    EXPECT_EQ(temporary.rfind(".жж", 0), 0u);
    ASSERT_TRUE(core::writeWholeFile(m_dir / core::pathFromUtf8(temporary), "x").isOk());  // the file system takes it
    // Cut between whole characters: every byte before ".tmp-" belongs to a complete two-byte letter.
    const std::size_t tag = temporary.rfind(".tmp-");
    EXPECT_EQ((tag - 1) % 2, 0u);
}

#ifndef _WIN32  // process ids and symbolic links
TEST_F(FileIo, OnlyLeftoversOfGoneProcessesAreRemoved)
{
    ASSERT_TRUE(core::writeWholeFile(m_dir / ".a.csv.tmp-99999999-0-5", "gone").isOk());
    ASSERT_TRUE(core::writeWholeFile(m_dir / (".a.csv.tmp-" + std::to_string(::getpid()) + "-0-5"), "live").isOk());
    ASSERT_TRUE(core::writeWholeFile(m_dir / ".a.csv.tmp-x-0-5", "not the pattern").isOk());
    fs::create_directory(m_dir / ".b.tmp-99999999-1-2");  // a folder of that name is no file of ours
    fs::create_symlink(m_dir / "elsewhere", m_dir / ".c.tmp-99999999-1-2");
    EXPECT_EQ(core::removeStaleTemporaries(m_dir), 1u);
    EXPECT_FALSE(fs::exists(m_dir / ".a.csv.tmp-99999999-0-5"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 4);
}
#endif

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

#ifndef _WIN32  // FIFOs: POSIX
TEST_F(FileIo, ReadsRefuseFifosAndFilesOverTheLimitWithoutBlockingOrReading)
{
    fs::path fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto fromFifo = core::readWholeFile(fifo);  // would wait for a writer for ever if it opened blocking
    ASSERT_FALSE(fromFifo.isOk());
    EXPECT_EQ(fromFifo.status().code(), core::Status::Code::IoError);

    fs::path big = m_dir / "big";
    ASSERT_TRUE(core::writeWholeFile(big, std::string(1001, 'x')).isOk());
    EXPECT_EQ(core::readWholeFile(big, 1000).status().code(), core::Status::Code::LimitExceeded);
    EXPECT_EQ(core::readWholeFile(big, 1001).value().size(), 1001u);
}
#endif

#ifndef _WIN32  // FIFOs and symbolic links: POSIX
TEST_F(FileIo, AtomicWriteReplacesLinksAndFifosWithoutTouchingWhatTheyName)
{
    fs::path victim = m_dir / "victim";
    ASSERT_TRUE(core::writeWholeFile(victim, "keep").isOk());
    fs::permissions(victim, fs::perms::owner_read);
    fs::path link = m_dir / "link";
    fs::create_symlink(victim, link);
    ASSERT_TRUE(core::writeFileAtomically(link, "new").isOk());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(*core::readWholeFile(link), "new");
    EXPECT_EQ(*core::readWholeFile(victim), "keep");
    // The link target's mode is not taken over.
    EXPECT_NE(fs::status(link).permissions() & fs::perms::owner_write, fs::perms::none);
    fs::path fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(core::writeFileAtomically(fifo, "new").isOk());
    EXPECT_EQ(*core::readWholeFile(fifo), "new");
    fs::permissions(victim, fs::perms::owner_all);
}
#endif

TEST_F(FileIo, FolderProbeGivesTheSystemsReason)
{
    EXPECT_TRUE(core::probeWritableFolder(m_dir).isOk());
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 0);
    ASSERT_TRUE(core::writeWholeFile(m_dir / "file", "x").isOk());
#ifdef _WIN32
    // The Windows error codes there; which one a system gives for a file or a long name in the path varies.
    EXPECT_EQ(core::probeWritableFolder(m_dir / "missing").systemError(), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(core::probeWritableFolder(m_dir / "file").systemError(), 0);
    EXPECT_NE(core::probeWritableFolder(m_dir / std::string(300, 'n')).systemError(), 0);
#else
    EXPECT_EQ(core::probeWritableFolder(m_dir / "missing").systemError(), ENOENT);
    EXPECT_EQ(core::probeWritableFolder(m_dir / "file").systemError(), ENOTDIR);
    EXPECT_EQ(core::probeWritableFolder(m_dir / std::string(300, 'n')).systemError(), ENAMETOOLONG);
#endif
}
