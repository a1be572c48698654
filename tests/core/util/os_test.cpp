// SPDX-License-Identifier: MIT
// The file services that differ by system, through their one interface.
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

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

// Runs of a file one after another: some agree with the page layout (mapped in place), some do not
// (copied), one reaches past the file's end (zeros), and the view may stop inside a run.
TEST_F(Os, FileMappingLaysRunsOneAfterAnother)
{
    std::string bytes(200 * 1024 + 300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 5);
    ASSERT_TRUE(core::writeWholeFile(m_dir / "book", bytes).isOk());
    auto file = core::os::RandomAccessFile::open(m_dir / "book");
    ASSERT_TRUE(file.isOk()) << file.status().message();
    using Run = core::os::FileMapping::Run;
    const struct {
        const char* what;
        std::vector<Run> runs;
        std::size_t size;
    } cases[] = {
        {"the whole file", {{0, bytes.size()}}, bytes.size()},
        {"sectors after a header", {{512, 64 * 1024}, {66 * 1024, 100 * 1024}}, 164 * 1024},
        {"runs shifted by sectors", {{1536, 5000}, {16384 + 512, 70000}, {100000, 9000}, {4096, 40000}}, 124000},
        {"a run past the end", {{8192, 40000}, {bytes.size() - 1000, 9000}}, 49000},
        {"stopping inside a run", {{512, 100000}, {120000, 50000}}, 130000},
    };
    for (const auto& c : cases) {
        std::string expected;
        for (const Run& run : c.runs) {
            std::string piece = run.offset < bytes.size() ? bytes.substr(run.offset, run.length) : std::string();
            piece.resize(run.length, '\0');
            expected += piece;
        }
        expected.resize(c.size);
        auto mapping = core::os::FileMapping::map(**file, c.runs, c.size);
#ifdef _WIN32
        EXPECT_EQ(mapping, nullptr) << "Windows reads";
        continue;
#endif
        ASSERT_NE(mapping, nullptr) << c.what;
        EXPECT_EQ(std::string_view(mapping->data(), mapping->size()), expected) << c.what;
        EXPECT_FALSE(mapping->lost()) << c.what;
    }
    const std::vector<Run> tooShort{{0, 100}};
    EXPECT_EQ(core::os::FileMapping::map(**file, tooShort, 200), nullptr) << "runs shorter than the view";
}

#ifndef _WIN32
// Another program cuts the file short while it is mapped: the lost pages read as zeros, the mapping says
// so, and the process goes on. One written over in place says so too; another file's mapping does not.
TEST_F(Os, FileMappingOutlivesTheFileBeingCutShort)
{
    const std::string bytes(256 * 1024, 'x');
    const std::vector<core::os::FileMapping::Run> whole{{0, bytes.size()}};
    std::vector<std::unique_ptr<core::os::RandomAccessFile>> files;
    std::vector<std::unique_ptr<core::os::FileMapping>> mappings;
    for (const char* name : {"cut", "written", "untouched"}) {
        ASSERT_TRUE(core::writeWholeFile(m_dir / name, bytes).isOk());
        auto file = core::os::RandomAccessFile::open(m_dir / name);
        ASSERT_TRUE(file.isOk()) << file.status().message();
        mappings.push_back(core::os::FileMapping::map(**file, whole, bytes.size()));
        ASSERT_NE(mappings.back(), nullptr);
        EXPECT_EQ(mappings.back()->data()[1000], 'x');
        files.push_back(std::move(*file));
    }
    std::filesystem::resize_file(m_dir / "cut", 4096 + 100);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < mappings[0]->size(); ++i)
        kept += mappings[0]->data()[i] == 'x';
    EXPECT_EQ(kept, 4096u + 100u);
    EXPECT_TRUE(mappings[0]->lost());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a modification time of its own
    std::FILE* out = std::fopen((m_dir / "written").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::fputs("new", out);
    std::fclose(out);
    EXPECT_TRUE(mappings[1]->lost());
    EXPECT_FALSE(mappings[2]->lost());
}

// Bus errors that are not a mapping's still end the process as they would have.
TEST_F(Os, OtherBusErrorsStillEndTheProcess)
{
    const std::string bytes(8192, 'x');
    ASSERT_TRUE(core::writeWholeFile(m_dir / "book", bytes).isOk());
    auto file = core::os::RandomAccessFile::open(m_dir / "book");
    ASSERT_TRUE(file.isOk());
    const std::vector<core::os::FileMapping::Run> whole{{0, bytes.size()}};
    auto mapping = core::os::FileMapping::map(**file, whole, bytes.size());
    ASSERT_NE(mapping, nullptr);
    // Ended by the signal, or by a sanitizer's own handler (which the mapping's handler hands it on to).
    auto ended = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    };
    EXPECT_EXIT(std::raise(SIGBUS), ended, "");
}
#endif

}  // namespace
