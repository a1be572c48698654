// SPDX-License-Identifier: MIT
// The program's about box and the single lines of its description.
#pragma once

#include <string>

class QWidget;

namespace about {

// Shows the about box: the eighteen lines of the about text, titled "About", with the program's icon, one OK
// button, owned by `owner` (the active window when nullptr) and so modal to it, topmost, not system-modal;
// each line shown whole.
// Returns when it is closed.
void MSGABOUT(QWidget* owner = nullptr);

// Line n of the short description list (1 the authorship notice, 2 and 3 the description, 4 the contact line),
// bare; empty for a number outside 1 to 4.
std::string MSGABOUTDIM(int n = 1);

}  // namespace about
