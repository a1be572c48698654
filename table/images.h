// SPDX-License-Identifier: MIT
// The images the file grid shows: the converted markers and the sort arrows, loaded by resource name.
#pragma once

#include <QPixmap>
#include <QString>

namespace table {

// "Image_Green", "Image_Red" (95 x 35) and "Arrow_up", "Arrow_down" (34 x 30). A name the program's
// resources lack is drawn here in the same size, so the grid always has its images.
QPixmap gridImage(const QString& name);

}  // namespace table
