// SPDX-License-Identifier: MIT
#include "gui/browse/cell_editor.h"

#include <QKeyEvent>

namespace gui::browse {

CellEditor::CellEditor(QWidget* parent, std::function<void(bool)> done) : QLineEdit(parent), m_done(std::move(done)) {}

void CellEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(false);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        finish(true);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Losing the focus drops the edit; only Return or Enter commits.
void CellEditor::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    finish(false);
}

void CellEditor::finish(bool commit)
{
    if (!m_done)
        return;
    // The callback is taken out before it runs, so a focus loss it causes finds m_done empty and
    // reports nothing twice. The local copy also outlives the editor should the callback delete
    // it.
    auto done = std::move(m_done);
    m_done = nullptr;
    done(commit);
}

}  // namespace gui::browse
