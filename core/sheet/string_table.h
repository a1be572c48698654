// SPDX-License-Identifier: MIT
// Shared strings kept in one arena: a few bytes of overhead per string, however many there are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

class StringTable {
public:
    void reserve(std::size_t count, std::size_t bytes)
    {
        m_ends.reserve(count);
        m_bytes.reserve(bytes);
    }
    // Text of the next string is appended to arena(), then closed with commit(). Not on a joined table.
    std::string& arena() { return m_bytes; }
    void commit() { m_ends.push_back(m_bytes.size()); }
    void add(std::string_view text)
    {
        m_bytes.append(text);
        commit();
    }
    std::size_t size() const { return m_pieces.empty() ? m_ends.size() : m_count; }
    std::size_t byteSize() const { return m_pieces.empty() ? m_bytes.size() : m_byteCount; }
    // How many tables were joined into this one (1 for one read whole).
    std::size_t pieceCount() const { return m_pieces.empty() ? 1 : m_pieces.size(); }
    // Requires: index < size().
    std::string_view at(std::size_t index) const
    {
        if (!m_pieces.empty()) {
            // Indices of a joined table fit 32 bits: a division that many times faster.
            const std::uint32_t piece = static_cast<std::uint32_t>(index) / m_perPiece;
            return m_pieces[piece].at(index - std::size_t{piece} * m_perPiece);
        }
        const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
    }
    // Drops text appended since the last commit (a string that could not be finished).
    void rollback() { m_bytes.resize(m_ends.empty() ? 0 : m_ends.back()); }
    void shrinkToFit()
    {
        m_bytes.shrink_to_fit();
        m_ends.shrink_to_fit();
    }

    // Tables read in pieces at once, as one, without copying their text. Requires: each piece but the last
    // holds exactly `perPiece` strings (at least one), fewer than 2^32 strings in all.
    static StringTable joined(std::vector<StringTable> pieces, std::uint32_t perPiece)
    {
        StringTable table;
        table.m_perPiece = perPiece;
        for (const StringTable& piece : pieces) {
            table.m_count += piece.size();
            table.m_byteCount += piece.byteSize();
        }
        table.m_pieces = std::move(pieces);
        return table;
    }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;  // end offset of each string in m_bytes
    // A joined table: the pieces and what they hold together.
    std::vector<StringTable> m_pieces;
    std::uint32_t m_perPiece = 1;
    std::size_t m_count = 0;
    std::size_t m_byteCount = 0;
};

}  // namespace core::sheet
