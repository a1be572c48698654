// SPDX-License-Identifier: MIT
#include "metrics/ui/screen_metrics.h"

#include "core/text/date.h"
#include "gui/fonts.h"
#include "gui/message_box.h"
#include "gui/screen.h"
#include "platform/process.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTime>
#include <QWidget>

#include <cmath>
#include <map>

namespace metrics {
namespace {

// Answers questions about fonts, text widths and the screen mode from the live display, and leaves
// the tables and arithmetic to the pure functions of metrics.h. Display contexts are numbers that
// lead to screens through one shared map: CREATEDC adds an entry, GETDEVCAPS reads it and DELETEDC
// removes it, and LARGEFONTS goes through the three in that order. MODESIZEFONT and MODESCREEN
// both start from the primary screen's device pixels. The map holds QPointers, which turn null
// when a screen is destroyed, so a handle may outlive its screen.
std::map<DeviceContext, QPointer<QScreen>> g_contexts;
// Counting starts at 1 because 0 means no context. A number is not reused after DELETEDC, so an
// old handle cannot reach a newer context.
DeviceContext g_nextContext = 1;
std::function<void()> g_shutdown;

QScreen* screenNamed(const std::string& device)
{
    if (device.empty())
        return QGuiApplication::primaryScreen();
    const QString name = QString::fromStdString(device);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        if (screen->name().compare(name, Qt::CaseInsensitive) == 0)
            return screen;
    // An unknown name gives no screen instead of falling back to the primary one, which lets
    // CREATEDC answer 0.
    return nullptr;
}

[[noreturn]] void orderlyShutdown()
{
    // Closing runs every window's release handler (the main window's removes the catalogue files).
    QApplication::closeAllWindows();
    // Skips destructors and exit handlers, so any cleanup must already have been done by the
    // windows closing above.
    platform::exitNow(0);
}

}  // namespace

DeviceContext CREATEDC(const std::string& driver, const std::string& device, const std::string&)
{
    if (QString::fromStdString(driver).compare(QLatin1String("DISPLAY"), Qt::CaseInsensitive) != 0)
        return 0;
    QScreen* screen = screenNamed(device);
    if (!screen)
        return 0;
    DeviceContext dc = g_nextContext++;
    g_contexts.emplace(dc, screen);
    return dc;
}

int GETDEVCAPS(DeviceContext dc)
{
    auto found = g_contexts.find(dc);
    // The second test covers a context whose screen has been destroyed since CREATEDC: its entry
    // is still there, but the pointer is null.
    if (found == g_contexts.end() || !found->second)
        return 0;
    // In device pixels: a scaled display reports 96 per device-independent inch and the scale factor apart.
    return static_cast<int>(std::lround(found->second->logicalDotsPerInchX() * found->second->devicePixelRatio()));
}

bool DELETEDC(DeviceContext dc) { return g_contexts.erase(dc) == 1; }

bool LARGEFONTS()
{
    DeviceContext dc = CREATEDC("DISPLAY", "", "");
    // Without a primary screen dc is 0, which is not in the map, so dpi becomes 0 and the answer
    // is false with no extra check.
    int dpi = GETDEVCAPS(dc);
    (void)DELETEDC(dc);
    return isLargeFontsDpi(dpi);
}

int MODESIZEFONT()
{
    // Hands over the function itself, not its result, so that the lookup decides whether the
    // display is probed.
    return fontSizeForScreenHeight(gui::screenPixelSize().height(), std::function<bool()>(&LARGEFONTS));
}

int GETTXTWIDTH(const TextArgument& text, std::optional<double> size, const std::optional<std::string>& face)
{
    const QFont standard = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString family = face ? QString::fromStdString(*face) : standard.family();
    // pointSizeF() is -1 for a font whose size is set in pixels; the lower limit of 9 covers that
    // case too.
    const double points = size ? *size : std::max(9.0, standard.pointSizeF());
    // The same font the windows draw with, so that what is measured is what is shown.
    const QFont font = gui::fontByFace(family, points);
    QWidget* window = QApplication::activeWindow();
    // Given a window, the metrics are those of the font on that window's paint device, so its
    // resolution counts.
    const QFontMetrics measure = window ? QFontMetrics(font, window) : QFontMetrics(font);
    return measure.horizontalAdvance(QString::fromStdString(measuredText(text)));
}

int MODESCREEN()
{
    const QSize screen = gui::screenPixelSize();
    // Only the height can cause a refusal: 640 x 600 passes and gets class 5.
    if (screen.height() >= kMinimumScreenHeight)
        return screenModeClass(screen.width());
    const std::string text = lowScreenMessage(core::text::formatDate(core::text::today()),
                                              gui::toUtf8(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))),
                                              screen.width(), screen.height());
    gui::BoxOptions options;
    options.systemModal = true;
    options.topmost = true;
    gui::stopBox(gui::fromUtf8(text), QStringLiteral("Stop"), options);
    if (g_shutdown) {
        g_shutdown();
        // 0 lies outside the classes 1 to 5, so a caller can tell a refusal from a class.
        return 0;
    }
    orderlyShutdown();
}

void setShutdownFunction(std::function<void()> shutdown) { g_shutdown = std::move(shutdown); }

}  // namespace metrics
