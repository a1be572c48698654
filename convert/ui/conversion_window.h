// SPDX-License-Identifier: MIT
// The conversion window "Win_Cnvrt": the clip, the two status labels, the note and the progress bar.
#pragma once

#include "convert/window_controls.h"

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QProgressBar;

namespace convert::ui {

inline constexpr const char* kWindowName = "Win_Cnvrt";
inline constexpr int kOuterWidth = 455;
inline constexpr int kOuterHeight = 350;

// An animation box: plays its frames over and over at a fixed rate from the first one, with the colour of
// the first frame's top-left pixel transparent. Takes the frames' size.
class ClipView : public QLabel {
    Q_OBJECT
public:
    ClipView(QList<QPixmap> frames, int framesPerSecond, QWidget* parent = nullptr);
    int frameIndex() const { return m_frame; }
    int frameCount() const { return static_cast<int>(m_frames.size()); }
    int frameInterval() const { return m_timer.interval(); }  // milliseconds
    void play();

private:
    void showFrame(int index);

    QList<QPixmap> m_frames;
    QTimer m_timer;
    int m_frame = 0;
};

// The 16 frames of the clip "AVIXLS", 260 x 40; drawn here when the program's resources are not linked.
QList<QPixmap> conversionClip();

class ConversionWindow : public QWidget {
    Q_OBJECT
public:
    // `owner` ("Forma_1") keeps the window above itself; the window is not modal. Names are UTF-8.
    ConversionWindow(QWidget* owner, const QString& workbookName, const QString& csvName);

    // The height of the client area as read right after creation, before the controls were placed (CH).
    int clientHeight() const { return m_clientHeight; }
    ClipView* clip() const { return m_clip; }
    QLabel* inputStatus() const { return m_status1; }
    QLabel* note() const { return m_note; }
    QLabel* resultStatus() const { return m_status2; }
    QProgressBar* bar() const { return m_bar; }

    // While busy the close box does nothing: the conversion owns the window until it releases it. In a batch
    // it asks the batch to stop after the current file.
    void setBusy(bool busy) { m_busy = busy; }
    void setCancellable(bool cancellable) { m_cancellable = cancellable; }
    bool cancelRequested() const { return m_cancelRequested; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int m_clientHeight = 0;
    ClipView* m_clip;
    QLabel* m_status1;
    QLabel* m_note;
    QLabel* m_status2;
    QProgressBar* m_bar;
    bool m_busy = false;
    bool m_cancellable = false;
    bool m_cancelRequested = false;
};

// Named-control access over a window's widgets (names and properties without regard to case); does nothing
// once the window is gone.
class WidgetControls : public convert::WindowControls {
public:
    explicit WidgetControls(QWidget* window) : m_window(window) {}
    PropertyValue property(std::string_view control, std::string_view name) override;
    void setProperty(std::string_view control, std::string_view name, const PropertyValue& value) override;
    void pump() override;

private:
    QPointer<QWidget> m_window;
};

}  // namespace convert::ui
