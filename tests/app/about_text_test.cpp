// SPDX-License-Identifier: MIT
// The about text: eighteen lines, centring and padding in characters, cutting at the width, the short list.
#include "app/about_text.h"

#include <gtest/gtest.h>

namespace {

// Checks the about text from its lines up to the joined text, then the centring and padding
// helpers and the numbered short list. The fixed build texts in kBuild keep the expected version
// lines the same on every machine.
const app::BuildTexts kBuild{"runtime 1", "compiler 2", "Qt 6.4.2 (64-bit)"};

std::size_t leadingBlanks(const std::string& s) { return s.find_first_not_of(' '); }
// For a text of blanks alone the search gives npos, and the unsigned arithmetic wraps round to the
// full size; leadingBlanks gives npos itself there.
std::size_t trailingBlanks(const std::string& s) { return s.size() - 1 - s.find_last_not_of(' '); }

TEST(AboutText, LinesCentredAndPadded)
{
    const std::vector<std::string> lines = app::aboutLines(kBuild);
    ASSERT_EQ(lines.size(), 18u);
    // The title has 45 characters, so a width of 80 leaves 35 blanks: 17 in front and the odd one
    // behind, 18.
    EXPECT_EQ(lines[0], std::string(17, ' ') + "Working with Excel in Tabvert ! - Version 0.3" + std::string(18, ' '));
    EXPECT_EQ(lines[4], std::string(18, ' ') + "XLS File Conversion Tool" + std::string(18, ' '));
    EXPECT_EQ(lines[5].size(), 60u);
    EXPECT_EQ(leadingBlanks(lines[17]), 25u);
    EXPECT_EQ(trailingBlanks(lines[17]), 26u);
    EXPECT_EQ(lines[17].size() - 51, 19u);
    for (int i : {2, 0})
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), 80u);
    for (int i : {6, 8, 9, 10})
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), i == 6 ? 60u : 68u) << i;
    for (int i : {1, 3, 7, 11, 15, 16})
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], "") << i;
    EXPECT_EQ(lines[12], "compiler 2");
    EXPECT_EQ(lines[13], "runtime 1");
    EXPECT_EQ(lines[14], "Qt 6.4.2 (64-bit)");
    EXPECT_EQ(lines[8].substr(0, 7), "Thanks ");
}

TEST(AboutText, JoinedWithCrLfAndNoFinalBreak)
{
    const std::string text = app::aboutText(kBuild);
    std::size_t breaks = 0;
    for (std::size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2))
        ++breaks;
    EXPECT_EQ(breaks, 17u);
    // The last line ends in 26 blanks; a final CR LF would push two of them out of this tail.
    EXPECT_EQ(text.substr(text.size() - 26), std::string(26, ' '));
}

TEST(AboutText, CentringAndPaddingCountCharactersAndCut)
{
    EXPECT_EQ(app::centredIn("ab", 5), " ab  ");
    EXPECT_EQ(app::centredIn("abcdefgh", 5), "abcde");
    EXPECT_EQ(app::paddedTo("abcdefgh", 5), "abcde");
    EXPECT_EQ(app::paddedTo("ab", 4), "ab  ");
    // Three letters take six bytes in UTF-8. Counted as characters they leave 7 - 3 = 4 blanks,
    // two a side; counted as bytes they would leave one.
    EXPECT_EQ(app::centredIn("Юля", 7), "  Юля  ");
    EXPECT_EQ(app::paddedTo("Привет", 3), "При");
    EXPECT_EQ(app::centredIn("", 3), "   ");
}

TEST(AboutText, ShortList)
{
    EXPECT_EQ(app::aboutListEntry(1), app::kAuthorshipNotice);
    EXPECT_EQ(app::aboutListEntry(2), "XLS File Conversion Tool");
    EXPECT_EQ(app::aboutListEntry(3), "(special format) to the CSV file format");
    EXPECT_NE(app::aboutListEntry(4).find("<tabvert@example.org>"), std::string::npos);
    EXPECT_EQ(app::aboutListEntry(0), "");
    EXPECT_EQ(app::aboutListEntry(5), "");
}

}  // namespace
