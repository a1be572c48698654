// SPDX-License-Identifier: MIT
#include "gui/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>

#include <cmath>

namespace gui {
namespace {

struct Substitution {
    const char* face;
    const char* substitutes[3];
};

// Close in shape and with Cyrillic letters: DejaVu Sans for the Verdana-like faces and for the title's
// informal face (the fonts that imitate that one lack Cyrillic), Liberation for the metric-compatible ones.
constexpr Substitution kSubstitutions[] = {
    {"Tahona", {"Tahoma", "DejaVu Sans", "Liberation Sans"}},
    {"Tahoma", {"DejaVu Sans", "Liberation Sans", nullptr}},
    {"Arial", {"Liberation Sans", "DejaVu Sans", nullptr}},
    {"Times New Roman", {"Liberation Serif", "DejaVu Serif", nullptr}},
    {"Comic Sans MS", {"DejaVu Sans", "Liberation Sans", nullptr}},
};

// Where no system font of that face is installed, Debian's look-alike of the window face (same widths, with
// Cyrillic) is loaded from its package folder: the layout is sized by that face's letters, and the wider sans
// faces push the window past an 800-pixel screen.
void addLookAlikeFaces()
{
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive))
        return;
    for (const char* file : {"wine/fonts/tahoma.ttf", "wine/fonts/tahomabd.ttf"}) {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(file));
        if (!path.isEmpty())
            QFontDatabase::addApplicationFont(path);
    }
}

}  // namespace

void installFontSubstitutions()
{
    addLookAlikeFaces();
    const QStringList installed = QFontDatabase::families();
    for (const Substitution& s : kSubstitutions) {
        const QString face = QString::fromLatin1(s.face);
        if (installed.contains(face, Qt::CaseInsensitive) || !QFont::substitutes(face).isEmpty())
            continue;
        QStringList substitutes;
        for (const char* substitute : s.substitutes)
            if (substitute)
                substitutes << QString::fromLatin1(substitute);
        QFont::insertSubstitutions(face, substitutes);
    }
}

QFont fontByFace(const QString& face, double points, bool bold)
{
    static const bool substituted = [] {
        installFontSubstitutions();
        return true;
    }();
    (void)substituted;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont font(face);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * dpi / 72.0))));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QString resolvedFamily(const QFont& font) { return QFontInfo(font).family(); }

QString toolkitVersionText()
{
    return QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) +
           (QSysInfo::WordSize == 64 ? QStringLiteral(" (64-bit)") : QStringLiteral(" (32-bit)"));
}

}  // namespace gui
