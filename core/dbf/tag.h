// SPDX-License-Identifier: MIT
// In-memory form of an index tag: keys by record, records in key order, and positions by record.
#pragma once

#include "core/dbf/key_expression.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace core::dbf::detail {

inline constexpr std::uint32_t kNotInOrder = std::numeric_limits<std::uint32_t>::max();

// Counts of visible (not hidden) entries over positions 0..n-1 as a Fenwick tree: prefix counts and the
// position of the k-th visible entry in O(log n). Rebuilt lazily after the deletion flags or the order change.
class VisibleCounts {
public:
    bool isValid() const { return m_valid; }
    void invalidate() { m_valid = false; }
    void build(std::size_t size, const std::function<bool(std::size_t position)>& visibleAt);
    std::uint32_t total() const { return m_total; }
    // Visible entries at positions [0, position).
    std::uint32_t before(std::size_t position) const;
    // The position of the `rank`-th visible entry (1-based). Requires: 1 <= rank <= total().
    std::size_t find(std::uint32_t rank) const;

private:
    std::vector<std::uint32_t> m_tree;  // 1-based
    std::uint32_t m_total = 0;
    bool m_valid = false;
};

struct Tag {
    std::string name;
    std::string expression;
    std::optional<KeyExpression> key;  // nullopt: an expression we cannot evaluate; the keys come from the file
    std::size_t keyLength = 0;
    bool binary = false;
    std::string keys;                  // keyLength bytes per record, by record number - 1
    std::vector<std::uint32_t> order;  // record numbers in key order (key bytes, then record number)
    std::vector<std::uint32_t> position;  // by record number - 1: index in `order`, kNotInOrder when absent
    bool descending = false;
    VisibleCounts visible;

    const char* keyOf(std::uint32_t recordNumber) const { return keys.data() + (recordNumber - 1) * keyLength; }
};

}  // namespace core::dbf::detail
