// SPDX-License-Identifier: MIT
// The conversion clip: cells leave a worksheet, turn into text and land on a page, in a seamless loop.
#pragma once

#include <QImage>

namespace resources {

inline constexpr int kAnimationWidth = 260;
inline constexpr int kAnimationHeight = 40;
inline constexpr int kAnimationFrames = 16;

// Frame `index` of kAnimationFrames, kAnimationWidth x kAnimationHeight with a transparent background.
QImage animationFrame(int index);

}  // namespace resources
