// SPDX-License-Identifier: MIT
// Threads for the parts of large documents, kept for the life of the process: started ahead of the first
// document that needs them, while its file is still being read, and reused by the next ones. Starting them
// when the parts were ready cost more than a part takes: each new thread's stack and heap are made under
// the address space's lock while the parts already running fault in their memory under it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace core::sheet::detail {

class WorkerPool {
public:
    // The process's pool: a thread for each processor but the caller's (which reads a part itself), 15 at
    // most; never destroyed (its threads may still wait for work when the process ends).
    static WorkerPool& shared();

    // Starts the threads when not started yet, from a thread of their own: returns at once.
    void warmUp();
    // The threads it keeps besides the caller's.
    unsigned threads() const { return m_count; }

private:
    friend class TaskGroup;
    struct Task {
        std::function<void()> work;
        enum class State { Queued, Running, Done } state = State::Queued;
        std::exception_ptr failure;
    };

    explicit WorkerPool(unsigned count) : m_count(count) {}
    void start(int creator);
    void work();
    void submit(std::shared_ptr<Task> task);
    // Runs `task` here if no thread took it yet, else waits for it.
    void await(Task& task);
    static void execute(Task& task);

    const unsigned m_count;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Task>> m_queue;
    bool m_started = false;
};

// Tasks run on a pool and waited for one by one: a task that no thread has taken when it is waited for runs
// on the waiting thread, so a group finishes however busy the pool is, or with no threads at all. An
// exception a task throws comes out of its wait.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool = WorkerPool::shared()) : m_pool(pool) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // The task's number for wait(): 0, 1, ... in the order they were given.
    std::size_t run(std::function<void()> work);
    void wait(std::size_t task);

private:
    WorkerPool& m_pool;
    std::vector<std::shared_ptr<WorkerPool::Task>> m_tasks;
};

}  // namespace core::sheet::detail
