// SPDX-License-Identifier: MIT
// Random-access bytes of a workbook: an open file read piecewise, or a buffer in memory.
#pragma once

#include "core/util/os.h"
#include "core/util/status.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace core::sheet {

// A heap buffer of bytes that is not zero-filled: readers write over it at once. Moving it keeps the data
// where it is, so views into it survive.
// Or, read-only, runs of a file mapped into memory (see os::FileMapping).
class ByteBuffer {
public:
    void allocate(std::size_t size);
    // Holds `mapping` instead of a buffer of its own.
    void adopt(std::unique_ptr<os::FileMapping> mapping);
    void truncate(std::size_t size) { m_size = std::min(size, m_size); }
    // Requires: allocate(), not adopt().
    char* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const
    {
        return std::string_view(m_mapping ? m_mapping->data() : m_data.get(), m_size);
    }
    // False when mapped bytes could not be read from the file (they read as zeros): what was made of them is
    // not the file's.
    bool intact() const { return !m_mapping || !m_mapping->lost(); }

private:
    struct Release {
        std::size_t mapped;  // the length of an anonymous mapping, 0 for the heap
        void operator()(char* p) const;
    };
    std::unique_ptr<char[], Release> m_data{nullptr, Release{0}};
    std::unique_ptr<os::FileMapping> m_mapping;
    std::size_t m_size = 0;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `length` bytes from `offset` into `out`. False when the range passes the end or the read fails.
    virtual bool read(std::uint64_t offset, void* out, std::size_t length) = 0;
    // The whole content when it is in memory, so readers can skip copying; empty otherwise.
    virtual std::string_view view() const { return {}; }
    // The first `size` bytes of `runs` laid one after another, mapped rather than copied where the system
    // can; null where it cannot (then read()).
    virtual std::unique_ptr<os::FileMapping> mapRuns(std::span<const os::FileMapping::Run>, std::size_t)
    {
        return nullptr;
    }
};

// Bytes held in memory (tests, fuzzing, small workbooks read whole).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes) : m_owned(std::move(bytes)), m_bytes(m_owned) {}
    // Requires: `bytes` outlives the source.
    static std::unique_ptr<MemorySource> borrow(std::string_view bytes)
    {
        auto source = std::make_unique<MemorySource>(std::string());
        source->m_bytes = bytes;
        return source;
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t length) override;
    std::string_view view() const override { return m_bytes; }

private:
    std::string m_owned;
    std::string_view m_bytes;
};

// An open file read with positioned reads; nothing of it is held in memory.
class FileSource final : public ByteSource {
public:
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // NotFound when the file does not exist, IoError when it cannot be opened (a folder, no permission).
    static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);

    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override;
    std::unique_ptr<os::FileMapping> mapRuns(std::span<const os::FileMapping::Run> runs, std::size_t size) override
    {
        return os::FileMapping::map(*m_file, runs, size);
    }
    // The system's code of the last failed read (errno, or the Windows error code), 0 when none.
    int lastError() const { return m_lastError.load(std::memory_order_relaxed); }

private:
    FileSource() = default;
    std::unique_ptr<os::RandomAccessFile> m_file;
    std::uint64_t m_size = 0;
    std::atomic<int> m_lastError{0};  // reads come from several threads (a part inflating ahead)
};

}  // namespace core::sheet
