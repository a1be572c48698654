// SPDX-License-Identifier: MIT
// The names of the program's resources, as the windows ask for them (matched without regard to case).
#pragma once

#include <array>
#include <string_view>

namespace resources {

inline constexpr std::array<std::string_view, 13> kResourceNames = {
    "1MAIN_ICO", "LOGO",      "OPEN_BMP", "Conv64",     "View64",      "Help64", "Exit64",
    "Image_Green", "Image_Red", "Arrow_up", "Arrow_down", "HAND_FINGER", "AVIXLS"};

// The number of frames of the "AVIXLS" clip and their size.
inline constexpr int kClipFrames = 16;
inline constexpr int kClipWidth = 260;
inline constexpr int kClipHeight = 40;

// Present in every program that links app_resources; the images themselves are registered by Qt's resource
// system when the library is linked.
bool resourcesLinked();

}  // namespace resources
