// SPDX-License-Identifier: MIT
#include "tools/sheetview/sheet_window.h"

#include "gui/message_box.h"
#include "tools/sheetview/sheet_texts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStatusBar>
#include <QTableView>

#include <limits>

namespace tools::sheetview {
namespace {

// Turns the single workbook named on the command line into a maximised, read-only grid. openWindow
// loads the sheet's texts first and moves them into a SheetWindow, whose SheetModel becomes their
// sole owner. From then on the table view pulls what it needs through the model, which looks each
// cell up when asked and makes no copy of the sheet. A wrong argument count or a failed load ends
// in a stop box and a null result, before a window exists.
const QString kErrorTitle = QStringLiteral("Ошибка!");

// Qt counts rows and columns in int, so a count above 2147483647 is capped there instead of
// turning negative.
int clampToInt(std::uint32_t n)
{
    return n > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(n);
}

QString displayPath(const std::filesystem::path& file)
{
    // u8string gives UTF-8 whatever the platform's native path encoding; its char8_t data needs
    // the cast to reach fromUtf8.
    const std::u8string path = file.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(path.data()), static_cast<qsizetype>(path.size()));
}

}  // namespace

QString columnName(std::uint32_t column)
{
    QString name;
    // Widened before adding 1, so the largest 32-bit column cannot wrap to 0 and get an empty
    // name.
    std::uint64_t n = std::uint64_t{column} + 1;
    while (n > 0) {
        // The letters have no zero digit, hence the 1 taken off before both remainder and
        // division. Column 27 starts as n = 28: 27 % 26 gives B, n becomes 1, which gives A, so
        // the name is AB.
        const auto letter = static_cast<char>('A' + (n - 1) % 26);
        name.prepend(QLatin1Char(letter));
        n = (n - 1) / 26;
    }
    return name;
}

SheetModel::SheetModel(SheetTexts&& texts, QObject* parent)
    : QAbstractTableModel(parent), m_texts(std::make_unique<SheetTexts>(std::move(texts)))
{
}

// Defined here because the header only forward-declares SheetTexts, and unique_ptr needs the
// complete type to delete it.
SheetModel::~SheetModel() = default;

int SheetModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : clampToInt(m_texts->rowCount());
}

int SheetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : clampToInt(m_texts->columnCount());
}

QVariant SheetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const auto row = static_cast<std::uint32_t>(index.row());
    const auto column = static_cast<std::uint32_t>(index.column());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const std::string_view text = m_texts->text(row, column);
        // An invalid QVariant leaves the cell blank and gives it no tooltip.
        if (text.empty())
            return {};
        return gui::fromUtf8(text);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment((m_texts->isNumber(row, column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return {};
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    // Sections count from 0: section 0 is A across the top and 1 down the side.
    return orientation == Qt::Horizontal ? columnName(static_cast<std::uint32_t>(section)) : QVariant(section + 1);
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const
{
    // Selectable for copying, never editable: the viewer changes no file.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

SheetWindow::SheetWindow(SheetTexts&& texts, QWidget* parent)
    : QMainWindow(parent), m_view(new QTableView(this)), m_model(new SheetModel(std::move(texts), this))
{
    setObjectName(QStringLiteral("SheetView"));
    // The parameter was moved into the model by the initialiser list, so the texts are read back
    // from there.
    const SheetTexts& sheet = m_model->texts();
    QString title = gui::fromUtf8(sheet.fileName());
    if (!sheet.sheetName().empty())
        title += QStringLiteral(" [") + gui::fromUtf8(sheet.sheetName()) + QStringLiteral("]");
    setWindowTitle(title + QStringLiteral(" - Просмотр книги"));

    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    // A merged area shows as one cell holding its top-left value, as the CSV has it.
    for (const core::sheet::CellRange& merge : sheet.merges())
        if (merge.firstRow < sheet.rowCount() && merge.firstColumn < sheet.columnCount())
            m_view->setSpan(clampToInt(merge.firstRow), clampToInt(merge.firstColumn),
                            clampToInt(std::min(merge.lastRow, sheet.rowCount() - 1) - merge.firstRow + 1),
                            clampToInt(std::min(merge.lastColumn, sheet.columnCount() - 1) - merge.firstColumn + 1));
    setCentralWidget(m_view);
    statusBar()->showMessage(
        QStringLiteral("Только просмотр: строк %1, столбцов %2").arg(sheet.rowCount()).arg(sheet.columnCount()));
}

std::unique_ptr<SheetWindow> openWindow(const std::vector<std::filesystem::path>& arguments)
{
    if (arguments.size() != 1) {
        gui::stopBox(QStringLiteral("Укажите одну книгу: tabvert-sheetview КНИГА"), kErrorTitle);
        return nullptr;
    }
    // Loading blocks this thread. The cursor is restored before the result is checked, so a stop
    // box never appears under the wait cursor.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    core::Result<SheetTexts> texts = SheetTexts::load(arguments.front());
    QGuiApplication::restoreOverrideCursor();
    if (!texts) {
        // The two-argument arg fills both places in one pass, so a "%2" inside the path stays as
        // it is.
        gui::stopBox(QStringLiteral("Не удалось открыть книгу %1\n\n%2")
                         .arg(displayPath(arguments.front()), gui::fromUtf8(texts.status().message())),
                     kErrorTitle);
        return nullptr;
    }
    // The window has no parent; the caller owns it and must keep the pointer for as long as it is
    // to stay open.
    auto window = std::make_unique<SheetWindow>(std::move(texts.value()));
    window->showMaximized();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace tools::sheetview
