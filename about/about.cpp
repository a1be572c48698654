// SPDX-License-Identifier: MIT
#include "about/about.h"

#include "app/about_text.h"
#include "gui/fonts.h"
#include "gui/message_box.h"

#include <QApplication>

namespace about {

void MSGABOUT(QWidget* owner)
{
    gui::BoxOptions options;
    options.owner = owner ? owner : QApplication::activeWindow();
    options.topmost = true;
    options.systemModal = false;
    options.iconResource = QStringLiteral("1MAIN_ICO");
    // The lines are centred and padded in blanks: broken, they would lose their places.
    options.keepLines = true;
    const std::string text = app::aboutText(app::buildTexts(gui::toUtf8(gui::toolkitVersionText())));
    gui::infoBox(gui::fromUtf8(text), QStringLiteral("About"), options);
}

std::string MSGABOUTDIM(int n) { return app::aboutListEntry(n); }

}  // namespace about
