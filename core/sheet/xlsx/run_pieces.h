// SPDX-License-Identifier: MIT
// A run of sibling elements (a sheet's rows, the shared strings) cut as it inflates into pieces that each begin
// before one of their start tags, parsed on worker threads and taken back in order.
#pragma once

#include "core/sheet/piece_workers.h"
#include "core/sheet/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace core::sheet::detail::xlsx {

// An element that will not fit in kMaxPiece is read by the one stream.
constexpr std::size_t kMaxPiece = std::size_t{32} << 20;

// Where the first `tag` ("<row") of `bytes` at or after `from` (> 0) begins; npos when there is none.
inline std::size_t tagAt(std::string_view bytes, std::size_t from, std::string_view tag)
{
    for (std::size_t at = std::max<std::size_t>(from, 1);; ++at) {
        at = bytes.find(tag, at);
        if (at == std::string_view::npos || bytes.size() - at <= tag.size())
            return std::string_view::npos;
        const char next = bytes[at + tag.size()];
        if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r')
            return at;
    }
}

// Where the last `tag` of `bytes` begins, after position 0 and at or after `from`; npos when there is none.
inline std::size_t lastTagAt(std::string_view bytes, std::size_t from, std::string_view tag)
{
    std::size_t at = bytes.size();
    while (at > from) {
        at = bytes.rfind('<', at - 1);
        if (at == 0 || at == std::string_view::npos || at < from)
            return std::string_view::npos;
        if (bytes.size() - at > tag.size() && bytes.compare(at, tag.size(), tag) == 0) {
            const char next = bytes[at + tag.size()];
            if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r')
                return at;
        }
    }
    return std::string_view::npos;
}

// The end tag of the element that holds the run ("</sheetData").
class RunEnd {
public:
    explicit RunEnd(std::string marker) : m_marker(std::move(marker)), m_searcher(m_marker.begin(), m_marker.end())
    {
    }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

    // Where it begins in `bytes`, searching from `from`; npos when it is not there, or not yet certain (the byte
    // after it is still to come, and the stream has not `ended`). `from` is moved to where the next search may
    // begin.
    std::size_t find(std::string_view bytes, std::size_t& from, bool ended) const
    {
        while (from < bytes.size()) {
            const auto hit = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), m_searcher);
            if (hit == bytes.end()) {
                from = bytes.size() >= m_marker.size() ? std::max(from, bytes.size() - m_marker.size() + 1) : from;
                return std::string_view::npos;
            }
            const auto at = static_cast<std::size_t>(hit - bytes.begin());
            const std::size_t after = at + m_marker.size();
            if (after == bytes.size()) {
                from = at;
                return ended ? at : std::string_view::npos;
            }
            const char c = bytes[after];
            if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                return at;
            from = at + 1;
        }
        return std::string_view::npos;
    }

private:
    std::string m_marker;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> m_searcher;
};

// How many pieces of `pieceBytes` may be in flight on `threads` threads: about as many megabytes as threads,
// and more pieces than threads. The oldest may take longer than those after it (its thread put off by others
// on a busy machine) while the other threads go on.
inline std::size_t piecesInFlight(unsigned threads, std::size_t pieceBytes)
{
    const std::size_t perThread = (std::size_t{1} << 20) / std::max<std::size_t>(pieceBytes, 1);
    return (std::size_t{threads} + 2) * std::clamp<std::size_t>(perThread, 1, 4);
}

// Cuts the run as it streams: before the first start tag from the piece size on, again and again, and before
// the last one of each block (the rest, the head of an element, is carried over into the room before the next
// block's bytes; where it does not fit there, both are copied into a block of ours). A piece is whole XML at
// the run's depth as long as the tag is met nowhere else (a comment, CDATA): such a piece fails to parse.
// The cutter must outlive the workers: they may still parse its last block when a piece taken back failed.
class RunCutter {
public:
    // `carry`: what was read past the run's start; `ended`: the stream ended there.
    RunCutter(ZipEntryStream& stream, std::string_view tag, std::string marker, std::size_t pieceBytes,
              std::string carry, bool ended)
        : m_stream(stream), m_tag(tag), m_end(std::move(marker)),
          m_pieceBytes(std::clamp<std::size_t>(pieceBytes, 1, kMaxPiece / 2)), m_carry(std::move(carry)),
          m_ended(ended)
    {
    }
    RunCutter(const RunCutter&) = delete;
    RunCutter& operator=(const RunCutter&) = delete;

    // Hands the pieces in order to `cut`, which returns where the piece keeps its block (the last piece cut
    // from a block keeps it until it is taken back, then gives it back to the stream), or null to stop;
    // `between` is called after each block, false to stop. True when the run ended: tail() follows it.
    bool run(const std::function<ZipBlock*(std::string_view)>& cut, const std::function<bool()>& between)
    {
        std::size_t noTagBefore = 0;  // no tag begins in the carry after its start and before this
        std::size_t searchFrom = 0;   // where in the carry the end of the run may begin
        for (;;) {
            ZipBlock block;
            if (!m_ended) {
                // Blocks of some size however small the pieces: the carry is copied once per block.
                if (!m_stream.takeBlock(block, std::max(m_pieceBytes, kMinBlock), kCarryRoom))
                    return false;  // the stream says how the document is damaged
                m_ended = block.size == 0;
            }
            // The carry, then the block's bytes: in the block, or in a long carry that grows by doubling.
            const bool inLong = m_long.storage || m_carry.size() > block.begin || block.size == 0;
            if (!inLong) {
                block.begin -= m_carry.size();
                block.size += m_carry.size();
                std::memcpy(block.data(), m_carry.data(), m_carry.size());
                m_current = std::move(block);
            } else {
                if (!m_long.storage) {
                    append(m_carry.data(), m_carry.size(), block.size);
                } else if (m_long.size + block.size > m_long.capacity) {
                    append(nullptr, 0, block.size);
                }
                if (block.size > 0)
                    std::memcpy(m_long.data() + m_long.size, block.data(), block.size);
                m_long.size += block.size;
                if (block.storage)
                    m_stream.giveBack(std::move(block));
            }
            m_carry.clear();
            ZipBlock& source = inLong ? m_long : m_current;
            const std::string_view bytes(source.data(), source.size);
            ZipBlock* holder = nullptr;
            std::size_t at = 0;
            for (std::size_t next = 0; (next = tagAt(bytes, at + m_pieceBytes, m_tag)) != std::string_view::npos;
                 at = next) {
                if (!(holder = cut(bytes.substr(at, next - at))))
                    return false;
            }
            // The rest is a piece up to its last tag. Where it has none after its start, the run may end in
            // it: after its last tag, as anywhere else a piece would not be whole XML and fail (an element
            // after the end, an end tag in a comment).
            const std::size_t lastTag = lastTagAt(bytes, std::max(at + 1, noTagBefore), m_tag);
            std::size_t from = std::max(searchFrom, lastTag != std::string_view::npos ? lastTag : at);
            const std::size_t end = m_end.find(bytes, from, m_ended);
            std::size_t rest = bytes.size();  // where the carry begins
            if (end != std::string_view::npos) {
                if (!(holder = cut(bytes.substr(at, end - at))))
                    return false;
                m_tail.assign(bytes.substr(end));
            } else if (lastTag != std::string_view::npos) {
                if (!(holder = cut(bytes.substr(at, lastTag - at))))
                    return false;
                rest = lastTag;
            } else if (m_ended || bytes.size() - at >= kMaxPiece) {
                return false;  // the run never ends (the stream says how the document is damaged), or one
            } else {           // element is longer than a piece may be
                rest = at;     // read on: the rest of an element, or the end of the run
            }
            if (end == std::string_view::npos) {
                searchFrom = from >= rest ? from - rest : 0;
                const std::size_t carried = bytes.size() - rest;
                noTagBefore = carried >= m_tag.size() ? carried - m_tag.size() : 0;
            }
            if (holder) {
                if (end == std::string_view::npos)
                    m_carry.assign(bytes.substr(rest));
                *holder = std::move(source);
                source = ZipBlock();
            } else if (!inLong) {
                // No piece in the block: all of it is carried.
                m_carry.assign(bytes);
                m_stream.giveBack(std::move(m_current));
                m_current = ZipBlock();
            }  // else the long carry is still the whole carry
            if (end != std::string_view::npos)
                return true;
            if (!between())
                return false;
        }
    }

    // What follows the run, once it ended; whether the stream ended too.
    const std::string& tail() const { return m_tail; }
    bool ended() const { return m_ended; }

private:
    // The room a block is asked to leave for the bytes carried over: the head of an element, usually a few
    // hundred bytes, and at the start what the start's scanner read ahead.
    static constexpr std::size_t kCarryRoom = std::size_t{64} << 10;
    static constexpr std::size_t kMinBlock = std::size_t{64} << 10;

    // Makes room in m_long for `more` bytes after its own, which begin with `bytes` when it is empty.
    void append(const char* bytes, std::size_t size, std::size_t more)
    {
        const std::size_t kept = m_long.storage ? m_long.size : size;
        ZipBlock grown;
        grown.capacity = std::max<std::size_t>(2 * (kept + more), kMinBlock);
        grown.storage.reset(new char[grown.capacity]);
        std::memcpy(grown.data(), m_long.storage ? m_long.data() : bytes, kept);
        grown.size = kept;
        m_long = std::move(grown);
    }

    ZipEntryStream& m_stream;
    std::string_view m_tag;
    RunEnd m_end;
    std::size_t m_pieceBytes;
    std::string m_carry;  // what follows the last cut and is in no piece yet, when it is short
    bool m_ended;
    std::string m_tail;
    ZipBlock m_current;   // the bytes being cut, in a block of the stream
    ZipBlock m_long;      // or: a long carry (an element longer than the room), with the blocks after it
};

// Cuts the run with `cutter` into pieces parsed by `workers`, at most `maxInFlight` of them at once. `prepare`
// fills in a new piece, whose bytes are set; `accept` takes the pieces back in order, as soon as those before
// them are done, and says false to stop. True when the run ended and every piece was accepted.
template <class Piece>
bool readRunInPieces(RunCutter& cutter, ZipEntryStream& stream, PieceWorkers<Piece>& workers,
                     std::size_t maxInFlight, const std::function<void(Piece&)>& prepare,
                     const std::function<bool(Piece&)>& accept)
{
    std::deque<Piece> inFlight;
    bool ok = true;
    auto retire = [&] {
        Piece& piece = inFlight.front();
        workers.wait(piece);
        ok = ok && accept(piece);
        if (piece.block.storage)
            stream.giveBack(std::move(piece.block));
        inFlight.pop_front();
    };
    auto cut = [&](std::string_view bytes) -> ZipBlock* {
        while (inFlight.size() >= maxInFlight && ok)
            retire();
        if (!ok)
            return nullptr;
        Piece& piece = inFlight.emplace_back();
        piece.bytes = bytes;
        prepare(piece);
        workers.add(piece);
        return &piece.block;
    };
    auto between = [&] {
        while (ok && inFlight.size() > 1 && workers.finished(inFlight.front()))
            retire();
        return ok;
    };
    const bool whole = cutter.run(cut, between);
    while (!inFlight.empty())
        retire();
    return whole && ok;
}

}  // namespace core::sheet::detail::xlsx
