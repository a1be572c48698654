// SPDX-License-Identifier: MIT
// Fuzz target: the OLE2 container reader (header, FAT, DIFAT, mini stream, directory), every stream read.
#include "core/sheet/cfb_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto source = core::sheet::MemorySource::borrow(std::string_view(reinterpret_cast<const char*>(data), size));
    auto cfb = core::sheet::CfbReader::open(*source);
    if (!cfb)
        return 0;
    (void)cfb->findStream("Workbook");
    (void)cfb->findStream("Book");
    for (std::size_t i = 0; i < cfb->entries().size(); ++i) {
        if (cfb->entries()[i].type != core::sheet::CfbReader::EntryType::Stream && i != 0)
            continue;
        core::sheet::ByteBuffer storage;
        std::string_view bytes;
        (void)cfb->readStream(i, std::uint64_t{64} << 20, storage, bytes);
    }
    return 0;
}
