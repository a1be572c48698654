// SPDX-License-Identifier: MIT
#include "core/dbf/work_areas.h"

#include "core/util/fault.h"
#include "core/util/path_text.h"

#include <cctype>
#include <exception>

namespace core::dbf {

namespace {
// Keeps open tables in numbered slots and finds them again by alias with a linear scan that
// ignores letter case. Slot number 0 means "none" throughout: lookups return it on a miss, at()
// turns it into nullptr and close() ignores it. Opening a table also selects its slot, while
// closing a single one leaves the selection where it was, so selected() can then return nullptr.
bool sameAlias(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter for bytes above 127: a negative char passed to toupper is undefined
    // behaviour.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

// One extra element lets slot numbers 1 to 250 index the vector directly.
WorkAreas::WorkAreas() : m_slots(kSlotCount + 1) {}

WorkAreas::~WorkAreas()
{
    try {
        closeAll();
    } catch (...) {
        // Nothing can be reported from here; callers that care call closeAll() themselves.
    }
}

Table& WorkAreas::open(const std::filesystem::path& path, const OpenOptions& options, std::size_t slot)
{
    if (slot == 0)
        slot = firstFreeSlot();
    if (slot == 0 || slot > kSlotCount)
        throw core::Fault("no free work area for " + core::utf8Of(path), "dbf::WorkAreas::open");
    if (m_slots[slot])
        throw core::Fault("work area " + std::to_string(slot) + " is in use", "dbf::WorkAreas::open");
    std::unique_ptr<Table> table = Table::open(path, options);
    // The alias is checked only after opening because an empty options.alias is replaced by one
    // made from the file name. On a clash the local pointer destroys the new table, and slots and
    // selection stay unchanged.
    if (std::size_t other = slotOf(table->alias()))
        throw core::Fault("alias " + table->alias() + " is in use in work area " + std::to_string(other) + " (" +
                              core::utf8Of(path) + ")",
                          "dbf::WorkAreas::open");
    m_slots[slot] = std::move(table);
    m_selected = slot;
    return *m_slots[slot];
}

std::size_t WorkAreas::firstFreeSlot() const
{
    for (std::size_t i = 1; i <= kSlotCount; ++i)
        if (!m_slots[i])
            return i;
    return 0;
}

void WorkAreas::select(std::size_t slot)
{
    if (slot < 1 || slot > kSlotCount)
        throw core::Fault("no work area " + std::to_string(slot), "dbf::WorkAreas::select");
    m_selected = slot;
}

bool WorkAreas::select(std::string_view alias)
{
    std::size_t slot = slotOf(alias);
    if (slot == 0)
        return false;
    m_selected = slot;
    return true;
}

Table* WorkAreas::selected() const { return m_slots[m_selected].get(); }

Table* WorkAreas::find(std::string_view alias) const { return at(slotOf(alias)); }

Table& WorkAreas::table(std::string_view alias) const
{
    Table* t = find(alias);
    if (!t)
        throw core::Fault("no table is open under the alias " + std::string(alias), "dbf::WorkAreas::table");
    return *t;
}

Table* WorkAreas::at(std::size_t slot) const
{
    return slot >= 1 && slot <= kSlotCount ? m_slots[slot].get() : nullptr;
}

std::size_t WorkAreas::slotOf(std::string_view alias) const
{
    for (std::size_t i = 1; i <= kSlotCount; ++i)
        if (m_slots[i] && sameAlias(m_slots[i]->alias(), alias))
            return i;
    return 0;
}

void WorkAreas::close(std::size_t slot)
{
    if (slot < 1 || slot > kSlotCount || !m_slots[slot])
        return;
    // Moving the table out first leaves the slot empty even when close() throws.
    std::unique_ptr<Table> table = std::move(m_slots[slot]);
    table->close();
}

void WorkAreas::close(std::string_view alias) { close(slotOf(alias)); }

void WorkAreas::closeAll()
{
    std::exception_ptr first;
    for (std::size_t i = 1; i <= kSlotCount; ++i) {
        try {
            close(i);
        } catch (...) {
            // Later failures are dropped so that the loop still reaches the remaining slots.
            if (!first)
                first = std::current_exception();
        }
    }
    // Reset before the rethrow, so it happens on failure too.
    m_selected = 1;
    if (first)
        std::rethrow_exception(first);
}

WorkAreas& workAreas()
{
    // Constructed on the first call; its destructor closes remaining tables at normal program
    // exit.
    static WorkAreas instance;
    return instance;
}

}  // namespace core::dbf
