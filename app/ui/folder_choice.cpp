// SPDX-License-Identifier: MIT
#include "app/ui/folder_choice.h"

#include "app/settings.h"
#include "catalogue/catalogue.h"
#include "core/dbf/work_areas.h"
#include "core/util/path_text.h"
#include "gui/message_box.h"
#include "gui/screen.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>

#include <algorithm>

namespace app::ui {
namespace {

// "*.xls" in every letter case: the dialog's patterns are case-sensitive where the file system is.
QString xlsPatterns()
{
    QStringList patterns;
    // Each of the three mask bits raises one letter, so masks 0 to 7 give the eight spellings once
    // each: 0 is "xls", 5 (bits 0 and 2) is "XlS", 7 is "XLS".
    for (int mask = 0; mask < 8; ++mask) {
        QString extension = QStringLiteral("xls");
        for (int i = 0; i < 3; ++i)
            if (mask & (1 << i))
                extension[i] = extension[i].toUpper();
        patterns << QStringLiteral("*.") + extension;
    }
    return patterns.join(QLatin1Char(' '));
}

}  // namespace

QStringList showOpenFilesDialog(QWidget* owner, const QString& initialFolder)
{
    // Kept because a file dialog can move the process's current directory while the user browses,
    // which would shift the meaning of relative paths; it is put back below on accept and on
    // cancel alike.
    const QString currentDirectory = QDir::currentPath();
    QFileDialog dialog(owner, QStringLiteral("Open file(s)"), initialFolder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Hides the bracketed pattern list, so the user reads "XLS files" and not eight spellings of
    // one extension.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QStringLiteral("XLS files (") + xlsPatterns() + QLatin1Char(')'));
    dialog.setWindowModality(Qt::WindowModal);
    // Wide enough for the workbooks' names, sizes, kinds and dates without cutting them, within the screen.
    const QRect area = gui::workArea();
    // On an 800 by 600 work area this gives 760 by 480: the width is cut by the margin, the height
    // keeps its upper limit.
    dialog.resize(std::min(860, area.width() - 40), std::min(480, area.height() - 60));
    // The list is looked up by the object name inside Qt's own dialog; where no such child exists,
    // as with a native dialog, the column sizing is skipped.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        const QFontMetrics metrics(list->font());
        header->setStretchLastSection(false);
        // The name column takes whatever width the three measured columns leave, which is why the
        // last section's own stretching is turned off first.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("9999,99 KiB")) + 16);
        header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("Microsoft Excel spreadsheet")) + 16);
        header->resizeSection(3, metrics.horizontalAdvance(QStringLiteral("22.12.2026 23:59:59")) + 24);
    }
    QStringList files;
    if (dialog.exec() == QDialog::Accepted)
        files = dialog.selectedFiles();
    if (QDir::currentPath() != currentDirectory)
        QDir::setCurrent(currentDirectory);
    return files;
}

void FolderChoice::reopenCatalogue(const std::filesystem::path& tablePath, const std::string& folder)
{
    // Closing comes first, since the table about to be rebuilt may itself be open in a work area.
    core::dbf::workAreas().closeAll();
    catalogue::MYCREATEDBFDIR(tablePath, core::pathFromUtf8(folder));
    // The index file keeps its path, so the list start-up holds stays right.
    (void)catalogue::MYUSEDBFINDEX(tablePath);
    // A rebuild finishes the index before it returns, so that a failure is reported here.
    catalogue::finishIndex();
}

bool GETFILEXLS(Session& session, const std::filesystem::path& tablePath, QLineEdit* folderBox, QWidget* owner,
                const FolderChoice& choice)
{
    const QStringList files = choice.askFiles(owner, gui::fromUtf8(dialogStartFolder(session.CPUBFINDDIR,
                                                                                      session.defaultFolder)));
    // Leaving before the first assignment is what keeps the session, the box and the catalogue
    // unchanged on cancel.
    if (files.isEmpty())
        return false;
    // Only the first file counts, and only for its folder. Qt reports paths with forward slashes,
    // so they are turned into the platform's form before the folder is cut out.
    session.CPUBFINDDIR = folderOfFile(gui::toUtf8(QDir::toNativeSeparators(files.first())));
    if (folderBox)
        folderBox->setText(gui::fromUtf8(session.CPUBFINDDIR));
    if (choice.rebuildCatalogue)
        choice.rebuildCatalogue(tablePath, session.CPUBFINDDIR);
    // Must follow the rebuild, because the grid is to show the reopened table.
    if (choice.resetGrid)
        choice.resetGrid();
    return true;
}

}  // namespace app::ui
