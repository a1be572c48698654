// SPDX-License-Identifier: MIT
// The \005SummaryInformation and \005DocumentSummaryInformation property-set streams of a compound file.
#pragma once

#include <string>
#include <string_view>

namespace core::sheet::writer {

// Stream names, as the compound file stores them (the first character is U+0005).
inline constexpr std::u16string_view kSummaryInformationName = u"\u0005SummaryInformation";
inline constexpr std::u16string_view kDocumentSummaryInformationName = u"\u0005DocumentSummaryInformation";

// Code page of the strings in the property sets we write: UTF-8, so any title survives.
inline constexpr int kPropertySetCodePage = 65001;

// A SummaryInformation stream with the code page, the title and the subject (UTF-8; an empty one is left out).
std::string summaryInformationStream(std::string_view title, std::string_view subject);

// A DocumentSummaryInformation stream holding only the code page, which is a valid and complete set.
std::string documentSummaryInformationStream();

}  // namespace core::sheet::writer
