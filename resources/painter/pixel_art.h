// SPDX-License-Identifier: MIT
// The two images that are drawn pixel by pixel: the 16 x 16 open-folder bitmap and the pointing-hand cursor.
#pragma once

#include <array>

namespace resources {

// One character per pixel; each image's legend says what the characters are.
// Open folder: '.' key colour (the bitmap's top-left pixel, shown transparent), 'k' outline, 'y' face,
// 'l' light face, 'd' shaded face, 'w' sheet of paper.
inline constexpr std::array<const char*, 16> kOpenFolder = {
    "................",
    "................",
    "..kkkk..........",
    ".kllllk.........",
    ".klyyyykkkkkkk..",
    ".klyywwwwwwwwk..",
    ".klyywkkkkkkwk..",
    ".klyywwwwwwwwk..",
    ".klyywkkkkwwwk..",
    ".klykkkkkkkkkkkk",
    ".klykllllllllllk",
    ".kykyyyyyyyyyyk.",
    ".kkyyyyyyyyyydk.",
    ".kkyyyyyyyyydk..",
    ".kkkkkkkkkkkk...",
    "................",
};

// Pointing hand, 32 x 32: ' ' transparent, 'k' outline, 'w' fill, 'g' shading. The hot spot is the tip of the
// index finger.
inline constexpr int kHandHotSpotX = 9;
inline constexpr int kHandHotSpotY = 1;
inline constexpr std::array<const char*, 32> kHand = {
    "                                ",
    "        kkk                     ",
    "       kwwwk                    ",
    "       kwwwk                    ",
    "       kwwwk                    ",
    "       kwwwk                    ",
    "       kwwwk                    ",
    "       kwwwkkkk                 ",
    "       kwwwkwwwkkk              ",
    "       kwwwkwwwkwwwkk           ",
    "       kwwwkwwwkwwwkwwk         ",
    " kkk   kwwwkwwwkwwwkwwwk        ",
    "kwwwk  kwwwwwwwwwwwwwwwk        ",
    "kwwwwk kwwwwwwwwwwwwwwwk        ",
    " kwwwwkkwwwwwwwwwwwwwwwk        ",
    "  kwwwwkwwwwwwwwwwwwwwwk        ",
    "   kwwwwwwwwwwwwwwwwwwwk        ",
    "    kwwwwwwwwwwwwwwwwwwk        ",
    "    kwwwwwwwwwwwwwwwwwgk        ",
    "     kwwwwwwwwwwwwwwwgk         ",
    "     kwwwwwwwwwwwwwwwgk         ",
    "      kwwwwwwwwwwwwwgk          ",
    "      kwwwwwwwwwwwwwgk          ",
    "       kwwwwwwwwwwwgk           ",
    "       kwwwwwwwwwwwgk           ",
    "       kkkkkkkkkkkkkk           ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
};

}  // namespace resources
