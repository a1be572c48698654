// SPDX-License-Identifier: MIT
// The program's QApplication: events are delivered inside the general error handler.
#pragma once

#include <QApplication>

namespace gui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Processes pending events once (the windows repaint and take input), as long loops do between steps.
void pumpEvents();

}  // namespace gui
