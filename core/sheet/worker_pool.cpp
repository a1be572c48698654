// SPDX-License-Identifier: MIT
#include "core/sheet/worker_pool.h"
#include "core/util/os.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace core::sheet::detail {

namespace {

// What a part's thread allocates at most, near enough: its text and its batch of cells.
constexpr std::size_t kPartMemory = std::size_t{3} << 20;

// Every mapping made, grown or unmapped takes the address space's lock, which the other threads' page
// faults wait for: with the parts' buffers each mapped on its own and the threads' heaps grown a page at a
// time, the parts spent more time waiting than reading. Buffers of a few megabytes come from the heaps, the
// main heap grows in large steps, and each worker's heap is grown once, before any part.
void tuneAllocator()
{
#ifdef __GLIBC__
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPartMemory + (std::size_t{1} << 20)));
    (void)mallopt(M_TOP_PAD, static_cast<int>(kPartMemory));
#endif
}

void growThisThreadsHeap()
{
#ifdef __GLIBC__
    // Touched, so that the pair is not optimised away; the pages stay unused until a part writes them.
    if (auto* volatile room = static_cast<char*>(std::malloc(kPartMemory))) {
        room[0] = 0;
        std::free(room);
    }
#endif
}

}  // namespace

WorkerPool& WorkerPool::shared()
{
    static WorkerPool* const pool = new WorkerPool(std::clamp(std::thread::hardware_concurrency(), 1u, 16u) - 1u);
    return *pool;
}

void WorkerPool::warmUp()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started || m_count == 0)
            return;
        m_started = true;
    }
    tuneAllocator();
    // The first thread starts the others, so the caller goes on reading at once.
    const int creator = os::currentProcessor();
    try {
        std::thread([this, creator] {
            os::keepThisThreadOff(creator);
            start(creator);
            work();
        }).detach();
    } catch (const std::system_error&) {
        // No thread at all: the groups run their tasks on the waiting threads.
    }
}

void WorkerPool::start(int creator)
{
    try {
        for (unsigned i = 1; i < m_count; ++i)
            std::thread([this, creator] {
                os::keepThisThreadOff(creator);
                work();
            }).detach();
    } catch (const std::system_error&) {
        // Fewer threads: the tasks wait a little longer, or run on their waiters.
    }
}

void WorkerPool::work()
{
    growThisThreadsHeap();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_queue.empty(); });
        const std::shared_ptr<Task> task = std::move(m_queue.front());
        m_queue.pop_front();
        if (task->state != Task::State::Queued)
            continue;  // its waiter runs it
        task->state = Task::State::Running;
        lock.unlock();
        execute(*task);
        lock.lock();
        task->state = Task::State::Done;
        m_finished.notify_all();
    }
}

void WorkerPool::execute(Task& task)
{
    try {
        task.work();
    } catch (...) {
        task.failure = std::current_exception();
    }
    task.work = nullptr;  // what it captured goes now, on the thread that ran it
}

void WorkerPool::submit(std::shared_ptr<Task> task)
{
    warmUp();
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::await(Task& task)
{
    std::unique_lock lock(m_mutex);
    if (task.state == Task::State::Queued) {
        task.state = Task::State::Running;
        lock.unlock();
        execute(task);
        lock.lock();
        task.state = Task::State::Done;
        return;
    }
    m_finished.wait(lock, [&] { return task.state == Task::State::Done; });
}

TaskGroup::~TaskGroup()
{
    for (const std::shared_ptr<WorkerPool::Task>& task : m_tasks)
        m_pool.await(*task);
}

std::size_t TaskGroup::run(std::function<void()> work)
{
    auto task = std::make_shared<WorkerPool::Task>();
    task->work = std::move(work);
    m_tasks.push_back(task);
    m_pool.submit(std::move(task));
    return m_tasks.size() - 1;
}

void TaskGroup::wait(std::size_t task)
{
    WorkerPool::Task& t = *m_tasks.at(task);
    m_pool.await(t);
    if (t.failure)
        std::rethrow_exception(std::exchange(t.failure, nullptr));
}

}  // namespace core::sheet::detail
