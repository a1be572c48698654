// SPDX-License-Identifier: MIT
#include "app/ui/file_grid_wiring.h"

#include "table/table.h"

namespace app::ui {

MainWindow::GridFactory fileGridFactory(Session& session)
{
    return [&session](MainWindow& window, const QRect& rect, const QColor& background) -> QWidget* {
        // No button panel: the grid finds "Button_Conv", "Button_View" and "Button_1" by name, and the
        // action buttons do not exist yet while it is built.
        return table::MYTABLEXLS2CVS(session, &window, rect.y(), rect.x(), rect.width(), rect.height(),
                                     {background.red(), background.green(), background.blue()},
                                     window.windowFont(), nullptr);
    };
}

MainWindow::GridActions fileGridActions(Session& session)
{
    MainWindow::GridActions actions;
    actions.press = [&session] {
        if (session.OBRW1)
            session.OBRW1->pressFromButton();
    };
    actions.focus = [&session] { table::TBLFOCUS(session); };
    actions.changeTable = [&session] { table::CHANGETABLE(session); };
    actions.catalogueRebuilt = [&session] {
        if (session.OBRW1)
            session.OBRW1->catalogueRebuilt();
    };
    actions.busy = [&session] { return session.OBRW1 && session.OBRW1->isConverting(); };
    return actions;
}

}  // namespace app::ui
