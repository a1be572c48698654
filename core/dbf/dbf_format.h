// SPDX-License-Identifier: MIT
// The table file's header as bytes: the 32-byte file header, one 32-byte descriptor per field and the
// terminator, as dBASE III writes them; the counterpart of cdx_format for the index.
#pragma once

#include "core/dbf/field.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::dbf::detail {

// A header as read: the records begin at headerLength, recordLength bytes each.
struct DbfHeader {
    std::size_t headerLength = 0;
    std::size_t recordLength = 0;
    std::uint32_t recordCount = 0;  // as the header says; a cut-off file may hold fewer
    std::vector<Field> fields;      // with their offsets inside the record
};

// Reads the header at the start of `bytes`. False with `why` set when the bytes are no table.
bool decodeDbfHeader(std::string_view bytes, DbfHeader& header, std::string& why);

// The bytes of a new, empty table of `fields` (names already upper case and checked): file header dated
// today, descriptors, terminator and the end-of-file mark.
std::string encodeDbfHeader(const std::vector<FieldDefinition>& fields, const std::vector<std::string>& names,
                            std::size_t recordLength);

// Dates the 32-byte file header today and sets its record count, as every write of the table does.
void stampDbfHeader(std::string& fileHeader, std::uint32_t recordCount);

// Why `definition` cannot be created (empty when it can), and whether `name` is a valid field or tag name.
std::string fieldProblem(const FieldDefinition& definition);
bool validName(std::string_view name, std::size_t maxLength);

FieldType typeFromCode(char code);

}  // namespace core::dbf::detail
