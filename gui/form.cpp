// SPDX-License-Identifier: MIT
#include "gui/form.h"

#include "gui/error_handler.h"

#include <QCloseEvent>

namespace gui {

// Runs a window's init handler on its first activation and its release handler on the first
// accepted close, both through guarded().
Form::Form(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void Form::activate()
{
    show();
    raise();
    activateWindow();
    if (m_initialised)
        return;
    m_initialised = true;
    if (m_init)
        guarded(m_init, "init handler");
}

void Form::closeEvent(QCloseEvent* event)
{
    if (!m_released && m_mayClose && !m_mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_released)
        return;
    // Set before the handler runs, so a close from inside it cannot start it again.
    m_released = true;
    if (m_release)
        guarded(m_release, "release handler");
    emit released();
}

}  // namespace gui
