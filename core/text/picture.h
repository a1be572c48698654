// SPDX-License-Identifier: MIT
// Numbers laid into display pictures such as "999 999 999.99" and "@Z 999 999 999".
#pragma once

#include <string>
#include <string_view>

namespace core::text {

// Lays `value` into `picture`: the number is written right-aligned into a field as wide as the picture's
// digit positions (rounded to the picture's decimals, the minus sign just before the first digit, all
// asterisks when it does not fit); then each "9" of the picture takes the field's next character, blanks
// are copied and the picture's point takes the field's point. A leading "@Z " function makes a zero
// value all blanks. The result keeps its blanks (callers trim where they show a trimmed text).
std::string layIntoPicture(double value, std::string_view picture);

// layIntoPicture, then leading and trailing blanks removed: 2070.5 in "999 999 999.99" gives "2 070.50".
std::string pictureText(double value, std::string_view picture);

// Leading and trailing blanks removed.
std::string_view trimBlanks(std::string_view text);

}  // namespace core::text
