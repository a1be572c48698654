// SPDX-License-Identifier: MIT
#include "gui/message_box.h"

#include "gui/resources.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>

namespace gui {
namespace {

// The text as rich text whose lines do not break and whose blanks all count.
QString textKeepingLines(const QString& text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return QStringLiteral("<div style=\"white-space:pre\">") + lines.toHtmlEscaped() + QStringLiteral("</div>");
}

}  // namespace

QFont fixedPitchFont(const QFont& like)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (like.pixelSize() > 0)
        fixed.setPixelSize(like.pixelSize());
    else
        fixed.setPointSizeF(like.pointSizeF());
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    return fixed;
}

namespace {

// The widest a box's text may be on the screen of `owner` (the primary one without), leaving room for the icon
// and the margins.
int availableWidth(const QWidget* owner)
{
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() - 160 : 640;
}

// The fixed-pitch font, smaller where the longest line would run off the screen at its size.
QFont fittedFixedPitchFont(const QFont& like, const QString& text, int room)
{
    QFont font = fixedPitchFont(like);
    if (font.pixelSize() <= 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\\r\\n|\\n")));
    auto widest = [&lines](const QFont& f) {
        const QFontMetrics metrics(f);
        int width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        return width;
    };
    while (font.pixelSize() > 6 && widest(font) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

class QtPresenter : public MessagePresenter {
public:
    void show(BoxIcon icon, const QString& title, const QString& text, const BoxOptions& options) override
    {
        QMessageBox box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::Information, title, text,
                        QMessageBox::Ok, options.owner);
        Qt::WindowFlags flags = box.windowFlags();
        if (options.topmost)
            flags |= Qt::WindowStaysOnTopHint;
        box.setWindowFlags(flags);
        box.setWindowModality(options.systemModal || !options.owner ? Qt::ApplicationModal : Qt::WindowModal);
        if (options.keepLines) {
            // The box breaks any text wider than half the screen (at most 500 pixels) at word boundaries; text
            // that cannot be broken makes it as wide as its longest line instead.
            box.setTextFormat(Qt::RichText);
            box.setText(textKeepingLines(text));
            // Lines centred or padded with blanks line up only where every character is as wide as a blank.
            if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                label->setFont(fittedFixedPitchFont(label->font(), text, availableWidth(options.owner)));
        }
        if (!options.iconResource.isEmpty()) {
            QIcon custom = resourceIcon(options.iconResource);
            if (!custom.isNull()) {
                box.setWindowIcon(custom);
                box.setIconPixmap(custom.pixmap(64, 64));
            }
        }
        box.exec();
    }
};

// For tests that drive the real executable: every box is appended to the file named by TABVERT_BOX_LOG
// (icon, title, the text, a form feed) and answered at once, or, with TABVERT_BOX_ANSWER=user, then shown
// for real so that the test answers it as a user would.
class LoggingPresenter : public MessagePresenter {
public:
    LoggingPresenter(QString path, MessagePresenter* shown) : m_path(std::move(path)), m_shown(shown) {}
    void show(BoxIcon icon, const QString& title, const QString& text, const BoxOptions& options) override
    {
        QFile file(m_path);
        if (file.open(QIODevice::Append)) {
            QByteArray record = (icon == BoxIcon::Stop ? QByteArrayLiteral("stop\n") : QByteArrayLiteral("info\n")) +
                                title.toUtf8() + '\n' + text.toUtf8() + '\f' + '\n';
            file.write(record);
            file.close();  // on disk before the box waits for its answer
        }
        if (m_shown)
            m_shown->show(icon, title, text, options);
    }

private:
    QString m_path;
    MessagePresenter* m_shown;
};

MessagePresenter* g_replacement = nullptr;

}  // namespace


MessagePresenter& presenter()
{
    static QtPresenter real;
    static LoggingPresenter* logging = [] {
        QString path = qEnvironmentVariable("TABVERT_BOX_LOG");
        bool user = qEnvironmentVariable("TABVERT_BOX_ANSWER") == QStringLiteral("user");
        return path.isEmpty() ? nullptr : new LoggingPresenter(path, user ? &real : nullptr);
    }();
    if (g_replacement)
        return *g_replacement;
    return logging ? static_cast<MessagePresenter&>(*logging) : real;
}

void setPresenter(MessagePresenter* replacement) { g_replacement = replacement; }

void stopBox(const QString& text, const QString& title, const BoxOptions& options)
{
    presenter().show(BoxIcon::Stop, title.isEmpty() ? kDefaultStopTitle : title, text, options);
}

void infoBox(const QString& text, const QString& title, const BoxOptions& options)
{
    presenter().show(BoxIcon::Information, title.isEmpty() ? kDefaultInfoTitle : title, text, options);
}

void BoxReporter::stop(std::string_view title, std::string_view text)
{
    BoxOptions options;
    options.owner = m_owner;
    stopBox(fromUtf8(text), fromUtf8(title), options);
}

void BoxReporter::info(std::string_view title, std::string_view text)
{
    BoxOptions options;
    options.owner = m_owner;
    infoBox(fromUtf8(text), fromUtf8(title), options);
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace gui
