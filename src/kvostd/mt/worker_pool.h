#pragma once

// A fixed set of threads that share out one batch of numbered jobs at a
// time: run(count, job) calls job(i) once for every i in [0, count), on the
// pool's threads and on the calling thread, and returns when all calls have
// returned. Which thread runs which job, and in which order, is not fixed;
// a caller that needs an order collects results by index.
//
// A pool of one thread starts none and runs every job on the caller. The
// threads wait idle between batches and are joined when the pool is
// destroyed. run is called by one thread at a time (the pool's owner). The
// first exception a job throws is rethrown by run once the batch is over;
// the jobs not yet started then still run.
//
// The threads inherit the creating thread's cores; `available_cores` counts
// the cores the calling thread may run on, which is what a pool created
// there can use. Its threads are named by the first 15 characters of the
// name.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::mt {

class worker_pool : util::non_copyable {
public:
    using job = std::function<void(std::size_t)>;

    // `threads` counts the calling thread; 0 counts as 1.
    worker_pool(const std::string& name, std::size_t threads);
    ~worker_pool();

    void run(std::size_t count, const job& work);

    std::size_t threads() const { return helpers_.size() + 1; }

    // At least 1.
    static std::size_t available_cores();

private:
    void help(std::uint64_t seen_batch);
    // Takes jobs of the current batch until none is left.
    void work_off();

    std::mutex mutex_;
    std::condition_variable batch_started_;
    std::condition_variable batch_done_;
    bool stopping_ = false;
    std::uint64_t batch_ = 0;
    const job* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t busy_helpers_ = 0;
    std::exception_ptr failure_;
    std::vector<std::thread> helpers_;
};

}  // namespace kelvora::kvostd::mt
