/*
 * Shares out a batch by handing indices from one counter under a mutex, which also guards the
 * batch number and the first failure. run publishes a batch, works on it beside the helpers, then
 * waits until each helper has checked out.
 */
#include "kvostd/mt/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace kelvora::kvostd::mt {

namespace {

// Linux allows 16 bytes for a thread name, terminator included; a longer one is refused, not cut.
constexpr std::size_t pool_thread_name_length = 15;

}  // namespace

worker_pool::worker_pool(const std::string& name, std::size_t threads) {
    const std::string thread_name = name.substr(0, pool_thread_name_length);
    for (std::size_t i = 1; i < threads; ++i) {
        helpers_.emplace_back([this, thread_name] {
            pthread_setname_np(pthread_self(), thread_name.c_str());
            // Zero, not the current batch_: a thread that starts only after run has raised batch_
            // to 1 must still join that batch, or run would wait for it forever.
            help(0);
        });
    }
}

worker_pool::~worker_pool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    batch_started_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

void worker_pool::run(std::size_t count, const job& work) {
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        // Counts every helper, even with 3 helpers and 1 job, so none can still be in the old
        // batch when the next replaces work_.
        busy_helpers_ = helpers_.size();
        ++batch_;
    }
    batch_started_.notify_all();
    work_off();

    std::unique_lock lock(mutex_);
    batch_done_.wait(lock, [this] { return busy_helpers_ == 0; });
    work_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void worker_pool::help(std::uint64_t seen_batch) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            batch_started_.wait(lock, [&] { return stopping_ || batch_ != seen_batch; });
            if (stopping_) return;
            seen_batch = batch_;
        }
        work_off();
        {
            std::lock_guard lock(mutex_);
            --busy_helpers_;
        }
        batch_done_.notify_one();
    }
}

void worker_pool::work_off() {
    for (;;) {
        std::size_t index = 0;
        const job* work = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= count_) return;
            index = next_++;
            work = work_;
        }
        try {
            (*work)(index);
        } catch (...) {
            // An exception leaving a helper thread would terminate the program.
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

std::size_t worker_pool::available_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
    const int count = CPU_COUNT(&cores);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

}  // namespace kelvora::kvostd::mt
