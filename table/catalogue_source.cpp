// SPDX-License-Identifier: MIT
#include "table/catalogue_source.h"

#include "catalogue/catalogue.h"
#include "core/dbf/table.h"
#include "core/dbf/work_areas.h"
#include "core/text/cp1251.h"

#include <algorithm>

namespace table {
namespace {

// Lets a browse grid read, move through and edit a DBF table known by its alias. The methods reach
// it through table(), which finds the table again if it was closed or reopened, and they return
// zero, false or an empty value, or do nothing, when there is none. Text crosses between CP1251
// bytes and QString here, losing trailing blanks on reading. Grid positions are key numbers in the
// current order, while record numbers identify the row itself and also serve as the key to its
// workbook and CSV names in the catalogue.
QString decode(const std::string& bytes)
{
    std::string_view text(bytes);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    const std::string utf8 = core::text::cp1251ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

CatalogueSource::CatalogueSource(std::string alias) : m_alias(std::move(alias)) {}

// Returns null when no work area holds the alias, so callers test the result. The cached pointer
// is compared with what its slot holds now before isOpen() is called through it; swapping these
// tests could dereference a table that is gone.
core::dbf::Table* CatalogueSource::table()
{
    core::dbf::WorkAreas& areas = core::dbf::workAreas();
    // The cached slot stays right until the table is closed; a reopen may land anywhere.
    if (m_table && m_slot != 0 && areas.at(m_slot) == m_table && m_table->isOpen())
        return m_table;
    // Slot 0 means the alias was not found, and it also makes the next call search again.
    m_slot = areas.slotOf(m_alias);
    m_table = m_slot != 0 ? areas.at(m_slot) : nullptr;
    return m_table;
}

long CatalogueSource::rowCount()
{
    core::dbf::Table* t = table();
    return t ? static_cast<long>(t->keyCount()) : 0;
}

void CatalogueSource::goTop()
{
    if (core::dbf::Table* t = table())
        t->goTop();
}

void CatalogueSource::goBottom()
{
    if (core::dbf::Table* t = table())
        t->goBottom();
}

// Returns how many rows the position really moved, negative when going back. With 10 keys and the
// position at 8, skip(5) runs off the end, is put back on 10 and returns 2.
long CatalogueSource::skip(long rows)
{
    core::dbf::Table* t = table();
    if (!t || t->keyCount() == 0)
        return 0;
    // The starting key number has to come from a real row, so a table at end of file is moved to
    // its first row before counting.
    if (t->eof())
        t->goTop();
    const long before = static_cast<long>(t->keyNo());
    t->skip(rows);
    // The grid never stands at end of file: a skip past the last row stops on it.
    if (t->eof())
        t->goBottom();
    return static_cast<long>(t->keyNo()) - before;
}

long CatalogueSource::keyPosition()
{
    core::dbf::Table* t = table();
    // 0 stands for no current row, as real positions start at 1.
    return t && !t->eof() ? static_cast<long>(t->keyNo()) : 0;
}

void CatalogueSource::goToKeyPosition(long position)
{
    core::dbf::Table* t = table();
    if (!t || t->keyCount() == 0)
        return;
    // Positions outside the range go to the nearest end: with 10 keys, 50 becomes 10 and 0 becomes
    // 1. The empty table was turned away above because clamp requires its lower bound not to
    // exceed the upper one.
    const long clamped = std::clamp(position, 1L, static_cast<long>(t->keyCount()));
    t->goToKey(static_cast<std::uint32_t>(clamped));
}

long CatalogueSource::recordNumber()
{
    core::dbf::Table* t = table();
    return t && !t->eof() ? static_cast<long>(t->recNo()) : 0;
}

bool CatalogueSource::goTo(long record)
{
    core::dbf::Table* t = table();
    // The limit is recordCount, not keyCount, because this takes a record number. The check also
    // keeps negative values out of the unsigned cast.
    if (!t || record < 1 || record > static_cast<long>(t->recordCount()))
        return false;
    t->goTo(static_cast<std::uint32_t>(record));
    return !t->eof();
}

gui::browse::Value CatalogueSource::field(std::string_view name)
{
    core::dbf::Table* t = table();
    if (!t || t->eof())
        return {};
    const core::dbf::FieldValue value = t->get(name);
    // One overload per type a field can hold; only text needs converting, the rest pass through
    // unchanged.
    struct Visitor {
        gui::browse::Value operator()(const std::string& bytes) const { return decode(bytes); }
        gui::browse::Value operator()(double number) const { return number; }
        gui::browse::Value operator()(const core::text::Date& date) const { return date; }
        gui::browse::Value operator()(bool flag) const { return flag; }
    };
    return std::visit(Visitor{}, value);
}

void CatalogueSource::setField(std::string_view name, const gui::browse::Value& value)
{
    core::dbf::Table* t = table();
    if (!t || t->eof())
        return;
    struct Visitor {
        // An empty grid value is stored as empty text, whatever the field.
        core::dbf::FieldValue operator()(std::monostate) const { return std::string(); }
        core::dbf::FieldValue operator()(const QString& text) const
        {
            // The reverse of decode: the table stores CP1251 bytes, so the text goes through UTF-8
            // to reach them.
            return core::text::utf8ToCp1251(text.toUtf8().toStdString());
        }
        core::dbf::FieldValue operator()(double number) const { return number; }
        core::dbf::FieldValue operator()(bool flag) const { return flag; }
        core::dbf::FieldValue operator()(const core::text::Date& date) const { return date; }
    };
    t->put(name, std::visit(Visitor{}, value));
}

int CatalogueSource::order()
{
    core::dbf::Table* t = table();
    return t ? static_cast<int>(t->order()) : 0;
}

bool CatalogueSource::descending()
{
    core::dbf::Table* t = table();
    return t && t->isDescending();
}

void CatalogueSource::setOrder(int order, bool descending)
{
    core::dbf::Table* t = table();
    // Order 0 is accepted along with 1 to orderCount; anything else leaves both order and
    // direction as they were.
    if (!t || order < 0 || static_cast<std::size_t>(order) > t->orderCount())
        return;
    t->setOrder(static_cast<std::size_t>(order));
    t->setDescending(descending);
}

QString CatalogueSource::alias()
{
    core::dbf::Table* t = table();
    // Falls back to the alias given at construction, so the name is available even while the table
    // is closed.
    return QString::fromStdString(t ? t->alias() : m_alias);
}

bool CatalogueSource::lockRecord()
{
    core::dbf::Table* t = table();
    // A closed table reports false, the same as a lock that was not obtained.
    return t && t->lockRecord();
}

void CatalogueSource::unlockRecord()
{
    if (core::dbf::Table* t = table())
        t->unlockRecord();
}

void CatalogueSource::commit()
{
    if (core::dbf::Table* t = table())
        t->commit();
}

std::filesystem::path CatalogueSource::workbookFile()
{
    const long record = recordNumber();
    // The names are looked up by record number, not key position, so changing the order does not
    // affect them. Without a current record the path is empty.
    return record > 0 ? catalogue::realNames(static_cast<std::uint32_t>(record)).workbook : std::filesystem::path();
}

std::filesystem::path CatalogueSource::csvFile()
{
    const long record = recordNumber();
    return record > 0 ? catalogue::realNames(static_cast<std::uint32_t>(record)).csv : std::filesystem::path();
}

void CatalogueSource::setCsvFile(const std::filesystem::path& name)
{
    const long record = recordNumber();
    // Without a current record there is nothing to attach the name to, and the call does nothing.
    if (record > 0)
        catalogue::setRealCsvName(static_cast<std::uint32_t>(record), name);
}

}  // namespace table
