// SPDX-License-Identifier: MIT
#include "tools/notepad/notepad_window.h"

#include "core/text/cp1251.h"
#include "core/util/file_io.h"
#include "gui/error_handler.h"
#include "gui/message_box.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeySequence>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <cerrno>

namespace tools::notepad {
namespace {

const QString kTitle = QStringLiteral("Блокнот");
const QString kErrorTitle = QStringLiteral("Ошибка!");

QString displayName(const std::filesystem::path& file)
{
    // u8string() gives UTF-8 on every platform, whatever the native path encoding. The cast is
    // needed because fromUtf8() is given plain char, and it leaves the bytes as they are.
    const std::u8string name = file.filename().u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(name.data()), static_cast<qsizetype>(name.size()));
}

QString displayPath(const std::filesystem::path& file)
{
    const std::u8string path = file.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(path.data()), static_cast<qsizetype>(path.size()));
}

// The system's fixed font when it is one; some platforms answer a proportional face, so known ones follow.
QFont monospacedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch())
        return font;
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Courier New", "Courier"}) {
        const QString name = QString::fromLatin1(family);
        // Both tests matter: Qt quietly substitutes another face for a family that is not
        // installed, and an installed one may still be proportional.
        if (installed.contains(name) && QFontDatabase::isFixedPitch(name)) {
            QFont candidate(name);
            candidate.setPointSizeF(font.pointSizeF());
            return candidate;
        }
    }
    // Nothing suitable was found, so the system font goes back with hints that let Qt's font
    // matching prefer a fixed-pitch face.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

gui::BoxOptions ownedBy(QWidget* owner)
{
    gui::BoxOptions options;
    options.owner = owner;
    return options;
}

}  // namespace

NotepadWindow::NotepadWindow(QWidget* parent) : QMainWindow(parent), m_editor(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("Notepad"));
    m_editor->setFont(monospacedFont());
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    setCentralWidget(m_editor);

    QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&Файл"));
    QAction* saveAction = fileMenu->addAction(QStringLiteral("&Сохранить"));
    saveAction->setShortcut(QKeySequence::Save);
    // The action goes through gui::guarded() because an exception must not travel out through Qt's
    // signal delivery.
    connect(saveAction, &QAction::triggered, this,
            [this] { gui::guarded([this] { saveFromMenu(); }, "Notepad save"); });
    fileMenu->addSeparator();
    QAction* quitAction = fileMenu->addAction(QStringLiteral("В&ыход"));
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    // Ties the document's flag to the window's, which shows or hides the mark at "[*]" in the
    // title without calling updateTitle() again.
    connect(m_editor->document(), &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);
    // The default question reads m_file when it is asked, not now, so it names the file that
    // load() sets later.
    m_saveQuestion = [this] {
        return QMessageBox::question(this, kTitle,
                                     QStringLiteral("Сохранить изменения в файле %1?").arg(displayName(m_file)),
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    };
    resize(800, 600);
    updateTitle();
}

core::Status NotepadWindow::load(const std::filesystem::path& file)
{
    // The read comes before any member is changed, so a failure leaves the text and file name
    // already shown as they were.
    core::Result<std::string> bytes = core::readWholeFile(file);
    if (!bytes)
        return bytes.status();
    m_file = file;
    m_original = std::move(bytes.value());
    // Edited text goes back with the breaks the file had; a file without any gets CR LF, as the CSVs have.
    m_crlf = m_original.find("\r\n") != std::string::npos || m_original.find('\n') == std::string::npos;
    const std::string utf8 = core::text::cp1251ToUtf8(m_original);
    m_editor->setPlainText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    // The text just set must count as unchanged, because encodedText() returns m_original for as
    // long as the flag is off.
    m_editor->document()->setModified(false);
    updateTitle();
    return core::Status::ok();
}

// The document's own flag, which Qt also turns off again when the user undoes back to the saved
// state.
bool NotepadWindow::isModified() const { return m_editor->document()->isModified(); }

std::string NotepadWindow::encodedText() const
{
    // Unchanged text is not encoded again, so mixed breaks and bytes that would not survive
    // decoding come back exactly as read.
    if (!isModified())
        return m_original;
    QString text = m_editor->toPlainText();
    // toPlainText() separates lines with a bare LF, so the replacement cannot double a CR.
    if (m_crlf)
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray utf8 = text.toUtf8();
    return core::text::utf8ToCp1251(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

core::Status NotepadWindow::save()
{
    const std::string bytes = encodedText();
    core::Status status = core::writeFileAtomically(m_file, bytes);
    if (!status)
        return status;
    // The written bytes become the new original before the flag is cleared, so a second save
    // without edits writes the same content. On a failed write neither step runs, and closeEvent()
    // sees from the flag that the text is unsaved.
    m_original = bytes;
    m_editor->document()->setModified(false);
    return status;
}

void NotepadWindow::saveFromMenu()
{
    const QString text = m_editor->toPlainText();
    // Worked out before save(), which clears the modified flag. An unchanged file is written from
    // its bytes, so it cannot lose characters.
    const bool lossy = isModified() && !core::text::fitsCp1251(gui::toUtf8(text));
    core::Status status = save();
    if (!status) {
        gui::stopBox(QStringLiteral("Не удалось сохранить файл %1\n\n%2")
                         .arg(displayPath(m_file), gui::fromUtf8(status.message())),
                     kErrorTitle, ownedBy(this));
        return;
    }
    if (lossy)
        gui::infoBox(QStringLiteral("Символы, которых нет в кодировке 1251, записаны в файл как \"?\"."), kTitle,
                     ownedBy(this));
}

void NotepadWindow::closeEvent(QCloseEvent* event)
{
    // With no question set, the window closes without asking even when there are changes.
    if (!isModified() || !m_saveQuestion) {
        event->accept();
        return;
    }
    switch (m_saveQuestion()) {
    case QMessageBox::Save:
        saveFromMenu();
        if (isModified()) {  // the save failed and said why; keep the text
            event->ignore();
            return;
        }
        event->accept();
        return;
    case QMessageBox::Discard:
        event->accept();
        return;
    // Cancel, or any answer other than Save and Discard, keeps the window open.
    default:
        event->ignore();
        return;
    }
}

void NotepadWindow::updateTitle()
{
    // Qt needs the "[*]" placeholder in the title to have a place for its modified mark. Before
    // load() there is no file, and the program's title stands alone.
    setWindowTitle(m_file.empty() ? kTitle + QStringLiteral("[*]")
                                  : displayName(m_file) + QStringLiteral("[*] - ") + kTitle);
}

std::string readFailureReason(const core::Status& status)
{
    // A missing file is told by the status code; the other cases go by errno values, and an
    // unlisted one falls back to the status's own message.
    if (status.code() == core::Status::Code::NotFound)
        return "Файл не найден.";
    switch (status.systemError()) {
    case EISDIR: return "Это папка, а не файл.";
    case EACCES:
    case EPERM: return "Нет доступа к файлу.";
    default: return status.message();
    }
}

std::unique_ptr<NotepadWindow> openWindow(const std::vector<std::filesystem::path>& arguments)
{
    if (arguments.size() != 1) {
        gui::stopBox(QStringLiteral("Укажите один файл: tabvert-notepad ФАЙЛ"), kErrorTitle);
        return nullptr;
    }
    const std::filesystem::path& file = arguments.front();
    auto window = std::make_unique<NotepadWindow>();
    // Loaded before show(), so a file that cannot be read gives a stop box and no empty window.
    // The caller owns the window and must keep it through the event loop.
    core::Status status = window->load(file);
    if (!status) {
        gui::stopBox(QStringLiteral("Не удалось открыть файл %1\n\n%2")
                         .arg(displayPath(file), gui::fromUtf8(readFailureReason(status))),
                     kErrorTitle);
        return nullptr;
    }
    window->show();
    return window;
}

}  // namespace tools::notepad
