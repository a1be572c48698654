// SPDX-License-Identifier: MIT
#include "core/text/message.h"

namespace core::text {

// Builds message texts by plain appending, with the output's space reserved first.
std::string ruler(int times)
{
    std::string out;
    // A negative count must become 0 before the cast, or it would turn into a huge size.
    out.reserve(kRulerUnit.size() * static_cast<std::size_t>(times > 0 ? times : 0));
    for (int i = 0; i < times; ++i)
        out.append(kRulerUnit);
    return out;
}

std::string semicolonsToLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == ';')
            out.append("\r\n");
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace core::text
