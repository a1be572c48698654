// SPDX-License-Identifier: MIT
// Fonts by face and size, the substitutes for faces that are not installed, and the toolkit's version text.
#pragma once

#include <QFont>
#include <QString>

namespace gui {

// Tells the toolkit which installed faces stand in for the Windows faces the program asks for ("Tahona",
// "Tahoma", "Arial", "Times New Roman", "Comic Sans MS") when those are not installed. A face that is installed
// is used as it is. Safe to call more than once; needs the application object. fontByFace calls it.
void installFontSubstitutions();

// A font of `face` at `points`, as a character height in whole pixels at the primary screen's vertical logical
// resolution (points x dpi / 72, rounded), the same height the width measurements use. Regular weight unless
// `bold`; no italic, underline or strike-out.
QFont fontByFace(const QString& face, double points, bool bold = false);

// The family the toolkit actually draws `font` with, after substitution.
QString resolvedFamily(const QFont& font);

// The GUI toolkit's version text: its name, version and the 32-bit or 64-bit build, e.g. "Qt 6.4.2 (64-bit)".
QString toolkitVersionText();

}  // namespace gui
