// SPDX-License-Identifier: MIT
// The main window's file grid: building it in the window and what the window's buttons ask of it.
#pragma once

#include "app/session.h"
#include "app/ui/main_window.h"

namespace app::ui {

// Builds the file grid over the catalogue open under DBMAIN (session.OBRW1) while the window is defined.
// Requires: the catalogue is open (MYUSEDBFINDEX).
MainWindow::GridFactory fileGridFactory(Session& session);

// The window's calls into the grid: the buttons' Enter, TBLFOCUS, CHANGETABLE, the reset after a rebuild, and
// whether a conversion is running (no folder change then).
MainWindow::GridActions fileGridActions(Session& session);

}  // namespace app::ui
