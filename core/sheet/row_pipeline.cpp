// SPDX-License-Identifier: MIT
// Handing rows to a visitor on another thread.
#include "core/sheet/row_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace core::sheet {

namespace {

constexpr std::size_t kBatchCells = 16384;
constexpr std::size_t kQueuedBatches = 4;  // bounds the memory the pipeline holds

// One step for the worker: a batch of rows, or one of the calls around them.
struct Item {
    enum class Kind { Begin, Rows, Merges, Formulas, End } kind = Kind::Rows;
    std::optional<SheetExtent> extent;
    std::uint64_t formulas = 0;
    std::unique_ptr<RowBatch> batch;
    std::vector<CellRange> merges;
};

}  // namespace

struct RowPipeline::State {
    RowVisitor& inner;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::vector<std::unique_ptr<RowBatch>> spare;
    std::unique_ptr<RowBatch> filling;  // rows that came one by one through row()
    std::size_t queuedBatches = 0;
    bool busy = false;  // the worker is replaying an item
    bool stop = false;
    Status failure;     // the first failure of `inner`
    std::thread worker;

    explicit State(RowVisitor& visitor) : inner(visitor)
    {
        filling = std::make_unique<RowBatch>();
        worker = std::thread([this] { run(); });
    }
    ~State()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        worker.join();
    }

    void run()
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || !queue.empty(); });
                if (queue.empty())
                    return;
                item = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            Status s;
            bool failed;
            {
                std::lock_guard lock(mutex);
                failed = !failure.isOk();  // after a failure the rest is dropped
            }
            if (!failed) {
                switch (item.kind) {
                case Item::Kind::Begin: s = inner.beginSheet(item.extent); break;
                case Item::Kind::Rows: s = inner.rows(*item.batch); break;
                case Item::Kind::Merges: s = inner.merges(item.merges); break;
                case Item::Kind::Formulas: inner.formulasWithoutValue(item.formulas); break;
                case Item::Kind::End: s = inner.endSheet(); break;
                }
            }
            std::lock_guard lock(mutex);
            if (!s && failure)
                failure = std::move(s);
            if (item.batch) {
                item.batch->clear();
                spare.push_back(std::move(item.batch));
                --queuedBatches;
            }
            busy = false;
            changed.notify_all();
        }
    }

    std::unique_ptr<RowBatch> takeSpare()  // requires: the mutex is held
    {
        if (spare.empty())
            return std::make_unique<RowBatch>();
        auto batch = std::move(spare.back());
        spare.pop_back();
        return batch;
    }

    // Queues an item, waiting while too many batches are queued. Returns the sticky failure.
    Status push(Item item)
    {
        std::unique_lock lock(mutex);
        if (item.batch) {
            changed.wait(lock, [&] { return queuedBatches < kQueuedBatches; });
            ++queuedBatches;
        }
        queue.push_back(std::move(item));
        changed.notify_all();
        return failure;
    }

    // Queues the rows that came one by one.
    Status sealFilling()
    {
        if (filling->rows.empty())
            return Status::ok();
        Item item;
        item.batch = std::move(filling);
        {
            std::lock_guard lock(mutex);
            filling = takeSpare();
        }
        return push(std::move(item));
    }

    Status drain()
    {
        if (Status s = sealFilling(); !s)
            return s;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return queue.empty() && !busy; });
        return failure;
    }
};

RowPipeline::RowPipeline(RowVisitor& inner) : m_state(std::make_unique<State>(inner)) {}

RowPipeline::~RowPipeline() = default;

Status RowPipeline::beginSheet(const std::optional<SheetExtent>& extent)
{
    if (Status s = m_state->sealFilling(); !s)
        return s;
    Item item;
    item.kind = Item::Kind::Begin;
    item.extent = extent;
    return m_state->push(std::move(item));
}

Status RowPipeline::row(std::uint32_t index, std::span<const CellView> cells)
{
    // Rows one by one are copied; texts that outlive the call are not.
    RowBatch& batch = *m_state->filling;
    for (const CellView& cell : cells) {
        batch.cells.push_back(cell);
        if (!cell.persistent && !cell.text.empty())
            batch.cells.back().text = batch.texts.store(cell.text);
    }
    batch.rows.push_back(index);
    batch.ends.push_back(batch.cells.size());
    if (batch.cells.size() >= kBatchCells)
        return m_state->sealFilling();
    return Status::ok();
}

Status RowPipeline::rows(RowBatch& batch)
{
    // A whole batch changes hands without a copy: the caller gets empty storage back.
    if (Status s = m_state->sealFilling(); !s)
        return s;
    Item item;
    item.batch = std::make_unique<RowBatch>();
    {
        std::lock_guard lock(m_state->mutex);
        item.batch = m_state->takeSpare();
    }
    std::swap(*item.batch, batch);
    return m_state->push(std::move(item));
}

Status RowPipeline::merges(std::span<const CellRange> ranges)
{
    if (Status s = m_state->sealFilling(); !s)
        return s;
    Item item;
    item.kind = Item::Kind::Merges;
    item.merges.assign(ranges.begin(), ranges.end());
    return m_state->push(std::move(item));
}

void RowPipeline::formulasWithoutValue(std::uint64_t count)
{
    // In its place among the rows, so that a restart between them forgets it too. A failure to queue the
    // rows before it shows at the next call.
    if (!m_state->sealFilling())
        return;
    Item item;
    item.kind = Item::Kind::Formulas;
    item.formulas = count;
    (void)m_state->push(std::move(item));
}

Status RowPipeline::endSheet()
{
    if (Status s = m_state->sealFilling(); !s)
        return s;
    Item item;
    item.kind = Item::Kind::End;
    if (Status s = m_state->push(std::move(item)); !s)
        return s;
    return m_state->drain();
}

bool RowPipeline::restart()
{
    if (!m_state->drain())
        return false;
    return m_state->inner.restart();
}

}  // namespace core::sheet
