// SPDX-License-Identifier: MIT
// The conversion as the grid starts it: the window "Win_Cnvrt" around the export and the post-processing;
// viewing a workbook or a CSV.
#pragma once

#include "convert/convert.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace convert::ui {

class ConversionWindow;

// Converts the workbook `workbookName` (its real name on disk, UTF-8, without folder) of `workingFolder` into
// its CSV twin: shows the window "Win_Cnvrt" owned by `owner` (the main window; kept above it, not modal),
// exports through the spreadsheet application on a worker thread while the window stays live, post-processes
// the CSV with progress in the window, shows the result box and opens the CSV in Notepad. Returns when the
// window has been released: the result {CSV name, size, date}, or nothing when no CSV was produced (the user
// has been told why). While a conversion runs, another call only brings its window to the front and returns
// nothing. Unforeseen failures (core::Fault) propagate to the general error handler.
std::optional<ConversionResult> CONVERTXLS(const std::string& workbookName, const std::filesystem::path& workingFolder,
                                           QWidget* owner = nullptr);

// The running conversion's window; nullptr when none runs.
ConversionWindow* runningConversion();
// Brings the running conversion's window to the front, as a second conversion asked for meanwhile does; false
// when none runs.
bool raiseRunningConversion();
// For a window asked to close while a conversion runs (the conversion still writes into the catalogue that
// window's release deletes): brings the conversion's window to the front and closes `window` once the
// conversion has ended. False, doing nothing, when no conversion runs: the window may close now.
bool deferCloseWhileConverting(QWidget* window);

// Shows the workbook at `path` in the sheet viewer, maximised and on top (convert::OPENXLSFILE), with the
// boxes owned by `owner`.
void OPENXLSFILE(const std::filesystem::path& path, QWidget* owner = nullptr);

// Shows the CSV at `path` in Notepad, started detached with the path as its one argument.
void openInNotepad(const std::filesystem::path& path);

// What the conversion and viewing start (Notepad, the viewer); tests record instead of starting windows.
// An empty starter restores platform::startDetached.
void setProgramStarter(ProgramStarter starter);

// Runs `work` on a worker thread while this thread processes its events, and returns when the work has
// ended; what it threw is thrown here. Events keep being processed even when the work ends at once.
void runWhilePumping(const std::function<void()>& work);

}  // namespace convert::ui
