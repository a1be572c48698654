// SPDX-License-Identifier: MIT
#include "catalogue/catalogue.h"

#include "catalogue/scan.h"
#include "core/dbf/work_areas.h"
#include "core/text/cp1251.h"
#include "core/text/picture.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include <algorithm>
#include <map>
#include <cstdio>

namespace fs = std::filesystem;
using core::dbf::FieldType;

namespace catalogue {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The real names of the last build, by record number - 1: the workbook's name and its twin's, one after the
// other in one text, and the twins written since.
class NameList {
public:
    void assign(const std::vector<detail::ScannedWorkbook>& rows)
    {
        m_text.clear();
        m_spans.clear();
        m_written.clear();
        std::size_t total = 0;
        for (const detail::ScannedWorkbook& row : rows)
            total += row.name.size() + row.csvName.size();
        m_text.reserve(total);
        m_spans.reserve(rows.size());
        for (const detail::ScannedWorkbook& row : rows) {
            m_spans.push_back({m_text.size(), row.name.size(), row.csvName.size()});
            m_text += row.name;
            m_text += row.csvName;
        }
    }
    std::size_t size() const { return m_spans.size(); }
    // Requires 1 <= recordNumber <= size().
    RealNames at(std::uint32_t recordNumber) const
    {
        const Span& span = m_spans[recordNumber - 1];
        RealNames names;
        names.workbook = core::pathFromUtf8(std::string_view(m_text).substr(span.offset, span.workbook));
        if (auto written = m_written.find(recordNumber); written != m_written.end())
            names.csv = written->second;
        else
            names.csv = core::pathFromUtf8(std::string_view(m_text).substr(span.offset + span.workbook, span.csv));
        return names;
    }
    void setCsv(std::uint32_t recordNumber, const fs::path& csv) { m_written[recordNumber] = csv; }

private:
    struct Span {
        std::size_t offset;
        std::size_t workbook;
        std::size_t csv;
    };
    std::string m_text;
    std::vector<Span> m_spans;
    std::map<std::uint32_t, fs::path> m_written;
};

NameList& nameList()
{
    static NameList names;
    return names;
}

// Records past the last build (none are added while the table is open, but a table opened without a build
// has them): their names as the table held them, and the twins written since.
std::map<std::uint32_t, RealNames>& extraNames()
{
    static std::map<std::uint32_t, RealNames> names;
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
    detail::FolderScan scan;
    if (detail::isFullPath(folder))
        scan = detail::scanFolder(folder);
    const std::vector<detail::ScannedWorkbook>& rows = scan.rows;

    // An index left by an earlier run must neither open with the new table nor be kept up while filling;
    // the table is filled without tags and the tags are built once over the full table. An index that
    // another running copy holds is never deleted (creating the table is refused then).
    (void)core::dbf::removeUnlessInUse(indexFileOf(tablePath));
    core::dbf::Table::create(tablePath, catalogueFields());

    core::dbf::WorkAreas& areas = core::dbf::workAreas();
    core::dbf::Table& table = areas.open(tablePath, catalogueOpen(kFillAlias));
    try {
        // The records are encoded side by side and appended in scan order at once.
        const std::size_t length = table.recordLength();
        std::string records(rows.size() * length, ' ');
        detail::forEachSlice(rows.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const detail::ScannedWorkbook& row = rows[i];
                char* record = records.data() + i * length;
                const std::string_view name = row.tableName;
                table.encodeField(record, kFieldFile1, std::string(name.substr(0, kNameWidth)));
                table.encodeField(record, kFieldSize1, fieldSize(row.size));
                table.encodeField(record, kFieldDate1, row.date);
                if (row.hasCsv()) {
                    table.encodeField(record, kFieldFile2,
                                      std::string(name.substr(0, name.rfind('.'))).append(".csv"));
                    table.encodeField(record, kFieldSize2, fieldSize(row.csvSize));
                    table.encodeField(record, kFieldDate2, row.csvDate);
                } else {
                    table.encodeField(record, kFieldSize2, 0.0);
                    table.encodeField(record, kFieldDate2, core::text::Date{});
                }
                table.encodeField(record, kFieldLconv, row.hasCsv());
            }
        });
        table.appendRecords(std::move(records));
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

    nameList().assign(rows);
    extraNames().clear();
}

std::vector<fs::path> MYUSEDBFINDEX(const fs::path& tablePath, std::function<void()> whenIndexed)
{
    core::dbf::Table& table = core::dbf::workAreas().open(tablePath, catalogueOpen(kMainAlias));
    // The first order is what the grid shows first; the other five and the index file are finished on a thread
    // of their own meanwhile (finishIndex, or whatever first needs them).
    if (table.orderCount() == 0)
        table.createTagsInBackground(catalogueTags(), std::move(whenIndexed));
    else if (whenIndexed)
        whenIndexed();
    if (table.orderCount() > 0)
        table.setOrder(1);
    table.goTop();
    std::string bag =
        std::string(core::text::trimBlanks(core::utf8Of(table.orderBagName(table.orderNumber(table.orderName(1))))));
    if (bag.empty())
        return {};
    return {core::pathFromUtf8(bag)};
}

void finishIndex()
{
    if (core::dbf::Table* table = core::dbf::workAreas().find(kMainAlias))
        table->settleTags();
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
    const NameList& names = nameList();
    if (recordNumber >= 1 && recordNumber <= names.size())
        return names.at(recordNumber);
    if (auto extra = extraNames().find(recordNumber); extra != extraNames().end())
        return extra->second;
    return namesInTable(recordNumber);
}

void setRealCsvName(std::uint32_t recordNumber, const fs::path& csvName)
{
    if (recordNumber < 1)
        return;
    NameList& names = nameList();
    if (recordNumber <= names.size()) {
        names.setCsv(recordNumber, csvName);
        return;
    }
    auto extra = extraNames().try_emplace(recordNumber, namesInTable(recordNumber)).first;
    extra->second.csv = csvName;
}

}  // namespace catalogue
