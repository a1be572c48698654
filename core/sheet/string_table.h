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
    // Text of the next string is appended to arena(), then closed with commit().
    std::string& arena() { return m_bytes; }
    void commit() { m_ends.push_back(m_bytes.size()); }
    void add(std::string_view text)
    {
        m_bytes.append(text);
        commit();
    }
    std::size_t size() const { return m_ends.size(); }
    std::size_t byteSize() const { return m_bytes.size(); }
    // Requires: index < size().
    std::string_view at(std::size_t index) const
    {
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

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;  // end offset of each string in m_bytes
};

}  // namespace core::sheet
