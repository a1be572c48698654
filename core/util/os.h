// SPDX-License-Identifier: MIT
// The operating system's file services that differ between POSIX and Windows, behind one interface;
// os_posix.cpp or os_win.cpp implements it, chosen by the build. Paths are std::filesystem paths, error
// codes in the Status are the system's own (errno, or the Windows error code).
#pragma once

#include "core/util/status.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace core::os {

// Creates `path` for reading and writing, failing when it exists already (a temporary of our own must
// never be someone else's file). The stream is binary; the caller closes it with fclose.
Result<std::FILE*> createNew(const std::filesystem::path& path);

// Forces what was written to `file` (flushed already) onto the disk.
Status syncToDisk(std::FILE* file);

// Empties `file` (flushed or rewound already); false when the system refuses.
bool truncateToZero(std::FILE* file);

// Puts `from` in the place of `to` in one step: a reader sees the old file or the new one, and on
// failure the old one stays. Windows: MoveFileExW with REPLACE_EXISTING | WRITE_THROUGH.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// A file opened for reading at any offset, from any thread at once (positional reads, no shared position).
// Others may go on reading, writing and even deleting it meanwhile.
class RandomAccessFile {
public:
    // NotFound when it does not exist; IoError with the system's code and reason otherwise (a folder, no
    // permission).
    static Result<std::unique_ptr<RandomAccessFile>> open(const std::filesystem::path& path);
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    std::uint64_t size() const { return m_size; }
    // Reads exactly `length` bytes at `offset`: 0, or the system's error code (EIO / ERROR_HANDLE_EOF when
    // the file ended first).
    int readAt(std::uint64_t offset, void* out, std::size_t length) const;

private:
    friend class FileMapping;
    RandomAccessFile(std::intptr_t handle, std::uint64_t size) : m_handle(handle), m_size(size) {}
    std::intptr_t m_handle;  // the descriptor, or the HANDLE
    std::uint64_t m_size;
};

// Runs of a file laid one after another in memory, read-only, mapping the file's pages in place where
// the page layout allows instead of copying them (POSIX; Windows reads). A mapped file is read when the
// view is, not once at the start: bytes that can no longer be read (another program cut the file short,
// the device failed) read as zeros instead of ending the process, and lost() tells when the view may not
// have been the file as it was mapped (that, or the file was written meanwhile): whatever was read from it
// must then be thrown away.
class FileMapping {
public:
    struct Run {
        std::uint64_t offset = 0;  // in the file
        std::size_t length = 0;
    };
    // The first `size` bytes of the runs in order; bytes past the file's end read as zeros. Null where the
    // system does not map or when mapping or reading fails: then read instead.
    static std::unique_ptr<FileMapping> map(const RandomAccessFile& file, std::span<const Run> runs, std::size_t size);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Whether some of the view could not be read from the file (and read as zeros), or the file has been
    // shortened or written since it was mapped.
    bool lost() const;

private:
    FileMapping() = default;
    int m_file = -1;  // a descriptor of its own, to see whether the file changed
    std::int64_t m_modified = 0;  // the file's modification time when mapped, in nanoseconds
    std::uint64_t m_fileSize = 0;
    char* m_region = nullptr;  // the whole reservation, from a page boundary
    std::size_t m_regionSize = 0;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_slot = SIZE_MAX;  // where the fault handler finds the view
};

// Makes way for a file that is about to be replaced (by replaceFile): Ok when nothing stands in the way,
// otherwise the system's reason, such as a file in use. POSIX deletes the old file, as the export always
// has. Windows only checks that it could be deleted and leaves it for the replacement: a file deleted
// while another program holds it open with delete sharing keeps its name taken until it is closed, and
// the user would then have neither the old file nor the new one.
Status makeWayFor(const std::filesystem::path& path);

// Ok when the plain file `path` could be deleted (or does not exist), without deleting it; otherwise the
// reason the system would give (its error code). POSIX: the folder takes changes (write and search access,
// a writable file system) and, in a folder with the sticky bit, the file or the folder is ours. Windows:
// makeWayFor's test.
Status checkDeletable(const std::filesystem::path& path);

// The processor the calling thread runs on (-1 where that is not known).
int currentProcessor();
// Keeps the calling thread off `processor` (-1: anywhere), where it has others to run on. Linux starts a
// thread on its creator's processor and, where processors share no cache (as in some virtual machines),
// wakes it there again: a helper and the thread it serves then took turns on one processor for
// milliseconds while others were idle.
void keepThisThreadOff(int processor);

}  // namespace core::os
