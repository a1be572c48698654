// SPDX-License-Identifier: MIT
// An in-memory table for grid tests: records of named fields, orders by key function, call counters.
#pragma once

#include "gui/browse/data_source.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test {

// Serves records from memory in a chosen order. Records stay where they were added; m_rows lists
// their numbers in the current order, and m_positionOf is its inverse. Adding a record or setting
// an order just marks both lists stale, and rebuild renews them when a method next needs them. The
// current record is held by number, so it survives a change of order.
class MemorySource : public gui::browse::DataSource {
public:
    using Record = std::map<std::string, gui::browse::Value, std::less<>>;
    using Key = std::function<std::string(const Record&)>;

    void addRecord(Record record)
    {
        m_records.push_back(std::move(record));
        m_dirty = true;
    }
    // Order n (1-based) sorts by `key`; equal keys keep record order.
    void addOrder(Key key) { m_orders.push_back(std::move(key)); }
    // Numbers start at 1; zero or a number past the end makes at() throw.
    Record& record(long number) { return m_records.at(static_cast<std::size_t>(number - 1)); }

    long rowCount() override
    {
        rebuild();
        return static_cast<long>(m_rows.size());
    }
    void goTop() override
    {
        rebuild();
        m_current = m_rows.empty() ? 0 : m_rows.front();
    }
    void goBottom() override
    {
        rebuild();
        m_current = m_rows.empty() ? 0 : m_rows.back();
    }
    long skip(long rows) override
    {
        ++skips;
        rebuild();
        // Must come before the clamp, whose upper bound would be -1 for an empty table.
        if (m_rows.empty())
            return 0;
        const long from = position();
        // Stops at either end and returns the distance really moved: with 50 rows, skipping 10
        // from position 45 lands on 49 and returns 4.
        const long to = std::clamp(from + rows, 0L, rowCount() - 1);
        m_current = m_rows[static_cast<std::size_t>(to)];
        return to - from;
    }
    long keyPosition() override
    {
        rebuild();
        return m_rows.empty() ? 0 : position() + 1;
    }
    long recordNumber() override
    {
        rebuild();
        return m_current;
    }
    bool goTo(long number) override
    {
        ++gotos;
        rebuild();
        // A number out of range leaves the current record as it was.
        if (number < 1 || number > static_cast<long>(m_records.size()))
            return false;
        m_current = number;
        return true;
    }
    gui::browse::Value field(std::string_view name) override
    {
        ++reads;
        // Record 0 means no current record, which reads as an empty value.
        if (m_current == 0)
            return {};
        const Record& r = record(m_current);
        auto found = r.find(name);
        return found == r.end() ? gui::browse::Value{} : found->second;
    }
    // Does not mark the rows stale, so a record keeps its place even when its sort field changes.
    void setField(std::string_view name, const gui::browse::Value& value) override
    {
        if (m_current != 0)
            record(m_current)[std::string(name)] = value;
    }
    int order() override { return m_order; }
    bool descending() override { return m_descending; }
    void setOrder(int order, bool descending) override
    {
        m_order = order;
        m_descending = descending;
        m_dirty = true;
    }
    QString alias() override { return QStringLiteral("MEMORY"); }

    long skips = 0;
    long gotos = 0;
    long reads = 0;

private:
    // Counts from 0 and relies on the caller having run rebuild first.
    long position() const { return m_positionOf[static_cast<std::size_t>(m_current)]; }
    void rebuild()
    {
        if (!m_dirty)
            return;
        m_dirty = false;
        m_rows.clear();
        for (long i = 1; i <= static_cast<long>(m_records.size()); ++i)
            m_rows.push_back(i);
        if (m_order >= 1 && m_order <= static_cast<int>(m_orders.size())) {
            const Key& key = m_orders[static_cast<std::size_t>(m_order - 1)];
            std::stable_sort(m_rows.begin(), m_rows.end(),
                             [&](long a, long b) { return key(record(a)) < key(record(b)); });
        }
        // Reversing after the sort also reverses records with equal keys.
        if (m_descending)
            std::reverse(m_rows.begin(), m_rows.end());
        // One extra slot lets record numbers, which start at 1, index the list directly.
        m_positionOf.assign(m_records.size() + 1, 0);
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_positionOf[static_cast<std::size_t>(m_rows[i])] = static_cast<long>(i);
        // Adopts the first row only when there is no current record yet.
        if (m_current == 0 && !m_rows.empty())
            m_current = m_rows.front();
    }

    std::vector<Record> m_records;
    std::vector<Key> m_orders;
    std::vector<long> m_rows;
    std::vector<long> m_positionOf;
    bool m_dirty = true;
    long m_current = 0;
    int m_order = 0;
    bool m_descending = false;
};

}  // namespace test
