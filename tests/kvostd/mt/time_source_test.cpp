#include "kvostd/mt/time_source.h"
#include "support/eventually.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::kvostd::mt {

// Readable failure messages for recorded sleeps.
void PrintTo(const instant_time_source::sleep_record& r, std::ostream* out) {
    *out << "{" << r.length.count() << " ns, thread " << r.thread << "}";
}

}  // namespace kelvora::kvostd::mt

namespace mt = kelvora::kvostd::mt;

namespace {

using namespace std::chrono_literals;
using ozu_test::eventually;
using real_clock = std::chrono::steady_clock;
using time_point = mt::time_source::time_point;

struct source_case {
    std::string name;
    std::function<std::shared_ptr<mt::time_source>()> make;
    // A timeout, on the source's time line, that a working notification
    // never lets run out.
    mt::time_source::duration long_wait;
};

const std::vector<source_case>& every_source() {
    static const std::vector<source_case> cases{
        {"real", [] { return std::make_shared<mt::real_time_source>(); }, 30s},
        {"scaled x1000", [] { return std::make_shared<mt::scaled_time_source>(1000.0); }, 10000s},
        {"instant", [] { return std::make_shared<mt::instant_time_source>(); }, 1h},
    };
    return cases;
}

// One thread in a timed wait for a flag.
class timed_waiter {
public:
    ~timed_waiter() {
        if (thread_.joinable()) thread_.join();
    }

    void start(mt::time_source& source, time_point deadline) {
        thread_ = std::thread([this, &source, deadline] {
            std::unique_lock lock(mutex_);
            const bool ready = source.wait_until(condition_, lock, deadline, [this] {
                ++checks_;
                return flag_;
            });
            returned_at_ = source.now();
            result_ = ready ? 1 : 0;
        });
    }

    // Returns once the waiter has found its predicate false and let go of
    // the mutex, that is, once it blocks in the wait.
    void wait_until_blocked() {
        ASSERT_TRUE(eventually([this] { return checks_ > 0; })) << "the waiter never looked at its predicate";
        std::lock_guard lock(mutex_);
    }

    void set_flag() {
        {
            std::lock_guard lock(mutex_);
            flag_ = true;
        }
        condition_.notify_all();
    }

    void set_flag_unnotified() {
        std::lock_guard lock(mutex_);
        flag_ = true;
    }

    int result() const { return result_; }

    // The wait's result: 1 ready, 0 timed out.
    int join() {
        thread_.join();
        return result_;
    }

    time_point returned_at() const { return returned_at_; }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool flag_ = false;
    std::atomic<int> checks_{0};
    std::atomic<int> result_{-1};
    time_point returned_at_{};
    std::thread thread_;
};

TEST(time_source, timed_wait_ends_on_its_predicate_or_on_the_sources_deadline) {
    for (const source_case& c : every_source()) {
        SCOPED_TRACE(c.name);

        {  // Notified with the predicate holding: true, long before the deadline.
            const auto source = c.make();
            const time_point deadline = source->now() + c.long_wait;
            timed_waiter waiter;
            waiter.start(*source, deadline);
            waiter.wait_until_blocked();
            waiter.set_flag();
            EXPECT_EQ(waiter.join(), 1);
            EXPECT_LT(waiter.returned_at(), deadline);
        }
        {  // The deadline passes first: false, and not before the source's
           // time reached it. Another thread's sleep is what moves an
           // instant source on; the others get there by themselves.
            const auto source = c.make();
            const time_point deadline = source->now() + 30ms;
            timed_waiter waiter;
            const auto started = real_clock::now();
            waiter.start(*source, deadline);
            source->sleep_for(60ms);
            EXPECT_EQ(waiter.join(), 0);
            EXPECT_GE(waiter.returned_at(), deadline);
            EXPECT_LT(real_clock::now() - started, 10s);
        }
        {  // The predicate already holds: true at once, even past the deadline.
            const auto source = c.make();
            timed_waiter waiter;
            waiter.set_flag_unnotified();
            waiter.start(*source, source->now() - 1s);
            EXPECT_EQ(waiter.join(), 1);
        }
    }
}

TEST(time_source, durations_of_zero_or_less_do_not_sleep) {
    // A source slowed down a thousandfold turns any real sleep of a
    // millisecond or more into seconds.
    std::vector<source_case> sources = every_source();
    sources.push_back({"scaled x0.001", [] { return std::make_shared<mt::scaled_time_source>(0.001); }, 0s});

    for (const source_case& c : sources) {
        for (const auto d : {mt::time_source::duration(0ms), mt::time_source::duration(-5ms)}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(d.count()) + " ns");
            const auto source = c.make();
            const mt::scoped_time_source scope(source);
            auto* instant = dynamic_cast<mt::instant_time_source*>(source.get());
            const time_point instant_before = instant ? instant->now() : time_point{};

            const auto started = real_clock::now();
            mt::sleep_for(d);
            mt::sleep_until(mt::now() + d);
            std::mutex mutex;
            std::condition_variable condition;
            std::unique_lock lock(mutex);
            EXPECT_FALSE(mt::wait_for(condition, lock, d, [] { return false; }));
            EXPECT_LT(real_clock::now() - started, 1s);

            if (instant) {
                EXPECT_EQ(instant->now(), instant_before) << "the time moved";
                EXPECT_TRUE(instant->sleeps().empty());
                instant->advance(d);
                EXPECT_EQ(instant->now(), instant_before) << "advance moved the time";
            }
        }
    }
}

TEST(scaled_time_source, accepts_only_a_finite_factor_above_zero) {
    for (const double factor : {0.0, -0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(factor);
        EXPECT_THROW(mt::scaled_time_source{factor}, std::invalid_argument);
    }
    for (const double factor : {1e-3, 1.0, 1e6}) EXPECT_EQ(mt::scaled_time_source(factor).factor(), factor);
}

TEST(scaled_time_source, a_new_pace_keeps_the_line_whole_and_a_sleeper_follows_it_at_once) {
    mt::scaled_time_source source(1.0);
    EXPECT_THROW(source.set_factor(0.0), std::invalid_argument);
    EXPECT_EQ(source.factor(), 1.0);

    // A sleep of a thousand seconds at the first pace; the new pace ends it
    // within a millisecond of real time, or the thread would outlive the test.
    const time_point asleep_at = source.now();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        source.sleep_for(1000s);
        woke = true;
    });
    std::this_thread::sleep_for(20ms);
    const time_point before = source.now();
    source.set_factor(1e6);
    EXPECT_EQ(source.factor(), 1e6);
    EXPECT_GE(source.now(), before) << "the line went back";
    EXPECT_TRUE(ozu_test::eventually([&] { return woke.load(); }, 60s));
    if (!woke) source.set_factor(1e12);
    sleeper.join();
    EXPECT_GE(source.now() - asleep_at, 1000s);

    // Back to a slow pace: the line goes on from where it is.
    const time_point fast = source.now();
    source.set_factor(1.0);
    EXPECT_GE(source.now(), fast);
}

TEST(scaled_time_source, a_sleep_lasts_its_length_on_the_scaled_line_and_length_over_factor_in_real_time) {
    struct sleep_case {
        double factor;
        mt::time_source::duration length;
        int repeats;
        // An upper bound of the real time the repeats take, far below their
        // unscaled length.
        std::chrono::milliseconds real_limit;
    };
    const sleep_case cases[] = {
        {1000.0, 2s, 1, 500ms},
        // 20 us each: rounding the real span to whole milliseconds would
        // make these sleeps vanish and the loop spin.
        {1000.0, 20ms, 50, 500ms},
        {0.5, 10ms, 1, 5s},
    };
    for (const sleep_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + " x " + std::to_string(c.length.count()) + " ns");
        mt::scaled_time_source source(c.factor);
        const auto real_start = real_clock::now();
        for (int i = 0; i < c.repeats; ++i) {
            const time_point before = source.now();
            source.sleep_for(c.length);
            ASSERT_GE(source.now() - before, c.length) << "sleep " << i;
        }
        const auto real = real_clock::now() - real_start;
        const std::chrono::duration<double, std::nano> scaled_length((c.length * c.repeats).count() / c.factor);
        EXPECT_GE(real, scaled_length);
        EXPECT_LT(real, c.real_limit);
    }
}

TEST(scaled_time_source, concurrent_sleepers_share_one_fast_time_line) {
    mt::scaled_time_source source(1000.0);
    const time_point start = source.now();
    const auto real_start = real_clock::now();

    std::vector<std::thread> threads;
    std::atomic<int> short_sleeps{0};
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                const time_point before = source.now();
                source.sleep_for(250ms);
                if (source.now() - before < 250ms) ++short_sleeps;
            }
        });
    }
    for (std::thread& t : threads) t.join();

    // Twenty sleeps of 250 ms: 5 s on the scaled line, about 5 ms of real time.
    EXPECT_EQ(short_sleeps, 0);
    EXPECT_GE(source.now() - start, 5s);
    const auto real = real_clock::now() - real_start;
    EXPECT_GE(real, 5ms);
    EXPECT_LT(real, 1s);
}

TEST(instant_time_source, sleeps_return_at_once_move_the_time_and_are_recorded_per_thread) {
    mt::instant_time_source source;
    const time_point start = source.now();
    const auto real_start = real_clock::now();

    for (int i = 0; i < 10; ++i) source.sleep_for(1s);
    EXPECT_EQ(source.now() - start, 10s);

    std::thread::id other;
    std::thread([&] {
        other = std::this_thread::get_id();
        source.sleep_until(source.now() + 500ms);
        source.sleep_until(source.now() - 1s);  // the past: no sleep
    }).join();
    source.advance(2s);  // moves the time, but is no sleep

    EXPECT_EQ(source.now() - start, 12500ms);
    EXPECT_LT(real_clock::now() - real_start, 1s);

    std::vector<mt::instant_time_source::sleep_record> expected(10, {1s, std::this_thread::get_id()});
    expected.push_back({500ms, other});
    EXPECT_EQ(source.sleeps(), expected);

    // A polling thread fills only its own share of the record; the time
    // still moves by every sleep, and other threads are still recorded.
    const std::size_t share = mt::instant_time_source::recorded_sleeps_per_thread;
    for (std::size_t i = 0; i < share; ++i) source.sleep_for(1ms);
    std::thread::id late;
    std::thread([&] {
        late = std::this_thread::get_id();
        source.sleep_for(3s);
    }).join();
    EXPECT_EQ(source.now() - start, 12500ms + share * 1ms + 3s);
    const auto sleeps = source.sleeps();
    ASSERT_EQ(sleeps.size(), expected.size() + (share - 10) + 1);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(),
                         mt::instant_time_source::sleep_record{1ms, std::this_thread::get_id()}),
              static_cast<std::ptrdiff_t>(share - 10));
    EXPECT_EQ(sleeps.back(), (mt::instant_time_source::sleep_record{3s, late}));
}

TEST(instant_time_source, moving_the_time_on_wakes_exactly_the_waits_it_makes_due) {
    mt::instant_time_source source;
    const time_point start = source.now();
    timed_waiter due;
    timed_waiter later;
    due.start(source, start + 2s);
    later.start(source, start + 5s);
    ASSERT_TRUE(eventually([&] { return source.waiting_threads() == 2; }));

    source.advance(3s);
    EXPECT_EQ(due.join(), 0);
    EXPECT_EQ(due.returned_at(), start + 3s);
    EXPECT_EQ(source.waiting_threads(), 1u);
    EXPECT_EQ(later.result(), -1) << "the later wait ended early";

    later.set_flag();
    EXPECT_EQ(later.join(), 1);
    EXPECT_EQ(source.waiting_threads(), 0u);
}

TEST(scoped_time_source, nests_and_restores_the_previous_source) {
    const auto original = mt::current_time_source();
    EXPECT_NE(dynamic_cast<mt::real_time_source*>(original.get()), nullptr) << "the default is real time";

    const auto outer = std::make_shared<mt::instant_time_source>();
    const auto inner = std::make_shared<mt::instant_time_source>();
    {
        const mt::scoped_time_source outer_scope(outer);
        {
            const mt::scoped_time_source inner_scope(inner);
            EXPECT_EQ(mt::current_time_source(), inner);
            inner->advance(1h);
            EXPECT_EQ(mt::now(), inner->now());
            mt::sleep_for(1s);
        }
        EXPECT_EQ(mt::current_time_source(), outer);
        mt::sleep_for(2s);
    }
    EXPECT_EQ(mt::current_time_source(), original);

    const auto id = std::this_thread::get_id();
    EXPECT_EQ(inner->sleeps(), (std::vector<mt::instant_time_source::sleep_record>{{1s, id}}));
    EXPECT_EQ(outer->sleeps(), (std::vector<mt::instant_time_source::sleep_record>{{2s, id}}));

    EXPECT_THROW(mt::scoped_time_source{nullptr}, std::invalid_argument);
    EXPECT_EQ(mt::current_time_source(), original);
}

// A scaled source that counts the sleeps that have begun on it, so that a
// test knows when its sleepers are inside.
class counting_source final : public mt::time_source {
public:
    explicit counting_source(double factor) : scaled_(factor) {}

    std::atomic<int> sleeping{0};

    time_point now() const override { return scaled_.now(); }
    void sleep_until(time_point t) override { scaled_.sleep_until(t); }

private:
    void do_sleep_for(duration d) override {
        ++sleeping;
        scaled_.sleep_for(d);
    }
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        return scaled_.wait_until(condition, lock, deadline, ready);
    }

    mt::scaled_time_source scaled_;
};

TEST(scoped_time_source, a_sleep_finishes_under_the_source_it_started_with) {
    auto sleeping_on = std::make_shared<counting_source>(1000.0);
    const std::weak_ptr<counting_source> watch = sleeping_on;
    const auto replacement = std::make_shared<mt::instant_time_source>();
    std::atomic<int> short_sleeps{0};
    std::vector<std::thread> threads;
    {
        std::unique_ptr<mt::scoped_time_source> scope = std::make_unique<mt::scoped_time_source>(sleeping_on);
        const counting_source& counter = *sleeping_on;  // valid while the scope lasts
        sleeping_on.reset();                            // from here on the scope and the sleepers own it

        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // 100 ms of real time; under the replacement it would end at
                // once, under real time after 100 s.
                const auto started = real_clock::now();
                mt::sleep_for(100s);
                if (real_clock::now() - started < 100ms) ++short_sleeps;
                ASSERT_TRUE(eventually([&] { return mt::current_time_source() == replacement; }));
                mt::sleep_for(1s);
            });
        }
        ASSERT_TRUE(eventually([&] { return counter.sleeping == 4; }));
        scope.reset();
        const mt::scoped_time_source replaced(replacement);
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(short_sleeps, 0);
    EXPECT_TRUE(watch.expired()) << "the replaced source outlived its last sleeper";
    EXPECT_EQ(replacement->sleeps().size(), 4u);
}

}  // namespace
