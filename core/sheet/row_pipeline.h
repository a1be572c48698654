// SPDX-License-Identifier: MIT
// A visitor that hands rows on to another visitor running on a thread of its own, so that reading a sheet
// and formatting its rows overlap. Rows are copied into batches; texts that outlive the call (shared
// strings, CellView::persistent) are not copied.
#pragma once

#include "core/sheet/row_visitor.h"

#include <memory>

namespace core::sheet {

class RowPipeline final : public RowVisitor {
public:
    // `inner` is called on the pipeline's thread only, in the order the calls came. Requires: `inner`
    // outlives the pipeline.
    explicit RowPipeline(RowVisitor& inner);
    ~RowPipeline() override;
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    Status beginSheet(const std::optional<SheetExtent>& extent) override;
    // A failure of `inner` shows at a later call (the one after it happened, at the latest endSheet).
    Status row(std::uint32_t index, std::span<const CellView> cells) override;
    Status rows(RowBatch& batch) override;
    Status merges(std::span<const CellRange> ranges) override;
    void formulasWithoutValue(std::uint64_t count) override;
    // Waits until `inner` has seen every row.
    Status endSheet() override;
    bool restart() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace core::sheet
