// SPDX-License-Identifier: MIT
// A small text editor for code page 1251 files: shows a CSV as the user expects Notepad to, saves it back.
#pragma once

#include "core/util/status.h"

#include <QMainWindow>
#include <QMessageBox>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace tools::notepad {

class NotepadWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit NotepadWindow(QWidget* parent = nullptr);

    // Reads `file` whole and shows it decoded from code page 1251. A failure names the file and the reason (UTF-8).
    core::Status load(const std::filesystem::path& file);
    // Writes the file (through a temporary file renamed over it): the bytes as read when nothing was changed,
    // else the text in code page 1251 with the file's own line breaks (CR LF when it had any).
    core::Status save();
    // The bytes save() writes.
    std::string encodedText() const;

    bool isModified() const;
    QPlainTextEdit* editor() const { return m_editor; }
    const std::filesystem::path& file() const { return m_file; }

    // Asked on closing with unsaved changes; Save, Discard or Cancel. Tests replace the question box.
    using SaveQuestion = std::function<QMessageBox::StandardButton()>;
    void setSaveQuestion(SaveQuestion question) { m_saveQuestion = std::move(question); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveFromMenu();
    void updateTitle();

    QPlainTextEdit* m_editor;
    std::filesystem::path m_file;
    std::string m_original;   // the bytes as read
    bool m_crlf = true;       // line breaks written after an edit
    SaveQuestion m_saveQuestion;
};

// The program's start: `arguments` are the command line after the program name (one file). Returns the window,
// shown; nullptr after a stop box that says why (no file named, or one that cannot be read).
std::unique_ptr<NotepadWindow> openWindow(const std::vector<std::filesystem::path>& arguments);

// Why a file could not be read, for the user (UTF-8).
std::string readFailureReason(const core::Status& status);

}  // namespace tools::notepad
