// SPDX-License-Identifier: MIT
#include "convert/ui/conversion_window.h"

#include "gui/application.h"
#include "gui/fonts.h"
#include "gui/frame.h"
#include "gui/message_box.h"
#include "gui/named_access.h"
#include "gui/resources.h"
#include "gui/segmented_bar.h"

#include <QCloseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QWindow>

#include <limits>

namespace convert::ui {
namespace {

// Builds a fixed-size window with an animated clip, labels and a segmented bar, and lets other
// code drive them by name. The object names given in the constructor include the "Bar_2" and
// "Status2" that ProgressDisplay passes to WidgetControls, which turns its strings and integers
// into Qt values and back. Pumping events keeps the window responsive during the work, and a close
// arriving then is refused while the window is busy.
QString text(std::string_view utf8) { return gui::fromUtf8(utf8); }

// A stand-in for the clip: a sheet whose rows fill one by one and a page flying to a text file.
QList<QPixmap> drawnClip()
{
    QList<QPixmap> frames;
    for (int frame = 0; frame < 16; ++frame) {
        QPixmap pixmap(260, 40);
        pixmap.fill(Qt::white);
        QPainter p(&pixmap);
        p.setPen(QColor(0, 110, 0));
        p.setBrush(QColor(220, 245, 220));
        p.drawRect(4, 4, 40, 31);
        for (int row = 0; row < 4; ++row)
            p.drawLine(4, 4 + 8 * row, 44, 4 + 8 * row);
        p.drawLine(24, 4, 24, 35);
        p.setPen(QColor(40, 40, 140));
        p.setBrush(QColor(230, 230, 250));
        p.drawRect(214, 4, 32, 31);
        for (int line = 0; line < frame % 4 + 1; ++line)
            p.drawLine(218, 10 + 6 * line, 242, 10 + 6 * line);
        // The page moves 10 pixels a frame, from x = 50 to 200 in frame 15, where its right edge
        // (200 + 14) meets the text file drawn at 214.
        const int x = 50 + frame * 10;
        p.setPen(Qt::darkGray);
        p.setBrush(QColor(255, 250, 200));
        p.drawRect(x, 12, 14, 16);
        // Painting ends before the pixmap is copied into the list, so no stored frame still has an
        // active painter.
        p.end();
        frames << pixmap;
    }
    return frames;
}

std::int64_t toNumber(const QVariant& value) { return value.toLongLong(); }

}  // namespace

ClipView::ClipView(QList<QPixmap> frames, int framesPerSecond, QWidget* parent)
    : QLabel(parent), m_frames(std::move(frames))
{
    if (!m_frames.isEmpty()) {
        const QImage first = m_frames.front().toImage();
        // The top left pixel of the first frame gives the key colour for all frames, so they must
        // share one background; in the drawn clip it is white.
        const QColor key = first.isNull() ? QColor() : first.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0);
        for (QPixmap& frame : m_frames)
            frame = gui::withTransparentColour(frame.toImage(), key);
        resize(m_frames.front().size());
    }
    setAttribute(Qt::WA_TranslucentBackground);
    // Whole milliseconds: 10 frames a second give 100 ms. The rate must not be 0.
    m_timer.setInterval(1000 / framesPerSecond);
    // Wraps to the first frame after the last. play() starts the timer only for more than one
    // frame, so a still or empty clip never gets here.
    connect(&m_timer, &QTimer::timeout, this, [this] { showFrame((m_frame + 1) % frameCount()); });
    showFrame(0);
}

void ClipView::play()
{
    showFrame(0);
    if (frameCount() > 1)
        m_timer.start();
}

void ClipView::showFrame(int index)
{
    // The constructor and play() ask for frame 0 even when the list is empty.
    if (m_frames.isEmpty())
        return;
    m_frame = index;
    setPixmap(m_frames[index]);
}

QList<QPixmap> conversionClip()
{
    QList<QPixmap> frames = gui::animationFrames(QStringLiteral("AVIXLS"));
    return frames.isEmpty() ? drawnClip() : frames;
}

ConversionWindow::ConversionWindow(QWidget* owner, const QString& workbookName, const QString& csvName)
    // A dialog-type window of its owner: kept above it, no taskbar entry of its own, not modal.
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QString::fromLatin1(kWindowName));
    setWindowTitle(QStringLiteral("Конвертирую файл XLS в CSV"));
    const QIcon icon = gui::resourceIcon(QStringLiteral("1MAIN_ICO"));
    if (!icon.isNull())
        setWindowIcon(icon);
    setFont(gui::fontByFace(QStringLiteral("Tahoma"), 12));

    // The outer size is given; the client area is what the frame leaves, asked before the window is mapped.
    const QMargins frame = gui::frameMargins(this);
    setFixedSize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
    // The lower controls are placed from the bottom of the client area, whose height depends on
    // the frame: the bar starts at ch - 90 and, 34 high, leaves 56 pixels below it.
    m_clientHeight = height();
    const int ch = m_clientHeight;

    m_clip = new ClipView(conversionClip(), 10, this);
    m_clip->setObjectName(QStringLiteral("Avi_1"));
    m_clip->move(80, 5);  // not centred: the box takes the clip's frame size

    m_status1 = new QLabel(QStringLiteral("Входящий файл: ") + workbookName, this);
    m_status1->setObjectName(QStringLiteral("Status1"));
    m_status1->setGeometry(20, 77, 440, 20);

    m_note = new QLabel(
        QStringLiteral("Здесь будет ваша обработка файла !\nПример: проверка суммы 7-й столбца в файле !\n"), this);
    m_note->setObjectName(QStringLiteral("Label_1"));
    m_note->setGeometry(20, 100, 440, 60);
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // ProgressDisplay::readBase() takes its base status from this control, so this wording stays
    // in front of the percentage if it is read before any status is written.
    m_status2 = new QLabel(QStringLiteral("Результат файл: ") + csvName, this);
    m_status2->setObjectName(QStringLiteral("Status2"));
    m_status2->setGeometry(20, ch - 110, 440, 20);

    m_bar = new gui::SegmentedBar(this);
    m_bar->setObjectName(QStringLiteral("Bar_2"));
    m_bar->setGeometry(20, ch - 90, 410, 34);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setOrientation(Qt::Horizontal);
    m_bar->setTextVisible(false);
}

// While busy the window never closes. If the run can be cancelled, the request is only recorded
// and announced in the title, and the window stays open for the current file to end; otherwise the
// close is dropped without a trace.
void ConversionWindow::closeEvent(QCloseEvent* event)
{
    if (m_busy && m_cancellable) {
        m_cancelRequested = true;
        setWindowTitle(QStringLiteral("Конвертирую файл XLS в CSV: остановка после текущего файла"));
        event->ignore();
    } else if (m_busy)
        event->ignore();
    else
        event->accept();
}

PropertyValue WidgetControls::property(std::string_view control, std::string_view name)
{
    const QVariant value = gui::controlProperty(gui::findControl(m_window.data(), text(control)), text(name));
    if (value.typeId() == QMetaType::QString)
        return gui::toUtf8(value.toString());
    // No value is reported as empty text rather than as a number, so readBase() then gets an empty
    // base.
    if (!value.isValid())
        return std::string();
    return toNumber(value);
}

void WidgetControls::setProperty(std::string_view control, std::string_view name, const PropertyValue& value)
{
    QWidget* widget = gui::findControl(m_window.data(), text(control));
    if (!widget)
        return;
    QVariant qvalue;
    if (const std::string* s = std::get_if<std::string>(&value)) {
        qvalue = text(*s);
    } else {
        // Qt's bars count in int; a register beyond that still shows its proportion at the ends.
        const std::int64_t n = std::get<std::int64_t>(value);
        // Clamped before the cast: 3,000,000,000 becomes 2,147,483,647, where a bare cast would
        // turn it negative.
        qvalue = static_cast<int>(
            std::clamp<std::int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    gui::setControlProperty(widget, text(name), qvalue);
}

void WidgetControls::pump()
{
    // Handling events can run closeEvent() inside this call, so a cancel request may be set by the
    // time it returns.
    if (m_window)
        gui::pumpEvents();
}

}  // namespace convert::ui
