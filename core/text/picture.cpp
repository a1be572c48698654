// SPDX-License-Identifier: MIT
#include "core/text/picture.h"

#include <cmath>
#include <cstdio>

namespace core::text {

// Formats numbers by picture in two passes: the picture is first measured to get a field width and
// decimals, then walked again to spread the printed field over its positions. pictureText trims
// the result with the function here, which strips spaces only and returns a view into the caller's
// text.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string layIntoPicture(double value, std::string_view picture)
{
    bool blankWhenZero = false;
    if (picture.size() >= 1 && picture[0] == '@') {
        std::size_t space = picture.find(' ');
        // Function letters run from after "@" to the first blank; without a blank, nothing is left
        // as the picture itself.
        std::string_view functions = picture.substr(1, space == std::string_view::npos ? picture.size() : space - 1);
        blankWhenZero = functions.find('Z') != std::string_view::npos || functions.find('z') != std::string_view::npos;
        picture = space == std::string_view::npos ? std::string_view{} : picture.substr(space + 1);
    }

    int integerDigits = 0;
    int decimals = 0;
    bool afterPoint = false;
    for (char c : picture) {
        if (c == '9')
            (afterPoint ? decimals : integerDigits) += 1;
        else if (c == '.')
            afterPoint = true;
    }
    // Tests the value before rounding, so 0.001 in "@Z 9.99" still shows 0.00.
    if (blankWhenZero && value == 0)
        return std::string(picture.size(), ' ');

    // For "999 999 999.99" this is 9 + 1 + 2 = 12; blanks in the picture take no field position.
    const int width = integerDigits + (afterPoint ? 1 + decimals : 0);
    // Round half away from zero, as the picture does, not to the even neighbour printf would pick.
    double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    char buffer[512];
    int length = std::isfinite(rounded)
                     ? std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, rounded)
                     : width + 1;
    std::string field = (length < 0 || length > width) ? std::string(static_cast<std::size_t>(width), '*')
                                                       : std::string(buffer, static_cast<std::size_t>(length));
    if (rounded == 0 && field.find('-') != std::string::npos)  // -0.00 shows as 0.00
        field[field.find('-')] = ' ';

    std::string out;
    out.reserve(picture.size());
    // Moves only on "9" and the point, keeping field and picture in step: 2070.5 prints as five
    // blanks and "2070.50", and the group blanks are added in between.
    std::size_t next = 0;
    for (char c : picture) {
        if (c == '9') {
            out.push_back(next < field.size() ? field[next] : ' ');
            ++next;
        } else if (c == '.') {
            out.push_back('.');
            ++next;  // the field's own point
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string pictureText(double value, std::string_view picture)
{
    return std::string(trimBlanks(layIntoPicture(value, picture)));
}

}  // namespace core::text
