// SPDX-License-Identifier: MIT
#include "app/about_text.h"

#include "core/text/cp1251.h"

namespace app {
namespace {

// Builds the about box's text from fixed wording and the build texts passed in. aboutLines lays
// the lines out in blocks of 80, 60, 68 and 70 characters, and aboutText joins them.
// aboutListEntry hands out four of the same texts without any padding. Widths count code points,
// not bytes, so the columns hold for non-ASCII text too.
constexpr std::string_view kTitle = "Working with Excel in Tabvert ! - Version 0.3";
constexpr std::string_view kDescription1 = "XLS File Conversion Tool";
constexpr std::string_view kDescription2 = "(special format) to the CSV file format";
constexpr std::string_view kContact = "Questions and suggestions: <tabvert@example.org>";
constexpr std::string_view kThanksContributor = "Thanks to the test-data keeper of Tabvert <testdata@example.org>";
constexpr std::string_view kThanksForum = "Thanks for the tips from the forum at forum.example.org";
constexpr std::string_view kThanksOthers = "Thanks also to all who tried it on real payment registers";
constexpr std::string_view kFreeware = "Free software (MIT)";

// The text cut to at most `width` code points, and how many it holds.
std::pair<std::string, int> cutTo(std::string_view text, int width)
{
    // nextCodePoint moves pos past a whole character, so the cut cannot fall inside a multi-byte
    // sequence.
    std::size_t pos = 0;
    int count = 0;
    while (pos < text.size() && count < width) {
        (void)core::text::nextCodePoint(text, pos);
        ++count;
    }
    return {std::string(text.substr(0, pos)), count};
}

}  // namespace

std::string centredIn(std::string_view text, int width)
{
    auto [cut, count] = cutTo(text, width);
    // cutTo's count is at most width, so blanks is not negative as long as width is zero or more.
    // The 39 characters of kDescription2 in 60 leave 21 blanks: 10 on the left, 11 on the right.
    int blanks = width - count;
    int left = blanks / 2;
    return std::string(static_cast<std::size_t>(left), ' ') + cut +
           std::string(static_cast<std::size_t>(blanks - left), ' ');
}

std::string paddedTo(std::string_view text, int width)
{
    auto [cut, count] = cutTo(text, width);
    return cut + std::string(static_cast<std::size_t>(width - count), ' ');
}

std::vector<std::string> aboutLines(const BuildTexts& build)
{
    return {
        centredIn(kTitle, 80),
        "",
        centredIn(kAuthorshipNotice, 80),
        "",
        centredIn(kDescription1, 60),
        centredIn(kDescription2, 60),
        centredIn(kContact, 60),
        "",
        paddedTo(kThanksContributor, 68),
        paddedTo(kThanksForum, 68),
        paddedTo(kThanksOthers, 68),
        "",
        build.compiler,
        build.runtimeLibrary,
        build.toolkit,
        "",
        "",
        centredIn(kFreeware, 70),
    };
}

std::string aboutText(const BuildTexts& build)
{
    const std::vector<std::string> lines = aboutLines(build);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes before each line but the first, so empty entries still show as blank
        // lines.
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::string aboutListEntry(int n)
{
    switch (n) {
    // A plain C string converts to std::string by itself; the string_view constants below need the
    // explicit conversion.
    case 1: return kAuthorshipNotice;
    case 2: return std::string(kDescription1);
    case 3: return std::string(kDescription2);
    case 4: return std::string(kContact);
    default: return {};
    }
}

}  // namespace app
