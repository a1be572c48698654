// SPDX-License-Identifier: MIT
#include "core/sheet/writer/property_set.h"

#include "core/sheet/writer/byte_writer.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace core::sheet::writer {
namespace {

using Fmtid = std::array<std::uint8_t, 16>;
// {F29F85E0-4FF9-1068-AB91-08002B27B3D9} and {D5CDD502-2E9C-101B-9397-08002B2CF9AE}, in stored byte order.
constexpr Fmtid kSummaryInformationFmtid = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr Fmtid kDocumentSummaryInformationFmtid = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                    0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr std::uint32_t kPidCodePage = 1;
constexpr std::uint32_t kPidTitle = 2;
constexpr std::uint32_t kPidSubject = 3;
constexpr std::uint16_t kVtI2 = 0x0002;
constexpr std::uint16_t kVtLpstr = 0x001E;

// The set begins right after this header. The 28 bytes are 2 + 2 + 4 + 16 + 4 for the fields
// before the FMTID, so the offset written is 48; a field added to the header must be counted here
// too.
constexpr std::size_t kStreamHeaderSize = 28 + 16 + 4;  // header, one FMTID and its offset

// One typed value, padded to 4 bytes.
std::string codePageValue()
{
    ByteWriter v;
    v.u16(kVtI2);
    v.u16(0);
    // 65001 does not fit a signed 16-bit value: it wraps to -535, whose bits are 0xFDE9, and goes
    // out as E9 FD.
    v.u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(kPropertySetCodePage)));
    v.u16(0);
    return v.take();
}

std::string stringValue(std::string_view text)
{
    ByteWriter v;
    v.u16(kVtLpstr);
    v.u16(0);
    v.u32(static_cast<std::uint32_t>(text.size() + 1));  // the count includes the terminating NUL
    v.bytes(text);
    v.u8(0);
    // Type and count take 8 bytes, so "ab" gives 8 + 3 = 11 and one byte of padding. The count, 3
    // here, leaves the padding out.
    v.padTo(4);
    return v.take();
}

// Each value must arrive already typed and padded, because offsets are plain sums of the value
// sizes.
std::string propertySetStream(const Fmtid& fmtid, const std::vector<std::pair<std::uint32_t, std::string>>& properties)
{
    ByteWriter out;
    out.u16(0xFFFE);  // byte order
    out.u16(0);       // version 0, as these two sets require
    out.u32(0x00020105);  // system identifier: Windows 5.1
    out.zeros(16);    // CLSID
    out.u32(1);       // one property set
    for (std::uint8_t b : fmtid)
        out.u8(b);
    out.u32(static_cast<std::uint32_t>(kStreamHeaderSize));

    // The size covers itself, the property count and 8 bytes of id and offset per property, then
    // the values. A lone code page gives 16 + 8 = 24.
    std::size_t size = 8 + 8 * properties.size();
    for (const auto& property : properties)
        size += property.second.size();
    out.u32(static_cast<std::uint32_t>(size));
    out.u32(static_cast<std::uint32_t>(properties.size()));
    // Offsets count from the start of the set, not of the stream. With two properties the first
    // value is at 24.
    std::size_t offset = 8 + 8 * properties.size();
    for (const auto& [id, value] : properties) {
        out.u32(id);
        out.u32(static_cast<std::uint32_t>(offset));
        offset += value.size();
    }
    // Values must follow in the order of the table above, or the offsets point at the wrong ones.
    for (const auto& property : properties)
        out.bytes(property.second);
    return out.take();
}

}  // namespace

std::string summaryInformationStream(std::string_view title, std::string_view subject)
{
    std::vector<std::pair<std::uint32_t, std::string>> properties;
    properties.emplace_back(kPidCodePage, codePageValue());
    if (!title.empty())
        properties.emplace_back(kPidTitle, stringValue(title));
    if (!subject.empty())
        properties.emplace_back(kPidSubject, stringValue(subject));
    return propertySetStream(kSummaryInformationFmtid, properties);
}

std::string documentSummaryInformationStream()
{
    return propertySetStream(kDocumentSummaryInformationFmtid, {{kPidCodePage, codePageValue()}});
}

}  // namespace core::sheet::writer
