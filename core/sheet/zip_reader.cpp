// SPDX-License-Identifier: MIT
// Reader of ZIP archives with streaming, capped inflate.
#include "core/sheet/zip_reader.h"
#include "core/util/little_endian.h"
#include "core/util/os.h"

#include <zlib.h>
#if TABVERT_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace core::sheet {

namespace {

// Signatures compare against what u32 reads, first byte lowest, so 0x06054b50 stands for the bytes
// 50 4B 05 06 on disk.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22;
// The end record holds its comment's length in 16 bits, so 65535 bytes is the farthest the
// record's fixed part can be pushed from the end of the file.
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{64} << 20;
// Used twice in readDirectory: against the count the archive declares, and against the number of
// records really walked, since the two need not agree.
constexpr std::size_t kMaxEntries = 200000;
constexpr std::size_t kInputChunk = 256 << 10;

// ZIP's fields are little-endian (core/util/little_endian.h); this reader keeps its bytes unsigned.
std::uint16_t u16(const unsigned char* p) { return util::le16(reinterpret_cast<const char*>(p)); }
std::uint32_t u32(const unsigned char* p) { return util::le32(reinterpret_cast<const char*>(p)); }
std::uint64_t u64(const unsigned char* p) { return util::le64(reinterpret_cast<const char*>(p)); }

Status damaged(const std::string& what) { return Status::invalidFormat("повреждён: " + what); }

// Only A to Z are folded, so bytes of non-ASCII names have to match exactly, whatever the locale.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

Status bomb()
{
    return Status::limitExceeded("отвергнут: сжатые данные разворачиваются в недопустимо большой объём "
                                 "(похоже на «ZIP-бомбу»)");
}

// Serves an entry stored without compression by copying ranges of the source. The CRC is compared
// in the read after the last byte, so a caller learns of a mismatch only if it reads on until a
// call gives no bytes or fails.
class StoredStream final : public ZipEntryStream {
public:
    StoredStream(ByteSource& source, std::uint64_t offset, const ZipEntry& entry, const InflateLimits& limits)
        : m_source(source), m_offset(offset), m_remaining(entry.compressedSize), m_crc(entry.crc), m_limits(limits)
    {
    }
    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        produced = 0;
        if (m_remaining == 0) {
            if (!m_checked) {
                m_checked = true;
                // m_running starts at 0, which is also the CRC-32 of no data, so an empty entry
                // passes when its recorded CRC is 0.
                if (m_running != m_crc)
                    return damaged("контрольная сумма части пакета не сходится");
            }
            return Status::ok();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_remaining));
        // Tested before the source is read, so bytes beyond the limit do not reach the caller's
        // buffer. With 900 bytes delivered and a limit of 1000, a read of 200 fails outright and
        // does not deliver the 100 that would fit.
        if (m_total + n > m_limits.maxSize)
            return Status::limitExceeded("отвергнут: часть пакета больше допустимого размера");
        if (!m_source.read(m_offset, out, n))
            return Status::invalidFormat("обрезан: данные части пакета выходят за конец файла");
        m_running =
            static_cast<std::uint32_t>(crc32(m_running, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(n)));
        // The position moves only after a successful read; a failed one leaves offset, remainder
        // and total as they were.
        m_offset += n;
        m_remaining -= n;
        m_total += n;
        produced = n;
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_total; }

private:
    ByteSource& m_source;
    std::uint64_t m_offset;
    std::uint64_t m_remaining;
    std::uint32_t m_crc;
    InflateLimits m_limits;
    std::uint32_t m_running = 0;
    std::uint64_t m_total = 0;
    bool m_checked = false;
};

// Raw deflate with the entry's CRC-32 kept over the output. ISA-L inflates about twice as fast as zlib and
// keeps the CRC as it goes; zlib serves where ISA-L is not installed.
class Inflater {
public:
    Inflater()
    {
#if TABVERT_HAVE_ISAL
        isal_inflate_init(&m_state);
        // Makes ISA-L compute the gzip CRC-32, which is the one ZIP records, while expecting no
        // gzip header before the deflate data.
        m_state.crc_flag = ISAL_GZIP_NO_HDR;
        m_ready = true;
#else
        std::memset(&m_z, 0, sizeof m_z);
        // Negative window bits tell zlib the data is raw deflate, without the zlib header and
        // checksum that ZIP entries do not carry.
        m_ready = inflateInit2(&m_z, -MAX_WBITS) == Z_OK;
#endif
    }
    ~Inflater()
    {
#if !TABVERT_HAVE_ISAL
        // inflateEnd is due only after a successful inflateInit2. The ISA-L state is a plain
        // member with nothing to release.
        if (m_ready)
            inflateEnd(&m_z);
#endif
    }
    // zlib's internal state points back at its z_stream, so a bytewise copy would be unusable and
    // would free the same memory twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return m_ready; }
    bool needsInput() const { return availIn() == 0; }
    std::size_t availIn() const
    {
#if TABVERT_HAVE_ISAL
        return m_state.avail_in;
#else
        return m_z.avail_in;
#endif
    }
    // Keeps a pointer and copies nothing: the buffer must stay unchanged until needsInput() is
    // true again. Calling this earlier would drop the input not yet consumed.
    void feed(char* data, std::size_t size)
    {
#if TABVERT_HAVE_ISAL
        m_state.next_in = reinterpret_cast<std::uint8_t*>(data);
        m_state.avail_in = static_cast<std::uint32_t>(size);
#else
        m_z.next_in = reinterpret_cast<Bytef*>(data);
        m_z.avail_in = static_cast<uInt>(size);
#endif
    }

    // `more` covers both a full output and exhausted input; the caller tells them apart by the
    // bytes written and by availIn().
    enum class Step { more, end, broken };

    // Fills out[0..capacity) as far as the buffered input goes; `written` is what this call produced.
    Step inflate(char* out, std::size_t capacity, std::size_t& written)
    {
#if TABVERT_HAVE_ISAL
        m_state.next_out = reinterpret_cast<std::uint8_t*>(out);
        m_state.avail_out = static_cast<std::uint32_t>(capacity);
        const int rc = isal_inflate(&m_state);
        // The library counts avail_out down, so what was written is the difference: with a
        // capacity of 4096 and 96 left over, 4000 bytes.
        written = capacity - m_state.avail_out;
        if (rc < 0)
            return Step::broken;
        if (m_state.block_state == ISAL_BLOCK_FINISH)
            return Step::end;
        return Step::more;
#else
        m_z.next_out = reinterpret_cast<Bytef*>(out);
        m_z.avail_out = static_cast<uInt>(capacity);
        const int rc = ::inflate(&m_z, Z_NO_FLUSH);
        written = capacity - m_z.avail_out;
        // zlib keeps no checksum for raw deflate, so it is run here over just the bytes this call
        // wrote, before the return code is looked at.
        m_crc =
            static_cast<std::uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(written)));
        if (rc == Z_STREAM_END)
            return Step::end;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return Step::broken;
        // Z_BUF_ERROR means no progress was possible. With the input used up that is an ordinary
        // request for more; with input left and, as InflateStream guarantees, room in the output,
        // the data cannot be decoded.
        if (rc == Z_BUF_ERROR && m_z.avail_in != 0)
            return Step::broken;
        return Step::more;
#endif
    }

    std::uint32_t crc() const
    {
#if TABVERT_HAVE_ISAL
        return m_state.crc;
#else
        return m_crc;
#endif
    }

private:
#if TABVERT_HAVE_ISAL
    inflate_state m_state;
#else
    z_stream m_z;
    std::uint32_t m_crc = 0;
#endif
    bool m_ready = false;
};

// Inflates a deflated entry piece by piece, feeding the Inflater from one reused input buffer and
// checking size, expansion ratio and CRC at the end of each read. The final code may be seen only
// in the call after the last byte, so callers must read until a call gives no bytes for the CRC to
// be sure of being compared.
class InflateStream final : public ZipEntryStream {
public:
    InflateStream(ByteSource& source, std::uint64_t offset, const ZipEntry& entry, const InflateLimits& limits)
        : m_source(source), m_offset(offset), m_remaining(entry.compressedSize), m_crc(entry.crc), m_limits(limits),
          m_inputSize(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.compressedSize, 1, kInputChunk))),
          m_input(new char[m_inputSize]), m_inflater(std::make_unique<Inflater>())
    {
    }

    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        produced = 0;
        if (!m_inflater->ready())
            return Status::invalidFormat("не удалось начать распаковку");
        if (m_finished)
            return Status::ok();
        // Both libraries count output in 32 bits. A request for 5 GiB is filled to 1 GiB at most,
        // and the caller asks again for the rest.
        capacity = std::min<std::size_t>(capacity, 1u << 30);
        while (produced < capacity) {
            // Without input left the inflater may still hold the end of the data: an output that ended right
            // at the end of the buffer leaves the final code unread.
            if (m_inflater->needsInput() && m_remaining > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_inputSize, m_remaining));
                if (!m_source.read(m_offset, m_input.get(), n))
                    return Status::invalidFormat("обрезан: данные части пакета выходят за конец файла");
                m_offset += n;
                m_remaining -= n;
                // Counts compressed bytes handed to the inflater, including those it has not
                // decoded yet, so the ratio computed below can come out lower than the true one by
                // up to one buffer of input.
                m_consumed += n;
                m_inflater->feed(m_input.get(), n);
            }
            std::size_t written = 0;
            // Remembered to detect a step that neither wrote nor consumed. Without that test, a
            // deflate stream that stops before its final block would keep this loop turning
            // forever.
            const std::size_t inputBefore = m_inflater->availIn();
            const Inflater::Step step = m_inflater->inflate(out + produced, capacity - produced, written);
            produced += written;
            if (step == Inflater::Step::broken)
                return damaged("сжатые данные части пакета испорчены");
            if (step == Inflater::Step::end) {
                m_finished = true;
                break;
            }
            // No progress with nothing buffered and nothing left in the source means the data ends
            // too early; no progress in other cases means it is corrupt. A step that consumed
            // input without writing is normal, as when it reads a block's code tables.
            if (written == 0 && m_inflater->availIn() == inputBefore)
                return m_remaining == 0 && inputBefore == 0
                           ? Status::invalidFormat("обрезан или повреждён: сжатые данные части пакета оборваны")
                           : damaged("сжатые данные части пакета испорчены");
        }
        m_total += produced;
        // Over the size limit either way; the ratio only picks the message. The division is
        // integral and m_consumed is raised to at least 1: 1,050,000 bytes out of 1,000 give 1050.
        if (m_total > m_limits.maxSize)
            return m_total > m_limits.ratioFloor && m_total / std::max<std::uint64_t>(m_consumed, 1) > m_limits.maxRatio
                       ? bomb()
                       : Status::limitExceeded("отвергнут: часть пакета больше допустимого размера");
        // Within the size limit an extreme ratio is refused too, but only past ratioFloor, so that
        // small, very repetitive parts are not taken for bombs.
        if (m_total > m_limits.ratioFloor && m_total / std::max<std::uint64_t>(m_consumed, 1) > m_limits.maxRatio)
            return bomb();
        // Compared only once the final block has been seen; before that the running CRC covers
        // just part of the data.
        if (m_finished && m_inflater->crc() != m_crc)
            return damaged("контрольная сумма части пакета не сходится");
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_total; }

private:
    ByteSource& m_source;
    std::uint64_t m_offset;
    std::uint64_t m_remaining;
    std::uint32_t m_crc;
    InflateLimits m_limits;
    std::size_t m_inputSize;  // the compressed data at most: a small part reads into a small buffer
    std::unique_ptr<char[]> m_input;
    std::unique_ptr<Inflater> m_inflater; // ISA-L's state is some tens of kilobytes: off the stack's objects
    bool m_finished = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_consumed = 0;
};

// Inflates on a thread of its own into blocks while the reader consumes the earlier ones, so that inflating
// and parsing overlap. The blocks filled and not yet read are `readAhead` bytes at most; drained blocks are
// filled again, so the memory stays within that and a few blocks more (and what a reader of whole blocks
// keeps). Most recently drained blocks are filled first: their pages are in memory already, where a fresh
// page costs the inflating thread its first touch.
class PrefetchStream final : public ZipEntryStream {
public:
    PrefetchStream(std::unique_ptr<ZipEntryStream> inner, std::size_t readAhead, std::size_t blockSize)
        : m_inner(std::move(inner)), m_blockSize(std::max<std::size_t>(blockSize, 4096)),
          m_maxReady(std::max<std::size_t>(1, readAhead / m_blockSize))
    {
        // Off the processor of the thread it feeds, where Linux would start it and keep it.
        const int reader = os::currentProcessor();
        // Started in the constructor's body, not in the initializer list: m_thread is declared
        // before the queues and the status that produce() uses, and they must exist by then.
        m_thread = std::thread([this, reader] {
            os::keepThisThreadOff(reader);
            produce();
        });
    }
    ~PrefetchStream() override
    {
        {
            // The flag is set under the lock so that the thread cannot test it, miss the
            // notification and then sleep for good. The thread looks at it only between blocks, so
            // the join may last as long as filling one block.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PrefetchStream(const PrefetchStream&) = delete;
    PrefetchStream& operator=(const PrefetchStream&) = delete;

    // Copies out of the current block and moves to the next when it is drained. It blocks only
    // while it has nothing to return, so a call may give fewer bytes than asked for before the
    // end.
    Status read(char* out, std::size_t capacity, std::size_t& produced) override
    {
        produced = 0;
        while (produced < capacity) {
            if (m_current.size == 0) {
                // Hand the drained block back and take the next one, waiting only when nothing was copied yet.
                std::unique_lock lock(m_mutex);
                recycle(std::move(m_current));
                if (produced > 0 && m_ready.empty())
                    break;
                if (!next(lock)) {
                    m_total += produced;
                    // Reached only with nothing copied, since a call that has bytes leaves by the
                    // break above. The status is Ok at the ordinary end, and an error surfaces
                    // here after the blocks filled before it have been read.
                    return m_status;
                }
            }
            const std::size_t n = std::min(capacity - produced, m_current.size);
            std::memcpy(out + produced, m_current.data(), n);
            m_current.begin += n;
            m_current.size -= n;
            produced += n;
        }
        m_total += produced;
        return Status::ok();
    }
    std::uint64_t produced() const override { return m_total; }

    // Hands over a whole block without copying. The size and room asked for are ignored: blocks
    // have the size set at construction. If read() has already copied part of the current block,
    // the caller gets the rest. At the end the block stays empty and the status says why.
    Status takeBlock(ZipBlock& block, std::size_t, std::size_t) override
    {
        block = ZipBlock();
        if (m_current.size == 0) {
            std::unique_lock lock(m_mutex);
            recycle(std::move(m_current));
            if (!next(lock))
                return m_status;
        }
        m_total += m_current.size;
        block = std::move(m_current);
        // Reset explicitly because read() and takeBlock() judge the current block by its size,
        // which must be 0 once its storage belongs to the caller.
        m_current = ZipBlock();
        return Status::ok();
    }
    void giveBack(ZipBlock block) override
    {
        // The lock is needed because the inflating thread takes from m_free while the reader gives
        // back.
        std::lock_guard lock(m_mutex);
        recycle(std::move(block));
    }

private:
    // Blocks begin this far into their storage: room for the part of a row a reader of whole blocks carries
    // over from the block before.
    static constexpr std::size_t kRoom = std::size_t{64} << 10;

    // Under the lock.
    void recycle(ZipBlock block)
    {
        // Only blocks with exactly this stream's capacity are kept, because produce() fills
        // m_blockSize bytes after kRoom without checking again. Others, and blocks without
        // storage, are dropped.
        if (!block.storage || block.capacity != kRoom + m_blockSize)
            return;
        // The reader has moved `begin` and `size`; both go back to the state produce() expects.
        block.begin = kRoom;
        block.size = 0;
        m_free.push_back(std::move(block));
    }
    // The next filled block into m_current, waiting for it; false at the end (m_status says why).
    bool next(std::unique_lock<std::mutex>& lock)
    {
        // Blocks still queued are served even after m_done, so the end or an error is reported
        // only when the queue is empty.
        m_changed.wait(lock, [&] { return !m_ready.empty() || m_done; });
        if (m_ready.empty())
            return false;
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        // Taking a block opens a place in the queue, which the inflating thread may be waiting
        // for. Recycling needs no notification, since that thread does not wait for free blocks.
        m_changed.notify_all();
        return true;
    }

    // The thread's body: wait for a place in the queue, fill a block, queue it. The lock is
    // released while inflating, which is what lets the reader work meanwhile; m_inner is read by
    // this thread alone.
    void produce()
    {
        for (;;) {
            ZipBlock block;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_ready.size() < m_maxReady || m_stop; });
                if (m_stop)
                    return;
                if (!m_free.empty()) {
                    block = std::move(m_free.back());
                    m_free.pop_back();
                }
            }
            std::size_t size = 0;
            Status s;
            if (!block.storage) {
                // Not zero-filled: the inflater writes the bytes, and the room is the reader's.
                block.storage.reset(new (std::nothrow) char[kRoom + m_blockSize]);
                block.capacity = kRoom + m_blockSize;
                block.begin = kRoom;
                if (!block.storage) {
                    std::lock_guard lock(m_mutex);
                    m_status = Status::limitExceeded("отвергнут: не хватило памяти для распаковки части пакета");
                    m_done = true;
                    m_changed.notify_all();
                    return;
                }
            }
            // The inner stream may return short reads, so it is asked until the block is full, the
            // data ends or it fails. A block that is not full therefore marks the end.
            while (size < m_blockSize) {
                std::size_t n = 0;
                s = m_inner->read(block.data() + size, m_blockSize - size, n);
                if (!s || n == 0)
                    break;
                size += n;
            }
            std::lock_guard lock(m_mutex);
            block.size = size;
            // What was inflated before an error is queued ahead of the status, so the reader gets
            // those bytes first.
            if (size > 0)
                m_ready.push_back(std::move(block));
            // When the data ends exactly at a block's edge, the full block is queued as usual and
            // the next round finds no bytes, queues nothing and ends here. That extra read also
            // lets the inner stream make its closing CRC check.
            if (!s || size < m_blockSize) {
                m_status = s;
                m_done = true;
                m_changed.notify_all();
                return;
            }
            m_changed.notify_all();
        }
    }

    std::unique_ptr<ZipEntryStream> m_inner;
    const std::size_t m_blockSize;
    const std::size_t m_maxReady;  // blocks filled and not yet taken by the reader
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::deque<ZipBlock> m_ready;  // filled, oldest first
    std::vector<ZipBlock> m_free;  // drained, to be filled again
    bool m_done = false;
    bool m_stop = false;
    Status m_status;
    ZipBlock m_current;            // the reader's: what is left of it to copy out
    std::uint64_t m_total = 0;
};

}  // namespace

// The general form, on the caller's thread: fills a block through read(), leaving `room` bytes
// free before the data. An empty block with an Ok status means the end.
Status ZipEntryStream::takeBlock(ZipBlock& block, std::size_t size, std::size_t room)
{
    // With a size of 0 the loop below would not read at all, and the empty result would pass for
    // the end of the stream.
    size = std::max<std::size_t>(size, 1);
    if (!m_spareBlocks.empty()) {
        block = std::move(m_spareBlocks.back());
        m_spareBlocks.pop_back();
    } else {
        block = ZipBlock();
    }
    // A spare block may come from a call with smaller sizes; it is reused only if both the room
    // and the data fit.
    if (!block.storage || block.capacity < room + size) {
        block.storage.reset(new char[room + size]);
        block.capacity = room + size;
    }
    block.begin = room;
    block.size = 0;
    while (block.size < size) {
        std::size_t n = 0;
        if (Status s = read(block.data() + block.size, size - block.size, n); !s) {
            block = ZipBlock();
            return s;
        }
        if (n == 0)
            break;
        block.size += n;
    }
    if (block.size == 0) {
        giveBack(std::move(block));
        block = ZipBlock();
    }
    return Status::ok();
}

void ZipEntryStream::giveBack(ZipBlock block)
{
    // Four spares are kept at most; a block beyond that is freed when the parameter goes out of
    // scope.
    if (block.storage && m_spareBlocks.size() < 4)
        m_spareBlocks.push_back(std::move(block));
}

Result<ZipReader> ZipReader::open(ByteSource& source)
{
    ZipReader reader(source);
    if (Status s = reader.readDirectory(); !s)
        return s;
    return reader;
}

Status ZipReader::readDirectory()
{
    const std::uint64_t size = m_source->size();
    // Also guards the search below: with at least 22 bytes, tail - kEndOfDirectorySize cannot wrap
    // around.
    if (size < kEndOfDirectorySize)
        return Status::invalidFormat("обрезан или повреждён: архив ZIP слишком короткий");
    // The end record is the last signature that leaves room for its fixed part. Archives seldom have a
    // comment: the last few kilobytes are searched first, the whole room a comment may take only then.
    std::size_t tail = 0;
    std::vector<unsigned char> buffer;
    std::optional<std::size_t> end;
    for (const std::size_t room : {std::size_t{4096}, kEndOfDirectorySize + kMaxComment}) {
        tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
        buffer.resize(tail);
        if (!m_source->read(size - tail, buffer.data(), tail))
            return Status::ioError("ошибка чтения файла");
        // Runs backwards from the last place where the fixed part fits. For a tail of 4096 the
        // first index tried is 4074, which is where the record lies when there is no comment.
        for (std::size_t i = tail - kEndOfDirectorySize + 1; i-- > 0;) {
            if (u32(&buffer[i]) == kEndOfDirectory) {
                end = i;
                break;
            }
        }
        // When the tail was already the whole file, a wider search would only read the same bytes
        // again.
        if (end || tail == size)
            break;
    }
    if (!end)
        return Status::invalidFormat("обрезан или повреждён: нет оглавления архива ZIP");
    const unsigned char* e = &buffer[*end];
    std::uint64_t count = u16(e + 10);
    std::uint64_t directorySize = u32(e + 12);
    std::uint64_t directoryOffset = u32(e + 16);
    // Turns the index in the buffer into a file offset: in a 10,000-byte archive without a
    // comment, 10000 - 4096 + 4074 = 9978.
    const std::uint64_t endOffset = size - tail + *end;
    // A saturated field says the real value is in the ZIP64 record, found through the 20-byte
    // locator just before the end record. If the locator or the record does not check out, the
    // values read above stand and go on to the limits below.
    if ((count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) && endOffset >= 20) {
        unsigned char locator[20];
        if (m_source->read(endOffset - 20, locator, 20) && u32(locator) == kZip64Locator) {
            const std::uint64_t recordOffset = u64(locator + 8);
            unsigned char record[56];
            if (recordOffset <= size - 56 && m_source->read(recordOffset, record, 56) &&
                u32(record) == kZip64EndOfDirectory) {
                count = u64(record + 32);
                directorySize = u64(record + 40);
                directoryOffset = u64(record + 48);
            }
        }
    }
    // Checked before the directory is allocated and the entries reserved, as both numbers come
    // from the file.
    if (directorySize > kMaxDirectoryBytes || count > kMaxEntries)
        return Status::limitExceeded("отвергнут: оглавление архива ZIP слишком велико");
    // The offset is compared first so that the subtraction cannot wrap; adding offset and size
    // instead could overflow with 64-bit values from ZIP64.
    if (directoryOffset > size || directorySize > size - directoryOffset)
        return Status::invalidFormat("обрезан или повреждён: оглавление архива ZIP выходит за конец файла");
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!m_source->read(directoryOffset, directory.data(), directory.size()))
        return Status::ioError("ошибка чтения файла");
    std::size_t pos = 0;
    m_entries.reserve(static_cast<std::size_t>(count));
    // The declared count only sized the reservation; the walk ends at the first record without the
    // signature, at the end of the directory or at kMaxEntries.
    while (pos + kDirectoryEntrySize <= directory.size() && m_entries.size() < kMaxEntries) {
        const unsigned char* d = &directory[pos];
        if (u32(d) != kDirectoryEntry)
            break;
        ZipEntry entry;
        entry.flags = u16(d + 8);
        entry.method = u16(d + 10);
        entry.crc = u32(d + 16);
        entry.compressedSize = u32(d + 20);
        entry.size = u32(d + 24);
        const std::size_t nameLength = u16(d + 28);
        const std::size_t extraLength = u16(d + 30);
        const std::size_t commentLength = u16(d + 32);
        entry.localHeaderOffset = u32(d + 42);
        // The fixed part is known to fit from the loop's condition; this covers the three variable
        // parts before the name and the extra field are read.
        if (pos + kDirectoryEntrySize + nameLength + extraLength + commentLength > directory.size())
            return damaged("оглавление архива ZIP");
        entry.name.assign(reinterpret_cast<const char*>(d + kDirectoryEntrySize), nameLength);
        // ZIP64 sizes and offset live in extra field 0x0001, each present only when its field is saturated.
        const unsigned char* extra = d + kDirectoryEntrySize + nameLength;
        for (std::size_t x = 0; x + 4 <= extraLength;) {
            const std::uint16_t tag = u16(extra + x);
            const std::uint16_t length = u16(extra + x + 2);
            if (x + 4 + length > extraLength)
                break;
            if (tag == 0x0001) {
                const unsigned char* v = extra + x + 4;
                std::size_t at = 0;
                // Takes the next 8 bytes, if present, so the calls below must keep the order size,
                // compressed size, offset. When only the offset is saturated, it is the first
                // value in the field.
                auto take = [&](std::uint64_t& field) {
                    if (at + 8 <= length) {
                        field = u64(v + at);
                        at += 8;
                    }
                };
                if (entry.size == 0xFFFFFFFF)
                    take(entry.size);
                if (entry.compressedSize == 0xFFFFFFFF)
                    take(entry.compressedSize);
                if (entry.localHeaderOffset == 0xFFFFFFFF)
                    take(entry.localHeaderOffset);
            }
            x += 4 + length;
        }
        // Some writers put backslashes in names; find() compares byte by byte apart from ASCII
        // case, so one separator is settled on here.
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        m_entries.push_back(std::move(entry));
        pos += kDirectoryEntrySize + nameLength + extraLength + commentLength;
    }
    return Status::ok();
}

// Linear search ignoring leading slashes and ASCII case on both sides; the first of several equal
// names wins. The pointer leads into m_entries and is good only as long as they are.
const ZipEntry* ZipReader::find(std::string_view name) const
{
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    for (const ZipEntry& entry : m_entries) {
        std::string_view stored = entry.name;
        while (!stored.empty() && stored.front() == '/')
            stored.remove_prefix(1);
        if (sameName(stored, name))
            return &entry;
    }
    return nullptr;
}

// Checks the entry, locates its data and stacks the streams: stored or inflating, then perhaps
// prefetching on top. The streams refer to the source, which must outlive them, and with
// prefetching it is read from another thread.
Result<std::unique_ptr<ZipEntryStream>> ZipReader::openEntry(const ZipEntry& entry, const InflateLimits& limits,
                                                             bool prefetch, std::size_t readAhead,
                                                             std::size_t blockSize) const
{
    // Bit 0 of the flags marks an encrypted entry. Methods 0 and 8, accepted below, are stored and
    // deflate.
    if (entry.flags & 0x0001)
        return Status::unsupported("зашифрован паролем");
    if (entry.method != 0 && entry.method != 8)
        return Status::unsupported("сжат неподдерживаемым методом (" + std::to_string(entry.method) + ")");
    unsigned char header[kLocalHeaderSize];
    // The subtraction is capped so that it cannot wrap: a 1000-byte source allows header offsets
    // up to 970, and one shorter than a header allows only 0.
    if (entry.localHeaderOffset > m_source->size() - std::min<std::uint64_t>(m_source->size(), kLocalHeaderSize) ||
        !m_source->read(entry.localHeaderOffset, header, kLocalHeaderSize) || u32(header) != kLocalHeader)
        return damaged("заголовок части пакета " + entry.name);
    // The name and extra lengths are taken from the local header, since its extra field may differ
    // in length from the directory's. With a header at 100, a name of 19 and an extra field of 28,
    // the data begins at 177.
    const std::uint64_t dataOffset = entry.localHeaderOffset + kLocalHeaderSize + u16(header + 26) + u16(header + 28);
    if (dataOffset > m_source->size() || entry.compressedSize > m_source->size() - dataOffset)
        return Status::invalidFormat("обрезан: часть пакета " + entry.name + " выходит за конец файла");
    std::unique_ptr<ZipEntryStream> stream;
    if (entry.method == 0)
        stream = std::make_unique<StoredStream>(*m_source, dataOffset, entry, limits);
    else
        stream = std::make_unique<InflateStream>(*m_source, dataOffset, entry, limits);
    // Small entries are not worth a thread.
    if (prefetch && entry.compressedSize > (std::uint64_t{1} << 20))
        stream = std::make_unique<PrefetchStream>(std::move(stream), readAhead, blockSize);
    return stream;
}

Result<std::string> ZipReader::readEntry(const ZipEntry& entry, const InflateLimits& limits) const
{
    auto stream = openEntry(entry, limits);
    if (!stream)
        return stream.status();
    std::string content;
    // The declared size is a hint only; never reserve more than the limit allows.
    content.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(entry.size, std::min<std::uint64_t>(limits.maxSize, 16 << 20))));
    char buffer[1 << 16];
    for (;;) {
        std::size_t n = 0;
        if (Status s = (*stream)->read(buffer, sizeof buffer, n); !s)
            return s;
        // Reading goes on until a call gives nothing, not until the declared size is reached, so
        // the stream's closing CRC check has run before the content is returned.
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

}  // namespace core::sheet
