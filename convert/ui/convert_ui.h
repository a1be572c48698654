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

// One workbook of a batch as it ended.
struct BatchItem {
    std::string workbookName;  // UTF-8, without folder
    ConversionOutcome outcome;
};

// Converts `workbookNames` of `workingFolder` one after another in one window "Win_Cnvrt" (status "файл k из
// n", the clip playing): no Notepad, no box per file, never stopping at a bad file; `finished` is called
// after each file (the grid updates its row). The window's close box stops the batch after the current
// file. Ends with one summary box: a line per workbook and the grand total. Returns what was done; empty
// when another conversion runs (its window is brought to the front).
std::vector<BatchItem> CONVERTBATCH(const std::vector<std::string>& workbookNames,
                                    const std::filesystem::path& workingFolder, QWidget* owner,
                                    const std::function<void(const BatchItem&)>& finished = {});
// The summary's text (";" for each line break, by the message convention).
std::string batchSummary(const std::vector<BatchItem>& items, bool cancelled);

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
