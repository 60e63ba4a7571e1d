#pragma once

// The process-wide time line of the program's own waits: poll periods,
// settle times, retry pauses and timeouts, and the motion of the simulated
// instrument.
//
// Every such wait asks the installed time source instead of the steady clock
// or std::this_thread. Production runs on real time; tests install a scaled
// source (everything, the program's waits and the simulated physics alike,
// runs k times faster) or an instant one (a sleep returns at once and counts
// as elapsed). The durations stay in the code as they are; only the time line
// under them changes. File times, log time stamps and dates are not time
// spans and stay on the system clock.
//
// A deadline is always taken from the same source that waits for it: a time
// point of the steady clock means nothing on a scaled or instant time line.
//
// Installing a source is thread-safe. A thread inside a sleep or a timed wait
// holds its own reference to the source it started with and finishes there,
// even when another source is installed meanwhile.
//
// A sleep or wait of zero or less does not block (the poller's rule for a
// period of zero or less).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::mt {

class time_source : util::non_copyable {
public:
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;
    // Nanoseconds: dividing a 20 ms poll by a large factor must not round it
    // down to nothing and turn the poll into a busy loop.
    using duration = clock::duration;
    using predicate = std::function<bool()>;

    virtual ~time_source() = default;

    // The present on this source's own time line.
    virtual time_point now() const = 0;

    void sleep_for(duration d) {
        if (d > duration::zero()) do_sleep_for(d);
    }

    // Returns at once when the time point is not in the future.
    virtual void sleep_until(time_point t) = 0;

    // Waits on the condition, with lock (which the caller holds) released
    // meanwhile, until the predicate holds or this source's time reaches the
    // deadline; returns the predicate's last value. The predicate is checked
    // first, under the lock, so a wait whose condition already holds does not
    // block at all.
    bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                    const predicate& ready) {
        if (ready()) return true;
        return do_wait_until(condition, lock, deadline, ready);
    }

    bool wait_for(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, duration timeout,
                  const predicate& ready) {
        return wait_until(condition, lock, now() + timeout, ready);
    }

protected:
    time_source() = default;

private:
    virtual void do_sleep_for(duration d) = 0;  // d > 0
    // Called with the predicate false.
    virtual bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                               time_point deadline, const predicate& ready) = 0;
};

// The steady clock itself; the program's source unless a test replaces it.
class real_time_source final : public time_source {
public:
    time_point now() const override;
    void sleep_until(time_point t) override;

private:
    void do_sleep_for(duration d) override;
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override;
};

// Time that runs `factor` times as fast as the steady clock: a sleep of d
// lasts d / factor of real time. The time line starts at the steady clock's
// present when the source is made.
class scaled_time_source final : public time_source {
public:
    // Throws std::invalid_argument unless the factor is a finite number
    // greater than zero.
    explicit scaled_time_source(double factor);

    double factor() const { return line_.load()->factor; }
    // From now on the line runs at the new pace; it does not jump. Sleeps on
    // this source follow at once; a wait on a caller's condition follows at
    // its next wake. Throws as the constructor does.
    void set_factor(double factor);

    time_point now() const override;
    void sleep_until(time_point t) override;

private:
    // One pace of the line, from a point both lines share. Never changed
    // once published, so readers need no lock.
    struct pace {
        double factor;
        time_point real_origin;
        time_point scaled_origin;
    };

    void do_sleep_for(duration d) override;
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override;

    // The real instant at which this time line reaches t, rounded up so
    // that a sleep never ends early on the scaled line.
    time_point real_time_at(time_point t) const;

    std::mutex pace_mutex_;                     // guards paces_; sleepers wait on it
    std::condition_variable pace_changed_;      // wakes sleepers to the new pace
    std::vector<std::unique_ptr<pace>> paces_;  // every pace ever used, kept for readers
    std::atomic<const pace*> line_;
};

// Time that moves only when someone sleeps on it or calls advance. Every
// sleep returns at once after moving the time on by its length (sleeps of
// concurrent threads add up) and is recorded with its thread, so that a test
// can check what the code under test waited for: each thread's first
// `recorded_sleeps_per_thread` sleeps. A polling loop on this time line
// sleeps as fast as it runs; a record without a bound grew by gigabytes in a
// long test and stalled every caller while it was copied. Moving the time on
// wakes the timed waits whose deadline it reaches. The time line starts at
// the steady clock's present when the source is made.
class instant_time_source final : public time_source {
public:
    struct sleep_record {
        duration length;
        std::thread::id thread;

        bool operator==(const sleep_record&) const = default;
    };

    static constexpr std::size_t recorded_sleeps_per_thread = 20000;

    instant_time_source();

    time_point now() const override;
    void sleep_until(time_point t) override;

    // Moves the time on without recording a sleep; d <= 0 changes nothing.
    void advance(duration d);

    std::vector<sleep_record> sleeps() const;

    // Threads inside a timed wait on this source right now; lets a test make
    // sure a wait has begun before it moves the time on.
    std::size_t waiting_threads() const;

private:
    // One thread inside a timed wait. Entries live in a list, so their
    // addresses stay valid while others come and go.
    struct waiter {
        time_point deadline;
        std::condition_variable* condition;
        int notifying = 0;  // wakers that are still touching `condition`
    };

    void do_sleep_for(duration d) override;
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override;

    // Moves the time to t (if later) and wakes the waits it makes due.
    void move_to(std::unique_lock<std::mutex>& state_lock, time_point t, bool record);

    mutable std::mutex mutex_;
    std::condition_variable notified_;  // a waker has let go of a condition
    std::atomic<time_point> now_;  // written under mutex_, read without it
    std::vector<sleep_record> sleeps_;
    std::unordered_map<std::thread::id, std::size_t> recorded_;  // per thread
    std::list<waiter> waiters_;
};

// The installed source; never null.
std::shared_ptr<time_source> current_time_source();

// Installs a source for as long as it lives and then puts the previous one
// back. Scopes nest; they end in the reverse order of their start.
class scoped_time_source : util::non_copyable {
public:
    // Throws std::invalid_argument for a null source.
    explicit scoped_time_source(std::shared_ptr<time_source> source);
    ~scoped_time_source();

private:
    std::shared_ptr<time_source> previous_;
};

// The same operations on the installed source.
time_source::time_point now();
void sleep_for(time_source::duration d);
void sleep_until(time_source::time_point t);
bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                time_source::time_point deadline, const time_source::predicate& ready);
bool wait_for(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_source::duration timeout,
              const time_source::predicate& ready);

}  // namespace kelvora::kvostd::mt
