// SPDX-License-Identifier: MIT
// The grid's in-place cell editor: Enter stores, Escape or leaving the editor cancels.
#pragma once

#include <QLineEdit>

#include <functional>

namespace gui::browse {

class CellEditor : public QLineEdit {
public:
    // `done` runs once, with true when the text is to be stored.
    CellEditor(QWidget* parent, std::function<void(bool commit)> done);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void finish(bool commit);
    std::function<void(bool)> m_done;
};

}  // namespace gui::browse
