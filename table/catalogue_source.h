// SPDX-License-Identifier: MIT
// The grid's view of the catalogue table open under "DBMAIN": rows, order, fields, lock and commit, real names.
#pragma once

#include "gui/browse/data_source.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace core::dbf {
class Table;
}

namespace table {

// Reads the table in the process's work areas by alias at every use, so that closing and reopening it (a
// rebuild after a folder change) needs nothing from the grid but a Reset. While no such table is open the
// source is an empty table. Table failures throw core::Fault, as every table operation does.
class CatalogueSource : public gui::browse::DataSource {
public:
    explicit CatalogueSource(std::string alias = "DBMAIN");

    // The open table, nullptr when none.
    core::dbf::Table* table();

    long rowCount() override;
    void goTop() override;
    void goBottom() override;
    long skip(long rows) override;
    long keyPosition() override;
    void goToKeyPosition(long position) override;
    long recordNumber() override;
    bool goTo(long record) override;
    // Character fields come decoded from code page 1251 without their padding blanks.
    gui::browse::Value field(std::string_view name) override;
    void setField(std::string_view name, const gui::browse::Value& value) override;
    int order() override;
    bool descending() override;
    void setOrder(int order, bool descending) override;
    QString alias() override;

    bool lockRecord();
    void unlockRecord();
    void commit();

    // The names on disk (without folder) of the current record's workbook and CSV twin; empty when none.
    std::filesystem::path workbookFile();
    std::filesystem::path csvFile();
    // Records the twin's real name for the current record (after a conversion wrote it).
    void setCsvFile(const std::filesystem::path& name);

private:
    std::string m_alias;
    core::dbf::Table* m_table = nullptr;
    std::size_t m_slot = 0;
};

}  // namespace table
