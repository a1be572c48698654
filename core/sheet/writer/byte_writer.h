// SPDX-License-Identifier: MIT
// Little-endian appends to a byte string, shared by the container, property-set and BIFF writers.
#pragma once

#include "core/util/little_endian.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace core::sheet::writer {

class ByteWriter {
public:
    void u8(std::uint32_t v) { m_bytes.push_back(static_cast<char>(v & 0xFF)); }
    void u16(std::uint32_t v) { util::appendLe16(m_bytes, static_cast<std::uint16_t>(v & 0xFFFF)); }
    void u32(std::uint32_t v) { util::appendLe32(m_bytes, v); }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void f64(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void bytes(std::string_view data) { m_bytes.append(data); }
    void zeros(std::size_t count) { m_bytes.append(count, '\0'); }
    // Pads with zeros to a multiple of `unit`.
    void padTo(std::size_t unit)
    {
        if (std::size_t rest = m_bytes.size() % unit)
            zeros(unit - rest);
    }

    std::size_t size() const { return m_bytes.size(); }
    const std::string& data() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

    // Overwrites 4 bytes at `offset` (fields known only after later data is laid out).
    void patchU32(std::size_t offset, std::uint32_t v) { util::putLe32(&m_bytes[offset], v); }

private:
    std::string m_bytes;
};

}  // namespace core::sheet::writer
