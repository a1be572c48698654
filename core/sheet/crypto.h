// SPDX-License-Identifier: MIT
// The two primitives of Office's legacy RC4 encryption: MD5 and RC4.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace core::sheet {

std::array<std::uint8_t, 16> md5(std::string_view bytes);

class Rc4 {
public:
    explicit Rc4(std::string_view key);
    std::uint8_t next();

private:
    std::uint8_t m_s[256];
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
};

}  // namespace core::sheet
