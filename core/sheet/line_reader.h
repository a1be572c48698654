// SPDX-License-Identifier: MIT
// Lines of a text file read piecewise from a ByteSource (SYLK and DIF are line-based): CR LF, LF or CR end a
// line; a line longer than the cap fails rather than filling memory.
#pragma once

#include "core/sheet/byte_source.h"
#include "core/util/status.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace core::sheet {

class LineReader {
public:
    LineReader(ByteSource& source, std::uint64_t from = 0, std::size_t maxLine = std::size_t{32} << 20)
        : m_source(source), m_at(from), m_maxLine(maxLine)
    {}

    // The next line without its break; false at the end of the file or on failure (error()).
    bool next(std::string_view& line)
    {
        for (;;) {
            const char* begin = m_buffer.data() + m_begin;
            const char* end = m_buffer.data() + m_end;
            const char* brk = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
            if (brk != end && (*brk == '\n' || brk + 1 != end || m_eof)) {
                line = std::string_view(begin, static_cast<std::size_t>(brk - begin));
                m_begin = static_cast<std::size_t>(brk - m_buffer.data()) + 1;
                if (*brk == '\r' && brk + 1 != end && brk[1] == '\n')
                    ++m_begin;
                return true;
            }
            if (m_eof) {
                if (begin == end)
                    return false;
                line = std::string_view(begin, static_cast<std::size_t>(end - begin));
                m_begin = m_end;
                return true;
            }
            if (m_end - m_begin > m_maxLine) {
                m_error = Status::limitExceeded("отвергнут: слишком длинная строка");
                return false;
            }
            if (!fill())
                return false;
        }
    }
    const Status& error() const { return m_error; }

private:
    bool fill()
    {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_buffer.size() - m_end < kChunk)
            m_buffer.resize(m_end + kChunk);
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunk, m_source.size() - std::min(m_at, m_source.size())));
        if (n == 0) {
            m_eof = true;
            return true;
        }
        if (!m_source.read(m_at, m_buffer.data() + m_end, n)) {
            m_error = Status::ioError("не удалось прочитать");
            return false;
        }
        m_at += n;
        m_end += n;
        return true;
    }

    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    ByteSource& m_source;
    std::uint64_t m_at;
    std::size_t m_maxLine;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    Status m_error;
};

}  // namespace core::sheet
