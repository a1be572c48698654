// SPDX-License-Identifier: MIT
// Work areas: numbered slots that each hold one open table under an alias, and the selected slot.
#pragma once

#include "core/dbf/table.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace core::dbf {

class WorkAreas {
public:
    static constexpr std::size_t kSlotCount = 250;

    WorkAreas();
    ~WorkAreas();
    WorkAreas(const WorkAreas&) = delete;
    WorkAreas& operator=(const WorkAreas&) = delete;

    // Opens `path` in slot `slot` (0: the first free slot) and selects that slot. Returns the table, which
    // stays owned by the work area until closed. Fault when the slot is taken, the alias is in use in another
    // slot, or the table cannot be opened.
    Table& open(const std::filesystem::path& path, const OpenOptions& options = {}, std::size_t slot = 0);

    // The lowest slot number without a table (1-based); 0 when all are taken.
    std::size_t firstFreeSlot() const;

    // Selects slot `slot` (1 to kSlotCount), empty or not.
    void select(std::size_t slot);
    // Selects the slot of `alias` (letter case ignored); false (nothing changes) when no table has it.
    bool select(std::string_view alias);
    std::size_t selectedSlot() const { return m_selected; }
    // The table in the selected slot, nullptr when the slot is empty.
    Table* selected() const;

    // The table open under `alias`, nullptr when none.
    Table* find(std::string_view alias) const;
    // The table open under `alias`; Fault when none.
    Table& table(std::string_view alias) const;
    // The table in slot `slot`, nullptr when empty.
    Table* at(std::size_t slot) const;
    // The slot of `alias`, 0 when none.
    std::size_t slotOf(std::string_view alias) const;

    // Writes and closes the table of `slot` / of `alias`; nothing when there is none.
    void close(std::size_t slot);
    void close(std::string_view alias);
    // Closes every table. All slots are emptied even when writing one fails; the first failure is rethrown
    // afterwards (a Fault). The selected slot becomes 1.
    void closeAll();

private:
    std::vector<std::unique_ptr<Table>> m_slots;  // index 0 unused
    std::size_t m_selected = 1;
};

// The process's work areas (the program keeps its tables here: the catalogue as "DBMAIN").
WorkAreas& workAreas();

}  // namespace core::dbf
