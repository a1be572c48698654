// SPDX-License-Identifier: MIT
#include "catalogue/catalogue.h"

#include "catalogue/scan.h"
#include "core/dbf/work_areas.h"
#include "core/text/cp1251.h"
#include "core/text/picture.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;
using core::dbf::FieldType;

namespace catalogue {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The real names of the last build, by record number - 1.
std::vector<RealNames>& realNameList()
{
    static std::vector<RealNames> names;
    return names;
}

const std::vector<core::dbf::FieldDefinition>& catalogueFields()
{
    static const std::vector<core::dbf::FieldDefinition> fields = {
        {"FILE1", FieldType::Character, kNameWidth}, {"SIZE1", FieldType::Numeric, 10}, {"DATE1", FieldType::Date, 8},
        {"FILE2", FieldType::Character, kNameWidth}, {"SIZE2", FieldType::Numeric, 10}, {"DATE2", FieldType::Date, 8},
        {"LCONV", FieldType::Logical, 1},
    };
    return fields;
}

const std::vector<core::dbf::Table::TagDefinition>& catalogueTags()
{
    static const std::vector<core::dbf::Table::TagDefinition> tags = {
        {"FILE1", "UPPER(FILE1)"}, {"SIZE1", "STR(SIZE1)"}, {"DATE1", "DTOS(DATE1)"},
        {"FILE2", "UPPER(FILE2)"}, {"SIZE2", "STR(SIZE2)"}, {"DATE2", "DTOS(DATE2)"},
    };
    return tags;
}

// A size as the 10 digits of SIZE1 and SIZE2 hold it: a file of 10 GB or more gets the largest, which the
// grid's picture shows as overflow like every size from 1 GB, and which sorts after every smaller file.
double fieldSize(std::uintmax_t size) { return static_cast<double>(std::min<std::uintmax_t>(size, kLargestSize)); }

fs::path indexFileOf(const fs::path& tablePath)
{
    fs::path index = tablePath;
    index.replace_extension(".cdx");
    return index;
}

core::dbf::OpenOptions catalogueOpen(std::string_view alias)
{
    core::dbf::OpenOptions options;
    options.alias = std::string(alias);
    options.exclusive = true;
    options.readOnly = false;
    options.codePage = std::string(kCodePage);
    return options;
}

// What the open catalogue holds for a record, for records the last build did not name.
RealNames namesInTable(std::uint32_t recordNumber)
{
    RealNames names;
    core::dbf::Table* table = core::dbf::workAreas().find(kMainAlias);
    if (!table || recordNumber < 1 || recordNumber > table->recordCount())
        return names;
    const std::uint32_t current = table->recNo();
    table->goTo(recordNumber);
    auto field = [&](std::size_t index) {
        std::string bytes = std::get<std::string>(table->get(index));
        return core::pathFromUtf8(core::text::cp1251ToUtf8(core::text::trimBlanks(bytes)));
    };
    names.workbook = field(kFieldFile1);
    names.csv = field(kFieldFile2);
    table->goTo(current);
    return names;
}

}  // namespace

void MYCREATEDBFDIR(const fs::path& tablePath, const fs::path& folder)
{
    // A relative folder would be read against whatever the current directory happens to be: it lists nothing.
    std::vector<detail::ScannedWorkbook> rows;
    if (detail::isFullPath(folder))
        rows = detail::scanFolder(folder);

    // An index left by an earlier run must neither open with the new table nor be kept up while filling;
    // the table is filled without tags and the tags are built once over the full table. An index that
    // another running copy holds is never deleted (creating the table is refused then).
    (void)core::dbf::removeUnlessInUse(indexFileOf(tablePath));
    core::dbf::Table::create(tablePath, catalogueFields());

    // The names as the table stores them are worked out side by side; the table is then filled in order.
    std::vector<std::string> tableNames(rows.size());
    detail::forEachSlice(rows.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            tableNames[i] = detail::tableName(core::utf8Of(rows[i].name));
    });
    core::dbf::WorkAreas& areas = core::dbf::workAreas();
    core::dbf::Table& table = areas.open(tablePath, catalogueOpen(kFillAlias));
    try {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const detail::ScannedWorkbook& row = rows[i];
            std::string& name = tableNames[i];
            table.append();
            table.put(kFieldFile2, row.hasCsv() ? name.substr(0, name.rfind('.')) + ".csv" : std::string());
            table.put(kFieldFile1, std::move(name));
            table.put(kFieldSize1, fieldSize(row.size));
            table.put(kFieldDate1, row.date);
            table.put(kFieldSize2, fieldSize(row.hasCsv() ? row.csvSize : 0));
            table.put(kFieldDate2, row.hasCsv() ? row.csvDate : core::text::Date{});
            table.put(kFieldLconv, row.hasCsv());
        }
    } catch (...) {
        try {
            areas.close(kFillAlias);
        } catch (...) {
            // The first failure is the one worth reporting.
        }
        throw;
    }
    areas.close(kFillAlias);
    (void)core::dbf::removeUnlessInUse(indexFileOf(tablePath));

    std::vector<RealNames>& names = realNameList();
    names.clear();
    names.reserve(rows.size());
    for (detail::ScannedWorkbook& row : rows)
        names.push_back({std::move(row.name), std::move(row.csvName)});
}

std::vector<fs::path> MYUSEDBFINDEX(const fs::path& tablePath)
{
    core::dbf::Table& table = core::dbf::workAreas().open(tablePath, catalogueOpen(kMainAlias));
    if (table.orderCount() == 0)
        table.createTags(catalogueTags());
    if (table.orderCount() > 0)
        table.setOrder(1);
    table.goTop();
    std::string bag =
        std::string(core::text::trimBlanks(core::utf8Of(table.orderBagName(table.orderNumber(table.orderName(1))))));
    if (bag.empty())
        return {};
    return {core::pathFromUtf8(bag)};
}

std::string baseCurrentText()
{
    core::dbf::Table* table = core::dbf::workAreas().selected();
    const std::size_t remembered = table ? table->order() : 0;
    std::string text = "Open Database - alias: ";
    text += table ? table->alias() : std::string();
    text += "()";
    text += kCrLf;
    text += kCrLf;
    text += "Open indexes: ";
    text += kCrLf;
    text += kCrLf;
    for (std::size_t n = 1; table && n <= 100; ++n) {
        std::string bag(core::text::trimBlanks(core::utf8Of(table->orderBagName(n))));
        if (bag.empty())
            break;
        table->setOrder(n);
        text += std::to_string(n) + "-" + bag + " ";
        text += kCrLf;
        text += "Index Focus: " + table->orderName();
        text += kCrLf;
        text += "Index key: [" + table->orderKey() + "]";
        text += kCrLf;
        text += kCrLf;
    }
    if (table)
        table->setOrder(remembered);
    char number[16];
    std::snprintf(number, sizeof number, "%3zu", remembered);
    text += kCrLf;
    text += "Current index = ";
    text += number;
    text += " , Index Focus: ";
    text += table ? table->orderName() : std::string();
    text += kCrLf;
    return text;
}

void BASE_CURRENT(core::Reporter& reporter) { reporter.info("Open databases", baseCurrentText()); }

RealNames realNames(std::uint32_t recordNumber)
{
    const std::vector<RealNames>& names = realNameList();
    if (recordNumber >= 1 && recordNumber <= names.size())
        return names[recordNumber - 1];
    return namesInTable(recordNumber);
}

void setRealCsvName(std::uint32_t recordNumber, const fs::path& csvName)
{
    if (recordNumber < 1)
        return;
    std::vector<RealNames>& names = realNameList();
    while (names.size() < recordNumber)
        names.push_back(namesInTable(static_cast<std::uint32_t>(names.size() + 1)));
    names[recordNumber - 1].csv = csvName;
}

}  // namespace catalogue
