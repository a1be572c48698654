// SPDX-License-Identifier: MIT
// The folder choice: a workbook picked in the file-open dialog gives the new working folder, whose catalogue is
// rebuilt and shown.
#pragma once

#include "app/session.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

class QLineEdit;
class QWidget;

namespace app::ui {

// The file-open dialog: the full paths of the chosen files in the order the dialog reports them, or an empty
// list when the user cancels.
using OpenFilesDialog = std::function<QStringList(QWidget* owner, const QString& initialFolder)>;

// The system's dialog: titled "Open file(s)", one filter "XLS files" matching *.xls in any letter case, several
// files, existing files only, starting in `initialFolder`, modal to `owner`; the process's current directory
// stays as it was.
QStringList showOpenFilesDialog(QWidget* owner, const QString& initialFolder);

// What the choice calls on: the dialog, the catalogue rebuild and the grid reset. Tests replace the dialog.
struct FolderChoice {
    OpenFilesDialog askFiles = showOpenFilesDialog;
    // Closes every open table, rebuilds the catalogue at `tablePath` from `folder` and reopens it under DBMAIN.
    std::function<void(const std::filesystem::path& tablePath, const std::string& folder)> rebuildCatalogue =
        reopenCatalogue;
    // Shows the reopened catalogue from its first row with the workbook name column current; empty: no grid.
    std::function<void()> resetGrid;

    static void reopenCatalogue(const std::filesystem::path& tablePath, const std::string& folder);
};

// Lets the user pick workbooks; the first one's folder becomes session.CPUBFINDDIR and is shown in `folderBox`,
// the catalogue is rebuilt from it and the grid reset. Returns false, changing nothing, when the user cancels.
bool GETFILEXLS(Session& session, const std::filesystem::path& tablePath, QLineEdit* folderBox, QWidget* owner,
                const FolderChoice& choice);

}  // namespace app::ui
