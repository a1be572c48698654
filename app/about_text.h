// SPDX-License-Identifier: MIT
// The about box's text: eighteen lines, centred or padded to fixed widths in characters.
#pragma once

#include "app/build_info.h"

#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr int kAboutLineCount = 18;

// `text` filled with blanks on both sides to exactly `width` characters, the left side getting half of the
// blanks rounded down; a longer text is cut to its first `width` characters. Characters are code points.
std::string centredIn(std::string_view text, int width);
// `text` with blanks added on the right up to `width` characters, or cut to its first `width` characters.
std::string paddedTo(std::string_view text, int width);

// The eighteen lines of the about box.
std::vector<std::string> aboutLines(const BuildTexts& build);
// The lines joined by CR LF, no line break after the last.
std::string aboutText(const BuildTexts& build);

// Entry n of the short list (1 the authorship notice, 2 and 3 the two description lines, 4 the contact line),
// bare, without centring; a number outside 1 to 4 gives an empty text.
std::string aboutListEntry(int n);

}  // namespace app
