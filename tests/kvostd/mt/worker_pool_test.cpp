/*
 * Checks a pool that runs a batch of numbered jobs and returns from run() once they have finished,
 * so the tests read their counters right after the call. They cover how often each job runs and on
 * which threads, whether jobs overlap in time, how an exception thrown in a job reaches the
 * caller, and how the core count follows the calling thread's CPU affinity.
 */
#include "kvostd/mt/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelvora::kvostd::mt::worker_pool;

TEST(WorkerPool, EveryJobOfEveryBatchRunsExactlyOnce) {
    struct pool_case {
        std::size_t threads;
        std::vector<std::size_t> batches;
    };
    const pool_case cases[] = {
        {0, {3}},              // counts as one thread
        {1, {0, 5, 1}},        // everything on the caller
        {2, {1, 100, 0, 7}},   // fewer jobs than threads, and many more
        {4, {3, 64, 64, 2}},
    };
    for (const auto& c : cases) {
        worker_pool pool("test_pool", c.threads);
        EXPECT_EQ(pool.threads(), c.threads == 0 ? 1u : c.threads);
        for (const std::size_t count : c.batches) {
            std::vector<std::atomic<int>> runs(count);
            std::mutex mutex;
            std::set<std::thread::id> threads;
            pool.run(count, [&](std::size_t i) {
                ++runs[i];
                // The counters are atomic, but the set is not and needs the lock.
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i], 1) << c.threads << " threads, job " << i << " of " << count;
            // Only an upper bound holds: one quick thread may take several jobs, even the whole
            // batch.
            EXPECT_LE(threads.size(), pool.threads());
            if (pool.threads() == 1 && count > 0) {
                EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
            }
        }
    }
}

TEST(WorkerPool, JobsOfABatchRunAtTheSameTime) {
    // Each job waits until all have started: only a pool that runs them
    // side by side gets through.
    constexpr std::size_t threads = 3;
    worker_pool pool("test_pool", threads);
    std::mutex mutex;
    std::condition_variable started;
    std::size_t running = 0;
    std::atomic<std::size_t> met{0};
    pool.run(threads, [&](std::size_t) {
        std::unique_lock lock(mutex);
        ++running;
        started.notify_all();
        // Waiting releases the mutex, which lets the other jobs in. The timeout turns a serial
        // pool into a failure instead of a hang: its first two jobs would time out and only the
        // third see running == 3, leaving met at 1.
        if (started.wait_for(lock, std::chrono::seconds(10), [&] { return running == threads; })) ++met;
    });
    EXPECT_EQ(met, threads);
}

TEST(WorkerPool, AFailedJobIsReportedAfterTheBatchAndThePoolGoesOn) {
    worker_pool pool("test_pool", 3);
    std::atomic<std::size_t> done{0};
    try {
        pool.run(10, [&](std::size_t i) {
            if (i == 3) throw std::runtime_error("job 3");
            ++done;
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3");
    }
    // Ten jobs less the one that threw: those after job 3 still ran.
    EXPECT_EQ(done, 9u);

    done = 0;
    pool.run(4, [&](std::size_t) { ++done; });
    EXPECT_EQ(done, 4u);
}

TEST(WorkerPool, AvailableCoresFollowTheThreadsAffinity) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(worker_pool::available_cores(), static_cast<std::size_t>(CPU_COUNT(&original)));

    // CPU 0 may be outside the allowed set, so the first permitted one is taken.
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::size_t restricted = worker_pool::available_cores();
    // The old mask comes back before the check, so that later tests are not confined to one core.
    sched_setaffinity(0, sizeof(original), &original);
    EXPECT_EQ(restricted, 1u);
}

}  // namespace
