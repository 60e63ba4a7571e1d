#include "kvostd/mt/time_source.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelvora::kvostd::mt {

namespace {

using duration = time_source::duration;
using time_point = time_source::time_point;

// A count of nanoseconds computed in floating point, as a duration. Clamped
// to half the representable range so that a tiny or huge factor, or a far
// deadline, saturates instead of overflowing when added to a time point.
duration saturated(long double nanoseconds) {
    const long double limit = static_cast<long double>(duration::max().count() / 2);
    if (nanoseconds >= limit) return duration(duration::max().count() / 2);
    if (nanoseconds <= -limit) return duration(-(duration::max().count() / 2));
    return duration(static_cast<duration::rep>(nanoseconds));
}

// Longest real pause of an instant-source wait between two looks at the
// source's time. A waker notifies without the waiter's mutex (taking it could
// deadlock a caller that moves the time on while holding it), so a wake-up
// can slip in just before the waiter blocks; this bounds what such a miss
// costs. It is a safety net in real time, never a deadline.
constexpr std::chrono::milliseconds lost_wake_up_bound{2};

std::mutex installed_mutex;

std::shared_ptr<time_source>& installed() {
    static std::shared_ptr<time_source> source = std::make_shared<real_time_source>();
    return source;
}

}  // namespace

// ------------------------------------------------------------------ real

time_point real_time_source::now() const {
    return clock::now();
}

void real_time_source::sleep_until(time_point t) {
    std::this_thread::sleep_until(t);
}

void real_time_source::do_sleep_for(duration d) {
    std::this_thread::sleep_for(d);
}

bool real_time_source::do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                     time_point deadline, const predicate& ready) {
    return condition.wait_until(lock, deadline, ready);
}

// ---------------------------------------------------------------- scaled

namespace {

void check_factor(double factor) {
    if (!std::isfinite(factor) || !(factor > 0.0))
        throw std::invalid_argument("scaled_time_source: the factor must be a finite number greater than zero");
}

}  // namespace

scaled_time_source::scaled_time_source(double factor) {
    check_factor(factor);
    const auto origin = clock::now();
    paces_.push_back(std::make_unique<pace>(pace{factor, origin, origin}));
    line_.store(paces_.back().get());
}

void scaled_time_source::set_factor(double factor) {
    check_factor(factor);
    {
        // Under the sleepers' lock: a sleeper between reading the pace and
        // waiting would miss the notification.
        std::lock_guard lock(pace_mutex_);
        const auto real = clock::now();
        const pace& old = *line_.load();
        const auto scaled =
            old.scaled_origin + saturated(std::floor(static_cast<long double>((real - old.real_origin).count()) *
                                                     old.factor));
        paces_.push_back(std::make_unique<pace>(pace{factor, real, scaled}));
        line_.store(paces_.back().get());
    }
    pace_changed_.notify_all();
}

time_point scaled_time_source::now() const {
    const pace& p = *line_.load();
    const auto real = clock::now() - p.real_origin;
    return p.scaled_origin + saturated(std::floor(static_cast<long double>(real.count()) * p.factor));
}

time_point scaled_time_source::real_time_at(time_point t) const {
    const pace& p = *line_.load();
    const auto scaled = t - p.scaled_origin;
    return p.real_origin + saturated(std::ceil(static_cast<long double>(scaled.count()) / p.factor));
}

void scaled_time_source::sleep_until(time_point t) {
    // Looping absorbs the last nanosecond that rounding in the two
    // conversions may leave, and a change of pace.
    std::unique_lock lock(pace_mutex_);
    while (now() < t) pace_changed_.wait_until(lock, real_time_at(t));
}

void scaled_time_source::do_sleep_for(duration d) {
    sleep_until(now() + d);
}

bool scaled_time_source::do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                       time_point deadline, const predicate& ready) {
    while (now() < deadline) {
        condition.wait_until(lock, real_time_at(deadline));
        if (ready()) return true;
    }
    return ready();
}

// --------------------------------------------------------------- instant

instant_time_source::instant_time_source() : now_(clock::now()) {}

time_point instant_time_source::now() const {
    // Without the mutex: a polling loop that sleeps on this line without
    // end takes it again and again, and readers of the time would wait.
    return now_.load();
}

void instant_time_source::sleep_until(time_point t) {
    {
        std::unique_lock state(mutex_);
        move_to(state, t, true);
    }
    // A polling loop sleeps here without end: without giving up the core
    // it took the mutex again before other sleepers, woken, could run.
    std::this_thread::yield();
}

void instant_time_source::do_sleep_for(duration d) {
    {
        std::unique_lock state(mutex_);
        move_to(state, now_.load() + d, true);
    }
    std::this_thread::yield();
}

void instant_time_source::advance(duration d) {
    if (d <= duration::zero()) return;
    std::unique_lock state(mutex_);
    move_to(state, now_.load() + d, false);
}

std::vector<instant_time_source::sleep_record> instant_time_source::sleeps() const {
    std::lock_guard state(mutex_);
    return sleeps_;
}

std::size_t instant_time_source::waiting_threads() const {
    std::lock_guard state(mutex_);
    return waiters_.size();
}

void instant_time_source::move_to(std::unique_lock<std::mutex>& state_lock, time_point t, bool record) {
    const time_point from = now_.load();
    if (t <= from) return;
    if (record) {
        const auto thread = std::this_thread::get_id();
        if (recorded_[thread]++ < recorded_sleeps_per_thread) sleeps_.push_back({t - from, thread});
    }
    now_.store(t);

    std::vector<waiter*> due;
    for (waiter& w : waiters_) {
        if (w.deadline > t) continue;
        ++w.notifying;
        due.push_back(&w);
    }
    if (due.empty()) return;

    // The waiters hold their own mutexes while they register and leave; we
    // must not hold ours while they wake, nor take theirs.
    state_lock.unlock();
    for (waiter* w : due) w->condition->notify_all();
    state_lock.lock();
    for (waiter* w : due) --w->notifying;
    notified_.notify_all();
}

bool instant_time_source::do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                        time_point deadline, const predicate& ready) {
    std::list<waiter>::iterator entry;
    {
        std::lock_guard state(mutex_);
        if (now_.load() >= deadline) return false;
        entry = waiters_.insert(waiters_.end(), waiter{deadline, &condition});
    }

    // Leaves the list also when the predicate throws, but only once no waker
    // still holds the address of the caller's condition variable.
    struct registration {
        instant_time_source& source;
        std::list<waiter>::iterator entry;
        ~registration() {
            std::unique_lock state(source.mutex_);
            source.notified_.wait(state, [this] { return entry->notifying == 0; });
            source.waiters_.erase(entry);
        }
    } const leave{*this, entry};

    for (;;) {
        condition.wait_for(lock, lost_wake_up_bound);
        if (ready()) return true;
        std::lock_guard state(mutex_);
        if (now_.load() >= deadline) return false;
    }
}

// ----------------------------------------------------------- installation

std::shared_ptr<time_source> current_time_source() {
    std::lock_guard lock(installed_mutex);
    return installed();
}

scoped_time_source::scoped_time_source(std::shared_ptr<time_source> source) {
    if (!source) throw std::invalid_argument("scoped_time_source: no time source given");
    std::lock_guard lock(installed_mutex);
    previous_ = std::exchange(installed(), std::move(source));
}

scoped_time_source::~scoped_time_source() {
    std::shared_ptr<time_source> ending;
    {
        std::lock_guard lock(installed_mutex);
        ending = std::exchange(installed(), std::move(previous_));
    }
    // `ending` may be the last reference: the source goes away here, outside
    // the lock, unless a sleeping thread still holds it.
}

// ------------------------------------------------------- free functions

time_source::time_point now() {
    return current_time_source()->now();
}

void sleep_for(time_source::duration d) {
    current_time_source()->sleep_for(d);
}

void sleep_until(time_source::time_point t) {
    current_time_source()->sleep_until(t);
}

bool wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                time_source::time_point deadline, const time_source::predicate& ready) {
    return current_time_source()->wait_until(condition, lock, deadline, ready);
}

bool wait_for(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_source::duration timeout,
              const time_source::predicate& ready) {
    return current_time_source()->wait_for(condition, lock, timeout, ready);
}

}  // namespace kelvora::kvostd::mt
