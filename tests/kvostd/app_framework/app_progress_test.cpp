/*
 * Drives the progress tracker through its handles and compares the reports sent by its percent,
 * text and status signals. A progress_recorder connects to all three and turns what it hears into
 * strings, so a test can compare the full order of events or just the last percent and text. A
 * table of short scenarios covers the percentage arithmetic and the choice of the item to show.
 * The later tests cover copied and emptied handles, listeners that call back, stopping, the ticker
 * and use from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/mt/time_source.h"
#include "support/case_name.h"
#include "support/logged_records.h"

namespace {

using namespace kelvora::kvostd::app_framework;
using namespace std::chrono_literals;
using status = app_progress::status;

// Everything the tracker emits, in order, as "percent 37", "text [37%] x",
// "status busy". Thread-safe.
class progress_recorder {
public:
    // Connecting sends nothing by itself, so a new recorder is empty until the next report. The
    // slots capture `this`, so the recorder has to stay where it was built; its mutex already
    // rules out copying.
    explicit progress_recorder(app_progress& tracker)
        : percent_(tracker.connect_percent([this](int p) { add("percent " + std::to_string(p), p); })),
          text_(tracker.connect_text([this](const std::string& t) { add("text " + t); })),
          status_(
              tracker.connect_status([this](status s) { add(s == status::busy ? "status busy" : "status idle"); })) {}

    // Empties the event list, so the next check sees only what came in between. The percents and
    // thread ids are not cleared and cover the recorder's whole life.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    // The last percent and text, as "37 [37%] x".
    std::string summary() {
        // Later events overwrite earlier ones while the list is walked. rfind(x, 0) == 0 tests for
        // a prefix, and 8 and 5 are the lengths of the prefixes cut off. With no events at all the
        // result is a single space.
        std::lock_guard lock(mutex_);
        std::string percent, text;
        for (const auto& e : events_) {
            if (e.rfind("percent ", 0) == 0) percent = e.substr(8);
            if (e.rfind("text ", 0) == 0) text = e.substr(5);
        }
        return percent + " " + text;
    }

    std::vector<int> percents() {
        std::lock_guard lock(mutex_);
        return percents_;
    }

    std::vector<std::thread::id> percent_threads() {
        std::lock_guard lock(mutex_);
        return percent_threads_;
    }

private:
    // All lists grow under one lock, so percents_[i] was delivered on percent_threads_[i]. The
    // thread id has to be read here, inside the slot call, because reports come from callers of
    // handles as well as from the ticker.
    void add(std::string event, std::optional<int> percent = std::nullopt) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        if (percent) {
            percents_.push_back(*percent);
            percent_threads_.push_back(std::this_thread::get_id());
        }
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<int> percents_;
    std::vector<std::thread::id> percent_threads_;
    // The connections come last: they are made once the mutex and the lists exist, and they are
    // destroyed first, so the slots are cut off before the data they write to goes away.
    tolvo::sigslot_connection percent_;
    tolvo::sigslot_connection text_;
    tolvo::sigslot_connection status_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Measures real time, even in a test that installs another time source for the tracker. The
    // condition is checked ahead of the deadline, so it is tried at least once and a long limit
    // costs nothing when it is met early.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct report_case {
    const char* what;
    // Gets a fresh tracker with a recorder already connected. Handles made in here die when the
    // function returns, and that must not send a report, since it would replace the last one.
    std::function<void(app_progress&)> actions;
    std::string summary;  // last percent and text
};

class AppProgressReportTest : public ::testing::TestWithParam<report_case> {};

TEST_P(AppProgressReportTest, ShowsTheLastRunningItem) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    GetParam().actions(tracker);
    EXPECT_EQ(recorder.summary(), GetParam().summary);
}

void repeat(int times, const std::function<void()>& action) {
    for (int i = 0; i < times; ++i) action();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppProgressReportTest,
                         ::testing::Values(report_case{"steps of a count",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Resizing Data Structure");
                                                           // 3 of 8 steps are 37.5 percent; the fraction is cut
                                                           // off, which gives 37.
                                                           h.set_step_count(8);
                                                           h.start();
                                                           repeat(3, [&] { h.step(); });
                                                       },
                                                       "37 [37%] Resizing Data Structure"},
                                           report_case{"message set before start",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Camera Lens Calibration");
                                                           h.set_message("Initializing");
                                                           h.start();
                                                       },
                                                       "0 [0%] Camera Lens Calibration - Initializing"},
                                           report_case{"indeterminate",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Camera Lens Calibration");
                                                           h.set_message("Initializing");
                                                           h.start();
                                                           h.step();
                                                           // Replaces the 1 percent of the step above with -1,
                                                           // and the text then carries no bracketed percentage.
                                                           h.set_indeterminate();
                                                       },
                                                       "-1 Camera Lens Calibration - Initializing"},
                                           report_case{"step after indeterminate resumes from 0",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Camera Lens Calibration");
                                                           h.set_message("Initializing");
                                                           h.start();
                                                           h.set_indeterminate();
                                                           // This step only leaves the indeterminate state: the
                                                           // report says 0 percent, not the 1 percent that a
                                                           // first step gives elsewhere with the default count.
                                                           h.step();
                                                       },
                                                       "0 [0%] Camera Lens Calibration - Initializing"},
                                           report_case{"no steps at all",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Reading Curves");
                                                           // With a count of 0 there is nothing to divide by,
                                                           // so the step and the message both have to report 0
                                                           // percent.
                                                           h.set_step_count(0);
                                                           h.start();
                                                           h.step();
                                                           h.set_message("none");
                                                       },
                                                       "0 [0%] Reading Curves - none"},
                                           report_case{"negative step count",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Reading Curves");
                                                           // Must act like a count of 0. One step of -3 would
                                                           // otherwise come out as a negative percent, and
                                                           // negative is how the indeterminate state is shown.
                                                           h.set_step_count(-3);
                                                           h.start();
                                                           h.step();
                                                       },
                                                       "0 [0%] Reading Curves"},
                                           report_case{"steps beyond the count stay at 100",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Export");
                                                           h.set_step_count(2);
                                                           h.start();
                                                           // The count is reached at the second step; without a
                                                           // cap, five steps of two would read 250 percent.
                                                           repeat(5, [&] { h.step(); });
                                                       },
                                                       "100 [100%] Export"},
                                           report_case{"setters after start are ignored",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Export");
                                                           h.start();
                                                           // Had this count been accepted, the step would show
                                                           // 25 percent; had the duration below been, 5 percent
                                                           // (1 of 20 steps). The expected 1 percent comes from
                                                           // the default count.
                                                           h.set_step_count(4);
                                                           h.set_expected_duration(1);
                                                           h.step();
                                                       },
                                                       "1 [1%] Export"},
                                           report_case{"restart of a running item",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Export");
                                                           h.set_step_count(4);
                                                           h.start();
                                                           repeat(3, [&] { h.step(); });
                                                           // Starting again resets the steps. The item stood at
                                                           // 3 of 4, and the step that follows gives 25
                                                           // percent, not 100.
                                                           h.start();
                                                           h.step();
                                                       },
                                                       "25 [25%] Export"},
                                           report_case{"the later of two running items",
                                                       [](app_progress& t) {
                                                           auto first = t.add_item("first");
                                                           first.set_step_count(4);
                                                           first.start();
                                                           first.step();
                                                           auto second = t.add_item("second");
                                                           second.set_step_count(2);
                                                           second.start();
                                                           second.step();
                                                           // Brings the first item to 2 of 4, which is also 50
                                                           // percent, so only the name in the text tells the
                                                           // two items apart.
                                                           first.step();
                                                       },
                                                       "50 [50%] second"},
                                           report_case{"the earlier again once the later finishes",
                                                       [](app_progress& t) {
                                                           auto first = t.add_item("first");
                                                           first.set_step_count(4);
                                                           first.start();
                                                           first.step();
                                                           auto second = t.add_item("second");
                                                           second.start();
                                                           // `second` was never stepped, so the expected 25
                                                           // percent has to come from `first`, whose own step
                                                           // count was kept while it was hidden.
                                                           second.finish();
                                                       },
                                                       "25 [25%] first"},
                                           report_case{"a created item is not shown",
                                                       [](app_progress& t) {
                                                           auto running = t.add_item("running");
                                                           running.start();
                                                           auto created = t.add_item("created");
                                                           created.set_message("waiting");
                                                           running.step();
                                                       },
                                                       "1 [1%] running"},
                                           report_case{"an expected duration counts 20 steps a second",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("Changing Camera");
                                                           // 15 seconds at 20 steps each make 300 steps, so 3
                                                           // steps are 1 percent. No ticker runs here; the
                                                           // steps are made by hand.
                                                           h.set_expected_duration(15);
                                                           h.start();
                                                           repeat(3, [&] { h.step(); });
                                                       },
                                                       "1 [1%] Changing Camera"},
                                           report_case{"a huge expected duration does not overflow",
                                                       [](app_progress& t) {
                                                           auto h = t.add_item("forever");
                                                           // Multiplied by 20, the largest int64 no longer fits
                                                           // its type. The step still has to count as a tiny
                                                           // share, 0 percent, and not as a negative or full
                                                           // one.
                                                           h.set_expected_duration(
                                                               std::numeric_limits<std::int64_t>::max());
                                                           h.start();
                                                           h.step();
                                                       },
                                                       "0 [0%] forever"}),
                         ozu_test::case_name_from_what);

TEST(AppProgressTest, BusyIsSentOnceAndIdleOnEveryReportWithoutARunningItem) {
    app_progress tracker;
    progress_recorder recorder(tracker);

    auto h = tracker.add_item("Loading");
    h.set_message("not running: no report");
    h.set_step_count(2);
    EXPECT_TRUE(recorder.take().empty());

    // The start sends percent, text and status in this order. The step sends only percent and
    // text, because the tracker is already busy.
    h.start();
    h.step();
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"percent 0", "text [0%] Loading - not running: no report", "status busy",
                                        "percent 50", "text [50%] Loading - not running: no report"}));

    // Finishing the only running item sends the idle triple. Adding an item sends nothing, and
    // set_indeterminate() on the item that is not started sends the triple again, so `both` holds
    // it twice.
    h.finish();
    auto other = tracker.add_item("created only");
    other.set_indeterminate();  // reports, and nothing runs
    const std::vector<std::string> idle{"percent 0", "text ", "status idle"};
    auto both = idle;
    both.insert(both.end(), idle.begin(), idle.end());
    EXPECT_EQ(recorder.take(), both);

    other.start();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"percent 0", "text [0%] created only", "status busy"}));
}

TEST(AppProgressTest, FinishEmptiesOnlyTheHandleItIsCalledOn) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    auto h = tracker.add_item("Export");
    auto copy = h;
    h.start();
    // Both handles point at one item. This ends the item for both but clears only the copy; h
    // still points at the finished item, and its calls have no effect.
    copy.finish();
    EXPECT_FALSE(copy.valid());
    EXPECT_TRUE(h.valid());
    recorder.take();

    h.step();  // finished for every copy
    h.set_message("late");
    EXPECT_TRUE(recorder.take().empty());

    app_progress_handle empty;
    EXPECT_FALSE(empty.valid());
    empty.start();
    empty.step();
    empty.finish();
    EXPECT_TRUE(recorder.take().empty());
}

TEST(AppProgressTest, IndeterminateActsOnlyUntilFinished) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    auto h = tracker.add_item("Scan");
    // finish() clears h, so a copy is needed to reach the finished item. An item that was only
    // created does report on set_indeterminate(); a finished one must stay silent.
    auto copy = h;
    h.start();
    h.finish();
    recorder.take();
    copy.set_indeterminate();
    EXPECT_TRUE(recorder.take().empty());
}

TEST(AppProgressTest, ACopyOfAnItemDroppedFromTheListIsHarmless) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    auto stale = tracker.add_item("old");
    auto h = stale;
    h.start();
    h.finish();
    auto current = tracker.add_item("new");  // drops "old"
    current.start();
    recorder.take();

    // take() has cleared the earlier events, so the summary below can only name "new" if at least
    // one of these calls still causes a report. That report is about the item in the list, not the
    // one this handle holds.
    stale.set_message("still usable");
    stale.start();
    stale.step();
    stale.set_indeterminate();
    stale.finish();
    // The dropped item is not shown any more; "new" still is.
    EXPECT_EQ(recorder.summary(), "0 [0%] new");
}

TEST(AppProgressTest, HandlesDoNothingOnceTheTrackerIsGone) {
    app_progress_handle h;
    {
        app_progress tracker;
        // The handle outlives its tracker and has to notice that it is gone. valid() tells only
        // whether the handle holds an item, so it stays true until finish() clears it.
        h = tracker.add_item("outlives");
        h.start();
    }
    h.set_step_count(3);
    h.start();
    h.step();
    h.set_message("x");
    h.set_indeterminate();
    EXPECT_TRUE(h.valid());
    h.finish();
    EXPECT_FALSE(h.valid());
}

TEST(AppProgressTest, AListenerMayUseHandlesFromItsSlot) {
    app_progress tracker;
    // Connected ahead of the finisher, so percent 100 is recorded before the finisher's nested
    // report arrives.
    progress_recorder recorder(tracker);
    auto h = tracker.add_item("Reading");
    h.set_step_count(2);
    // Calls finish() on the very handle whose step() is still on the call stack. The nested report
    // brings this slot percent 0, which fails the test for 100, so the recursion ends there.
    auto finisher = tracker.connect_percent([&h](int percent) {
        if (percent == 100) h.finish();
    });
    h.start();
    h.step();
    recorder.take();
    h.step();
    EXPECT_FALSE(h.valid());
    // The finish inside the slot reports the newer state; the rest of the
    // report that called the slot would be stale and is not sent.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"percent 100", "percent 0", "text ", "status idle"}));
}

TEST(AppProgressTest, AfterStopNothingIsEmittedButItemsStillChange) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    auto h = tracker.add_item("Shutdown");
    h.set_step_count(4);
    h.start();
    tracker.start_ticker();
    tracker.stop();
    recorder.take();

    h.step();
    h.set_message("after stop");
    h.finish();
    auto late = tracker.add_item("late");
    late.start();
    EXPECT_TRUE(recorder.take().empty());

    // A listener connected afterwards sees that the items kept changing.
    progress_recorder newcomer(tracker);
    // `late` was started while no listener heard of it. A report of 1 percent after this single
    // step, and not an idle one, shows that the start took effect.
    late.step();
    EXPECT_EQ(newcomer.summary(), "1 [1%] late");
}

TEST(AppProgressTest, TheTickerStepsTimedItemsToTheEndInTheExpectedTime) {
    // The expected time is program time: the ticker sleeps on the time source.
    const auto time = std::make_shared<kelvora::kvostd::mt::instant_time_source>();
    const kelvora::kvostd::mt::scoped_time_source scope(time);
    app_progress tracker;
    progress_recorder recorder(tracker);
    std::mutex full_mutex;
    std::optional<kelvora::kvostd::mt::time_source::time_point> full;
    auto full_watch = tracker.connect_percent([&](int percent) {
        std::lock_guard lock(full_mutex);
        // Runs on the ticker's thread while the test thread waits, hence the mutex. Only the first
        // arrival at 100 is kept, so a later report cannot move the time.
        if (percent == 100 && !full) full = time->now();
    });
    auto untimed = tracker.add_item("untimed");
    untimed.start();
    auto timed = tracker.add_item("Changing Camera");
    timed.set_expected_duration(1);

    const auto started = time->now();
    // Comes before start_ticker(), so the 0 percent is reported on the test's thread and the steps
    // on the ticker's. The checks on the first and last thread id rest on this order.
    timed.start();
    tracker.start_ticker();
    // Waits for the text as well as the percent. A report sends its text after its percent, so
    // `full` is already set once this holds.
    ASSERT_TRUE(wait_until([&] { return recorder.summary() == "100 [100%] Changing Camera"; }, 3s))
        << recorder.summary();
    tracker.stop();

    // 20 steps of 50 ms; the first one comes at once.
    {
        std::lock_guard lock(full_mutex);
        ASSERT_TRUE(full.has_value());
        // Step n comes at (n - 1) * 50 ms, so the 20th lands at 19 * 50 = 950 ms and not at 1000.
        EXPECT_EQ(*full - started, 950ms);
    }
    std::vector<int> expected{0};  // the untimed item's start
    // Starts with the 0 of timed.start(), then 20 steps of 5 percent; a lost or doubled tick would
    // break the sequence.
    for (int p = 0; p <= 100; p += 5) expected.push_back(p);
    EXPECT_EQ(recorder.percents(), expected);
    const auto threads = recorder.percent_threads();
    EXPECT_EQ(threads.front(), std::this_thread::get_id());
    EXPECT_NE(threads.back(), std::this_thread::get_id());
}

TEST(AppProgressTest, WhatEscapesTheTickerIsLoggedAsAnError) {
    const auto test_thread = std::this_thread::get_id();
    std::atomic<bool> thrown{false};
    const auto records =
        ozu_test::records_logged_while("app_progress timer", kelvora::kvostd::util::log_level::error, [&] {
            app_progress tracker;
            auto failing = tracker.connect_percent([&](int) {
                // start() reports on the calling thread, where a throw would end the test body.
                // Only calls from the ticker's thread go on to throw.
                if (std::this_thread::get_id() == test_thread) return;
                // Set ahead of the throw, so seeing it true does not yet mean that the error has
                // been logged; stop() below closes that gap.
                thrown = true;
                throw std::runtime_error("slot failed");
            });
            auto h = tracker.add_item("Changing Camera");
            h.set_expected_duration(1);
            h.start();
            tracker.start_ticker();
            ASSERT_TRUE(wait_until([&] { return thrown.load(); }, 3s));
            tracker.stop();  // returns once the error handler is done
        });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Exception: slot failed");
}

TEST(AppProgressTest, HandlesMayBeUsedFromManyThreadsWhileTheTickerRuns) {
    app_progress tracker;
    progress_recorder recorder(tracker);
    tracker.start_ticker();
    auto timed = tracker.add_item("timed");
    timed.set_expected_duration(1);
    timed.start();

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        // w is captured by value because the loop changes it while the thread runs. The tracker is
        // shared by reference and outlives the workers, which are joined below.
        workers.emplace_back([&tracker, w] {
            for (int round = 0; round < 20; ++round) {
                auto h = tracker.add_item("worker " + std::to_string(w));
                h.set_step_count(10);
                h.start();
                for (int s = 0; s < 10; ++s) {
                    h.step();
                    if (s == 5) h.set_message("half");
                }
                // Keeps the finished item within reach, so that a late call on it happens while
                // other threads add, step and finish theirs.
                auto copy = h;
                h.finish();
                copy.set_indeterminate();
            }
        });
    }
    for (auto& t : workers) t.join();
    // Has to come before stop(), after which nothing is sent. With the workers joined this is the
    // last running item, so its finish makes the idle report that closes the list.
    timed.finish();
    tracker.stop();
    EXPECT_EQ(recorder.take().back(), "status idle");
}

}  // namespace
