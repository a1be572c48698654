// SPDX-License-Identifier: MIT
#include "gui/application.h"

#include "gui/error_handler.h"

#include <exception>

namespace gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        fatalError(error, "event handler");
    } catch (...) {
        fatalError(std::string("unknown exception"), "event handler");
    }
}

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace gui
