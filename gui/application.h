// SPDX-License-Identifier: MIT
// The program's QApplication: events are delivered inside the general error handler.
#pragma once

#include <QApplication>

#include <filesystem>
#include <vector>

class QTranslator;

namespace gui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the toolkit's own texts (the buttons and labels of file dialogs and boxes) in `language` ("ru"), as the
// system's own dialogs are. Returns the translator (owned by the application), nullptr when the toolkit's
// translations for `language` are not installed, and nothing changes.
QTranslator* installToolkitTranslations(const QString& language);

// The program's arguments after its own name, as paths: on Windows as the system hands them over (UTF-16),
// elsewhere the bytes as given, since file names need not be valid in the locale's encoding.
std::vector<std::filesystem::path> fileArguments(int argc, char** argv);

// Processes pending events once (the windows repaint and take input), as long loops do between steps.
void pumpEvents();

}  // namespace gui
