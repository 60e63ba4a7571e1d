// Aborts that land as a move or an approach ends, on the simulated
// instrument: the core's report and the operator's abort come from two
// threads, at random offsets around each other, and once with the report
// held where its slot waits for the machine that the abort holds. Every
// time the run ends idle and aborted once, a report that the abort beat
// leaves nothing behind, and no thread waits for another for ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/core/approach_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/eventually.h"
#include "support/thread_state.h"
#include "support/watchdog.h"

namespace {

namespace race_core = kelvora::kvostd::core;
namespace race_workflow = kelvora::kvostd::workflow;
using race_sm = race_workflow::automated_spec_workflow_sm;
using race_wrapper = race_workflow::automated_spec_workflow_sm_wrapper;
using race_bodies = race_workflow::automated_spec_workflow_bodies;
using race_impl = race_workflow::automated_spec_workflow_impl;
using race_body = std::function<void()> race_bodies::*;

constexpr int race_repetitions = 500;

// Stands in the report's signal ahead of the workflow's slot. The test's
// reporter passes, or is held there once the test asks. Reports of the
// core's own threads are counted; with `hold_core` they wait while a
// repetition runs, so that they reach the workflow only late, as the report
// of a run that is over (a move the core finishes on its own at any time).
class race_gate {
public:
    explicit race_gate(bool hold_core) : hold_core_(hold_core) {}

    void pass() {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == reporter_) {
            if (!hold_reporter_) return;
            reporter_tid_ = kelvora::kvostd::mt::current_thread_id();
            reporter_in_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return reporter_released_; });
            reporter_left_ = true;
            changed_.notify_all();
            return;
        }
        ++core_reports_;
        if (!hold_core_) return;
        ++core_waiting_;
        changed_.wait(lock, [this] { return core_open_; });
        --core_waiting_;
        changed_.notify_all();
    }
    std::size_t core_reports() {
        std::lock_guard lock(mutex_);
        return core_reports_;
    }

    // Before a repetition: the core's reports wait from now on.
    void close_for_core() {
        std::lock_guard lock(mutex_);
        core_open_ = false;
    }
    // The reporter passes, or is held.
    void arm(std::thread::id reporter, bool hold) {
        std::lock_guard lock(mutex_);
        reporter_ = reporter;
        hold_reporter_ = hold;
        reporter_in_ = reporter_released_ = reporter_left_ = false;
        reporter_tid_ = 0;
    }
    // The held reporter's kernel thread, once it is held.
    std::uint32_t wait_for_reporter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reporter_in_; });
        return reporter_tid_;
    }
    void release_reporter() {
        std::lock_guard lock(mutex_);
        reporter_released_ = true;
        changed_.notify_all();
    }
    bool reporter_left() {
        std::lock_guard lock(mutex_);
        return reporter_left_;
    }
    bool from_core() {
        std::lock_guard lock(mutex_);
        return std::this_thread::get_id() != reporter_;
    }
    // After a repetition: the held reports of the core go on, and have left
    // the gate when this returns.
    void open_for_core() {
        std::unique_lock lock(mutex_);
        core_open_ = true;
        reporter_ = {};
        changed_.notify_all();
        changed_.wait(lock, [this] { return core_waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id reporter_;
    bool hold_reporter_ = false;
    bool reporter_in_ = false;
    bool reporter_released_ = false;
    bool reporter_left_ = false;
    std::uint32_t reporter_tid_ = 0;
    const bool hold_core_;
    bool core_open_ = true;
    int core_waiting_ = 0;
    std::size_t core_reports_ = 0;
};

struct race_case {
    const char* name;
    // The events after the start that lead to the state; their bodies are quiet.
    std::vector<std::function<void(race_impl&)>> reach;
    std::size_t state;
    // The state's own body and its abort stay the workflow's.
    race_body body;
    race_body abort_body;
    // The core's report of the end, as its thread brings it.
    std::function<void(ozu_test::automated_spec_rig&)> report;
    // Connects a slot to that report's signal.
    std::function<tolvo::sigslot_connection(ozu_test::automated_spec_rig&, std::function<void()>)> listen;
    // What the workflow tells when the report comes first; empty for nothing.
    std::vector<std::string> effects;
    // The controller member that starts an operation whose end the core
    // reports once, late or not; null where the core's reports are held.
    const char* started_by;
    // The controller object that an abort meeting the operation stops.
    const char* stopped;
};

void race_to_move(race_impl& impl) {
    impl.process(race_sm::approach_sp_test_done_e{});
}
void race_to_approach(race_impl& impl) {
    impl.process(race_sm::move_to_point_done_e{});
}

tolvo::sigslot_connection race_listen_positioning(ozu_test::automated_spec_rig& rig, std::function<void()> slot) {
    return rig.positioning->signals_pi().connect([slot](race_core::positioning_core_common::state) { slot(); });
}
tolvo::sigslot_connection race_listen_approach(ozu_test::automated_spec_rig& rig, std::function<void()> slot) {
    return rig.approach->signals_pi().approach_done.connect(
        [slot](race_core::approach_core_common::reason) { slot(); });
}

const race_case race_cases[] = {
    {"move_reached",
     {race_to_move},
     race_wrapper::state_index<race_sm::move_to_point_s>,
     &race_bodies::move_to_point_a,
     &race_bodies::abort_move_to_point_a,
     [](ozu_test::automated_spec_rig& rig) {
         rig.positioning->signals_pi().emit(race_core::positioning_core_common::state::idle);
     },
     race_listen_positioning,
     {},
     nullptr,
     "Stage"},
    {"move_failed",
     {race_to_move},
     race_wrapper::state_index<race_sm::move_to_point_s>,
     &race_bodies::move_to_point_a,
     &race_bodies::abort_move_to_point_a,
     [](ozu_test::automated_spec_rig& rig) {
         rig.positioning->signals_pi().emit(race_core::positioning_core_common::state::failed);
     },
     race_listen_positioning,
     {"grid skipped 0", "error: Stage position not reached. Skipping grid 1"},
     nullptr,
     "Stage"},
    {"approach_done",
     {race_to_move, race_to_approach},
     race_wrapper::state_index<race_sm::approach_s>,
     &race_bodies::approach_a,
     &race_bodies::abort_approach_a,
     [](ozu_test::automated_spec_rig& rig) {
         rig.approach->signals_pi().approach_done.target().emit(race_core::approach_core_common::reason::approach_done);
     },
     race_listen_approach,
     {},
     "StartApproach",
     "Approach"},
    {"approach_failed",
     {race_to_move, race_to_approach},
     race_wrapper::state_index<race_sm::approach_s>,
     &race_bodies::approach_a,
     &race_bodies::abort_approach_a,
     [](ozu_test::automated_spec_rig& rig) {
         rig.approach->signals_pi().approach_done.target().emit(
             race_core::approach_core_common::reason::motor_in_maximum_position);
     },
     race_listen_approach,
     {"error: Aborted - couldn't approach due to: Approach motor in maximum position"},
     "StartApproach",
     "Approach"},
};

// Every body quiet but the start, the ends of a run and the case's two; an
// abort body that is quiet ends the abort at once.
void race_bind_bodies(race_impl& impl, const race_case& c) {
    auto& b = impl.machine();
    const auto own = std::vector<race_body>{&race_bodies::start_a, &race_bodies::cleanup_a,
                                            &race_bodies::cleanup_abort_a, c.body, c.abort_body};
    const auto is_own = [&](race_body body) { return std::find(own.begin(), own.end(), body) != own.end(); };
    for (race_body body : {&race_bodies::continue_iter_a, &race_bodies::setpoint_test_a, &race_bodies::move_to_point_a,
                           &race_bodies::approach_a, &race_bodies::approached_test_a, &race_bodies::spec_a,
                           &race_bodies::skip_spec_a, &race_bodies::withdraw_a, &race_bodies::automated_spec_done_a})
        if (!is_own(body)) b.*body = [] {};
    for (race_body body :
         {&race_bodies::setpoint_test_failed_a, &race_bodies::abort_setpoint_test_a,
          &race_bodies::abort_move_to_point_a, &race_bodies::abort_approach_a, &race_bodies::abort_approached_test_a,
          &race_bodies::abort_spec_a, &race_bodies::abort_withdraw_a})
        if (!is_own(body)) b.*body = [&impl] { impl.process(race_sm::cleanup_done_e{}); };
}

std::vector<std::string> race_effects_told(const ozu_test::automated_spec_recorder& told) {
    std::vector<std::string> effects;
    for (const auto& s : told.seen())
        if (s.starts_with("grid ") || s.starts_with("error: ")) effects.push_back(s);
    return effects;
}

void PrintTo(const race_case& c, std::ostream* os) {
    *os << c.name;
}

class automated_spec_workflow_abort_race : public testing::TestWithParam<race_case> {};

INSTANTIATE_TEST_SUITE_P(ends, automated_spec_workflow_abort_race, testing::ValuesIn(race_cases),
                         [](const testing::TestParamInfo<race_case>& info) { return std::string(info.param.name); });

TEST_P(automated_spec_workflow_abort_race, an_abort_as_the_operation_ends_never_hangs_and_drops_the_late_report) {
    const race_case& c = GetParam();
    const ozu_test::watchdog dog(std::string("aborts as the ") + c.name + " ends", std::chrono::seconds(600));
    ozu_test::automated_spec_bench bench;
    bench.grids(2);
    // The tip far above the sample: an approach the workflow starts cannot
    // end on its own within a repetition, at 1 um/s, even on a busy machine;
    // only the test's report or the abort ends it.
    if (c.started_by) bench.rig.world.place_head_above_surface(1e-3);
    auto& impl = bench.impl;
    race_bind_bodies(impl, c);
    // Counts the aborts that met the operation still under way.
    std::atomic<int> abort_bodies{0};
    auto& abort_body = impl.machine().*c.abort_body;
    abort_body = [&abort_bodies, own = abort_body] {
        ++abort_bodies;
        own();
    };
    ozu_test::automated_spec_recorder told(*bench.flow);
    race_gate gate(c.started_by == nullptr);
    const auto gate_connection = c.listen(bench.rig, [&gate] { gate.pass(); });
    // The positioning core's own moves: each reports its beginning and its end.
    std::atomic<int> moves_begun{0};
    std::atomic<int> moves_ended{0};
    const auto moves_connection =
        bench.rig.positioning->signals_pi().connect([&](race_core::positioning_core_common::state s) {
            if (!gate.from_core()) return;
            ++(s == race_core::positioning_core_common::state::moving ? moves_begun : moves_ended);
        });

    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> offset_us(0, 20000);
    for (int rep = 0; rep < race_repetitions; ++rep) {
        // 0: the report held at the machine's lock while the abort runs;
        // 1: the report first; 2: the abort first; 3: both at random.
        const int mode = rep % 4;
        const auto report_after = std::chrono::microseconds(mode == 2 ? offset_us(random) : 0);
        const auto abort_after = std::chrono::microseconds(mode == 1 || mode == 3 ? offset_us(random) : 0);
        const auto report_late = std::chrono::microseconds(mode == 3 ? offset_us(random) : 0);
        SCOPED_TRACE("repetition " + std::to_string(rep) + " mode " + std::to_string(mode));
        told.clear();
        const auto aborted_before = bench.aborted.load();
        const int abort_bodies_before = abort_bodies.load();
        const auto stops_before = bench.rig.calls_to(c.stopped, "Stop");

        // The controller may still be settling from the last abort.
        ASSERT_TRUE(ozu_test::eventually([&] { return impl.can_start(); }));
        gate.close_for_core();
        bench.flow->start();
        for (const auto& step : c.reach) step(impl);
        ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        ASSERT_TRUE(bench.in(c.state)) << testing::PrintToString(told.seen());

        std::promise<void> go;
        std::shared_future<void> going = go.get_future().share();
        std::thread reporter([&, going] {
            going.wait();
            kelvora::kvostd::mt::sleep_for(report_after + report_late);
            c.report(bench.rig);
        });
        gate.arm(reporter.get_id(), mode == 0);
        go.set_value();
        if (mode == 0) {
            const std::uint32_t reporter_tid = gate.wait_for_reporter();
            // Under the machine's lock: the reporter goes on into the
            // workflow's slot, which waits for this very lock, and only
            // then the abort comes.
            impl.machine().sm.under_lock([&] {
                gate.release_reporter();
                EXPECT_TRUE(ozu_test::eventually(
                    [&] { return gate.reporter_left() && ozu_test::thread_blocked(reporter_tid); }));
                bench.flow->abort();
            });
        } else {
            kelvora::kvostd::mt::sleep_for(abort_after);
            bench.flow->abort();
        }
        reporter.join();

        ASSERT_TRUE(ozu_test::eventually([&] { return bench.aborted.load() > aborted_before && bench.flow->idle(); }))
            << testing::PrintToString(told.seen());
        ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        // An abort that met the operation has stopped the instrument, and
        // the approach's motor stands without further help.
        const bool met = abort_bodies.load() > abort_bodies_before;
        if (mode == 0) {
            EXPECT_TRUE(met);
        }
        if (met) {
            EXPECT_GT(bench.rig.calls_to(c.stopped, "Stop"), stops_before);
            if (c.started_by) {
                EXPECT_TRUE(ozu_test::eventually([&] {
                    return bench.rig.approach->state() == race_core::approach_core_common::state::idle;
                }));
            }
        }
        gate.open_for_core();
        ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        // A started motor the abort did not reach (the report came first:
        // the test's report, not the motor's).
        bench.rig.approach->abort();
        ASSERT_TRUE(ozu_test::eventually(
            [&] { return bench.rig.approach->state() == race_core::approach_core_common::state::idle; }));
        // Likewise a move: the test's report ended it for the workflow, while
        // the core went on moving the scanner and the stage once its reports
        // passed; a scanner move it began after the next start's check would
        // make the controller busy and refuse that start.
        bench.rig.positioning->cancel();
        // The core's own report of each operation it started has come and
        // gone: none is left to meet the next repetition, which the core
        // could not tell from the report of that one's own operation.
        if (c.started_by) {
            ASSERT_TRUE(ozu_test::eventually(
                [&] { return gate.core_reports() == bench.rig.calls_to("Approach", c.started_by); }));
        } else {
            ASSERT_TRUE(ozu_test::eventually([&] {
                return moves_ended.load() == moves_begun.load() &&
                       bench.rig.positioning->state() != race_core::positioning_core_common::state::moving;
            }));
        }

        EXPECT_TRUE(bench.in(race_wrapper::state_index<race_sm::idle_s>));
        EXPECT_EQ(bench.aborted.load(), aborted_before + 1) << testing::PrintToString(told.seen());
        EXPECT_EQ(told.count("done"), 0u);
        const auto effects = race_effects_told(told);
        // Held until the abort had the lock, the report comes too late.
        if (mode == 0) {
            EXPECT_TRUE(effects.empty()) << testing::PrintToString(told.seen());
        } else {
            EXPECT_TRUE(effects.empty() || effects == c.effects) << testing::PrintToString(told.seen());
        }
        if (HasFatalFailure() || HasFailure()) break;
    }
}

}  // namespace
