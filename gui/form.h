// SPDX-License-Identifier: MIT
// A window with an init handler, run once right after it is first shown, and a release handler, run once when
// it closes (close box, Alt+F4 or close()), never with a question.
#pragma once

#include <QWidget>

#include <functional>

namespace gui {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    void setInitHandler(std::function<void()> handler) { m_init = std::move(handler); }
    void setReleaseHandler(std::function<void()> handler) { m_release = std::move(handler); }
    // Asked before a close releases the window; false keeps it open (the guard arranges a later close itself).
    void setCloseGuard(std::function<bool()> mayClose) { m_mayClose = std::move(mayClose); }

    // Shows the window and runs the init handler, once; a second call only shows and raises it.
    void activate();

    bool isReleased() const { return m_released; }

signals:
    // Emitted once, after the release handler, when the window closes.
    void released();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_init;
    std::function<void()> m_release;
    std::function<bool()> m_mayClose;
    bool m_initialised = false;
    bool m_released = false;
};

}  // namespace gui
