// SPDX-License-Identifier: MIT
#include "gui/application.h"

#include "gui/error_handler.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <exception>

namespace gui {

// Supplies the start-up and event-loop pieces of the program on top of QApplication. notify wraps
// the delivery of each event so that an exception from a handler ends in fatalError instead of
// unwinding through Qt's event loop. The free functions load the toolkit's texts, collect the file
// arguments and let long loops process events.
Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        fatalError(error, "event handler");
    } catch (...) {
        fatalError(std::string("unknown exception"), "event handler");
    }
}

QTranslator* installToolkitTranslations(const QString& language)
{
    auto* translator = new QTranslator(qApp);
    // Installing is tried only after a successful load; if either step fails, the translator is
    // deleted here rather than kept until the application ends.
    if (translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

std::vector<std::filesystem::path> fileArguments(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files.emplace_back(arguments[i].toStdWString());
#else
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
#endif
    return files;
}

void pumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace gui
