// SPDX-License-Identifier: MIT
// The file services that differ by system, through their one interface.
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Os : public testing::Test {
protected:
    test_support::TempFolder m_temp;
    fs::path m_dir = m_temp.path();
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

// The readers of one workbook run in several threads at once: every read must get its own offset's bytes.
TEST_F(Os, RandomAccessReadsFromManyThreadsAtOnce)
{
    EXPECT_EQ(core::os::RandomAccessFile::open(m_dir / "missing").status().code(), core::Status::Code::NotFound);
    EXPECT_EQ(core::os::RandomAccessFile::open(m_dir).status().code(), core::Status::Code::IoError);

    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 8);
    ASSERT_TRUE(core::writeWholeFile(m_dir / "book", bytes).isOk());
    auto file = core::os::RandomAccessFile::open(m_dir / "book");
    ASSERT_TRUE(file.isOk()) << file.status().message();
    ASSERT_EQ((*file)->size(), bytes.size());
    std::array<char, 16> tail{};
    EXPECT_NE((*file)->readAt(bytes.size() - 8, tail.data(), tail.size()), 0) << "a read past the end succeeded";

    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::vector<char> chunk(4096);
            for (std::size_t at = static_cast<std::size_t>(t) * 4096; at + chunk.size() <= bytes.size();
                 at += 4 * 4096) {
                if ((*file)->readAt(at, chunk.data(), chunk.size()) != 0 ||
                    std::string_view(chunk.data(), chunk.size()) != std::string_view(bytes).substr(at, chunk.size()))
                    ++wrong;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
