// SPDX-License-Identifier: MIT
// The process's worker threads: tasks waited for one by one, failures carried to their waiters, and groups
// that finish however busy the pool is.
#include "core/sheet/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace detail = core::sheet::detail;

TEST(WorkerPool, TasksRunOnceAndFailuresReachTheirWaiters)
{
    std::vector<int> runs(200, 0);
    detail::TaskGroup tasks;
    for (std::size_t i = 0; i < runs.size(); ++i)
        tasks.run([&runs, i] {
            ++runs[i];
            if (i == 7)
                throw std::runtime_error("part 7");
        });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i == 7) {
            EXPECT_THROW(tasks.wait(i), std::runtime_error);
        } else {
            tasks.wait(i);
        }
        EXPECT_EQ(runs[i], 1) << i;
    }
}

// Tasks that wait for tasks of their own, from several threads at once, more of them than the pool has
// threads: every wait runs what no thread took yet, so none waits forever.
TEST(WorkerPool, GroupsInsideTasksFromSeveralThreadsFinish)
{
    std::atomic<int> inner{0};
    auto outer = [&] {
        detail::TaskGroup tasks;
        for (int i = 0; i < 24; ++i)
            tasks.run([&] {
                detail::TaskGroup nested;
                for (int k = 0; k < 6; ++k)
                    nested.run([&] { ++inner; });
                for (std::size_t k = 0; k < 6; ++k)
                    nested.wait(k);
            });
    };  // the group's end waits for all of them
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back(outer);
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(inner.load(), 4 * 24 * 6);
}
