// SPDX-License-Identifier: MIT
// The payment register inside an exported CSV: which lines it keeps, how it counts and totals them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace convert {

// Lines with at least this many ";"-separated fields belong to the register; the last of them is the amount.
inline constexpr std::size_t kRegisterFields = 7;
inline constexpr std::string_view kCountPicture = "999 999 999";
inline constexpr std::string_view kTotalPicture = "999 999 999.99";

// True when `field` reads as a valid day, month, year (in that order; separators and widths free; the
// first non-digit after the year ends the reading). Two-digit years fall into the hundred years from `epoch`.
bool isRegisterDate(std::string_view field, int epoch);

// The amount rule: "," counts as "."; leading blanks, tabs, CR and LF skipped; an optional sign; digits with
// at most one point; the first other character ends the number. No digits give 0. Correctly rounded.
double amountOf(std::string_view field);

// The count and the total as the result message shows them: laid into kCountPicture / kTotalPicture, trimmed.
std::string countText(std::size_t count);
std::string totalText(double total);

// Where the register starts. Lines are split at CR LF only; N counts the empty line after a final CR LF,
// and an empty content is one empty line.
struct RegisterLayout {
    std::size_t lineCount = 1;     // N
    std::size_t headerCount = 0;   // H: lines before the first one whose field 1 is a date
    std::size_t firstDatedOffset = 0;  // byte offset of line H + 1 (the content's size when there is none)

    bool isDated() const { return headerCount < lineCount; }
    // S: the first dated line, or line 1 when no line is dated (the whole content is processed then).
    std::size_t startLine() const { return isDated() ? headerCount + 1 : 1; }
    std::size_t startOffset() const { return isDated() ? firstDatedOffset : 0; }
};

RegisterLayout scanRegister(std::string_view content, int epoch);

struct RegisterTotals {
    std::size_t count = 0;  // retained lines
    double total = 0.0;     // sum of their amounts, in line order
    // The retained lines are content[outputOffset, outputOffset + outputSize) after compactRegister.
    std::size_t outputOffset = 0;
    std::size_t outputSize = 0;

    std::string_view output(const std::string& content) const
    {
        return std::string_view(content).substr(outputOffset, outputSize);
    }
};

// Lines between two calls of the progress callback of compactRegister.
inline constexpr std::size_t kProgressStride = 256;

// Keeps the register lines of `content` from `startLine` (at byte `startOffset`) on: every line with at least
// kRegisterFields fields, unchanged and followed by CR LF; the others are dropped. The retained lines are
// gathered in place inside `content` (which grows by two bytes at most) and named by the result's output
// range; no copy of the content is made. `progress`, when set, is called every kProgressStride lines with the
// number of the line about to be processed.
// Requires: startOffset is the offset of line `startLine` of `content`.
RegisterTotals compactRegister(std::string& content, std::size_t startOffset, std::size_t startLine,
                               const std::function<void(std::size_t line)>& progress = {});

// scanRegister and compactRegister in one go, without progress: what a conversion without a window does.
struct RegisterRun {
    RegisterLayout layout;
    RegisterTotals totals;
    std::string_view output;  // the retained lines, inside the content
};
RegisterRun processRegister(std::string& content, int epoch);

}  // namespace convert
