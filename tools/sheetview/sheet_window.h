// SPDX-License-Identifier: MIT
// A read-only window over a workbook's active sheet: a grid of the texts the CSV would get.
#pragma once

#include <QAbstractTableModel>
#include <QMainWindow>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class QTableView;

namespace tools::sheetview {

class SheetTexts;

class SheetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SheetModel(SheetTexts&& texts, QObject* parent = nullptr);
    ~SheetModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const SheetTexts& texts() const { return *m_texts; }

private:
    std::unique_ptr<SheetTexts> m_texts;
};

// The column letters of a 0-based column: A to Z, AA to ZZ, AAA and on.
QString columnName(std::uint32_t column);

class SheetWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SheetWindow(SheetTexts&& texts, QWidget* parent = nullptr);
    QTableView* view() const { return m_view; }
    SheetModel* model() const { return m_model; }

private:
    QTableView* m_view;
    SheetModel* m_model;
};

// The program's start: `arguments` are the command line after the program name (one workbook). Returns the
// window, shown maximised and raised; nullptr after a stop box that says why.
std::unique_ptr<SheetWindow> openWindow(const std::vector<std::filesystem::path>& arguments);

}  // namespace tools::sheetview
