// The stage referencing module over the stage core and the simulated
// controller's stage, whose reference search takes the time a test gives it.

#include "kvostd/workflow/stage_referencing_workflow.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/gated_time_source.h"
#include "support/logged_records.h"
#include "support/thread_state.h"

namespace {

using namespace std::chrono_literals;
namespace wf = kelvora::kvostd::workflow;
namespace referencing_sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using referencing_state = wf::stage_referencing_workflow_common::state;

// The stage's GetState while it travels or searches.
constexpr int stage_moving_state = 3;

const std::string referencing_machine = "SM: \"class kelvora::kvostd::workflow::stage_referencing_workflow_sm\"";
const std::string referencing_struct = "struct kelvora::kvostd::workflow::stage_referencing_workflow_sm::";

// A scaled time line that records each sleep: the thread, and when on the
// line it began and was to end.
class sleep_recording_time_source final : public kelvora::kvostd::mt::time_source {
public:
    struct sleep_record {
        std::thread::id thread;
        time_point begin;
        time_point end;
    };

    explicit sleep_recording_time_source(double speed) : scaled_(speed) {}

    time_point now() const override { return scaled_.now(); }
    void sleep_until(time_point t) override {
        record(t);
        scaled_.sleep_until(t);
    }
    std::vector<sleep_record> sleeps_of(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        std::vector<sleep_record> selected;
        for (const auto& s : sleeps_)
            if (s.thread == thread) selected.push_back(s);
        return selected;
    }

private:
    void do_sleep_for(duration d) override { sleep_until(now() + d); }
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        return scaled_.wait_until(condition, lock, deadline, ready);
    }
    void record(time_point end) {
        std::lock_guard lock(mutex_);
        sleeps_.push_back({std::this_thread::get_id(), now(), end});
    }

    kelvora::kvostd::mt::scaled_time_source scaled_;
    mutable std::mutex mutex_;
    std::vector<sleep_record> sleeps_;
};

// The stage core over the simulated controller on a scaled time line, and
// the module over it.
struct referencing_rig {
    explicit referencing_rig(double speed = 2.0) : time(std::make_shared<sleep_recording_time_source>(speed)) {
        server->calls().enable(true);
        com.connect();
        workflow = std::make_unique<wf::stage_referencing_workflow>(stage);
        server->calls().clear();
    }
    ~referencing_rig() { workflow.reset(); }

    std::vector<referencing_sim::call_entry> stage_calls(const char* member) const {
        std::vector<referencing_sim::call_entry> selected;
        for (const auto& c : server->calls().entries())
            if (c.object == "Stage" && c.member == member) selected.push_back(c);
        return selected;
    }

    std::shared_ptr<sleep_recording_time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed{time};
    referencing_sim::world world{1, referencing_sim::default_sample()};
    std::shared_ptr<referencing_sim::controller_server> server = referencing_sim::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        referencing_sim::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    kelvora::kvostd::core::stage_core stage{com};
    std::unique_ptr<wf::stage_referencing_workflow> workflow;
};

// What the module's signal block emitted, in order, and on which threads;
// also what calibrated() answered when running was reported.
struct referencing_recorder {
    explicit referencing_recorder(wf::stage_referencing_workflow& workflow) {
        auto block = workflow.signals_pi();
        connections.push_back(block.on_done.connect([this] { add("done"); }));
        connections.push_back(block.on_aborted.connect([this] { add("aborted"); }));
        connections.push_back(block.on_state_changed.connect([this, &workflow](referencing_state s) {
            if (s == referencing_state::running) calibrated_while_running = workflow.calibrated();
            add("state " + std::to_string(static_cast<int>(s)));
        }));
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex);
        return entries;
    }
    std::vector<std::thread::id> emitting_threads() const {
        std::lock_guard lock(mutex);
        return threads;
    }
    bool wait_for(std::size_t n) const {
        return ozu_test::eventually([&] { return texts().size() >= n; });
    }

    std::atomic<bool> calibrated_while_running{true};

private:
    void add(std::string what) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    }

    mutable std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;
    std::vector<tolvo::sigslot_connection> connections;
};

// The progress tracker's texts, in order.
struct referencing_progress {
    referencing_progress() {
        connection =
            kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& t) {
                std::lock_guard lock(mutex);
                texts.push_back(t);
            });
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex);
        return texts;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    tolvo::sigslot_connection connection;
};

}  // namespace

TEST(stage_referencing_workflow, a_search_runs_until_the_stage_stops_and_ends_done_or_aborted) {
    struct search_case {
        const char* what;
        double search_seconds;
        bool referenced_before;
        bool refuses;
        std::size_t polls;
        const char* ending;
    };
    const std::vector<search_case> cases{
        {"search of 0.45 s", 0.45, true, false, 3, "done"},
        {"search at once", 0.0, false, false, 0, "done"},
        {"refusing stage", 0.45, false, true, 0, "aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        referencing_rig rig;
        auto& workflow = *rig.workflow;
        // Referenced before, calibrated() must say no all the same while a
        // search runs.
        if (c.referenced_before) rig.world.stage_reference_search();
        rig.world.set_stage_reference_duration(c.search_seconds);
        rig.world.set_stage_refuses_moves(c.refuses);
        referencing_recorder signals(workflow);
        referencing_progress progress;

        const auto logged = ozu_test::everything_logged_while([&] {
            workflow.start();
            ASSERT_TRUE(signals.wait_for(3));
        });
        EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", c.ending}));
        const auto threads = signals.emitting_threads();
        EXPECT_NE(threads[0], std::this_thread::get_id());
        EXPECT_EQ(threads[1], threads[0]);
        EXPECT_EQ(threads[2], threads[0]);
        EXPECT_FALSE(signals.calibrated_while_running.load());
        EXPECT_EQ(workflow.calibrated(), c.ending == std::string("done"));
        EXPECT_TRUE(workflow.idle());
        EXPECT_EQ(ozu_test::messages(logged, "stage_referencing_workflow", log_level::debug),
                  std::vector<std::string>{"start()"});
        const auto machine_lines = ozu_test::messages(logged, "StateMachine", log_level::debug);
        ASSERT_GE(machine_lines.size(), 3u);
        EXPECT_EQ(machine_lines[0], referencing_machine + " ProcessEvent: \"" + referencing_struct + "start_e");
        EXPECT_EQ(machine_lines[1], referencing_machine + " Transition: " + referencing_struct + "idle_s -> " +
                                        referencing_struct + "running_s");
        EXPECT_EQ(machine_lines[2],
                  referencing_machine + " Action: \"start_a\" Event: \"" + referencing_struct + "start_e");

        // One search; a test at once, then one every 150 ms while it moves:
        // every test but the last found the stage moving. How many tests fit
        // into the search depends on how soon each came; never more than
        // one more than the pauses the search lasts.
        ASSERT_EQ(rig.stage_calls("ReferenceSearch").size(), 1u);
        const auto asked = rig.stage_calls("ReferenceSearch")[0].time;
        std::vector<referencing_sim::call_entry> tests;
        for (const auto& read : rig.stage_calls("GetState"))
            if (read.time > asked) tests.push_back(read);
        ASSERT_FALSE(tests.empty());
        EXPECT_LE(tests.size(), c.polls + 1);
        for (std::size_t i = 0; i < tests.size(); ++i) {
            EXPECT_EQ(tests[i].answer.toInt() == stage_moving_state, i + 1 < tests.size()) << i;
            if (i > 0) {
                EXPECT_GE(tests[i].time - tests[i - 1].time, 150ms) << i;
            }
        }
        if (c.ending == std::string("aborted")) {
            EXPECT_FALSE(rig.stage_calls("Stop").empty());
        }

        // The item showed busy without a percentage and is finished.
        const auto texts = progress.all();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Referencing Stage"), texts.end());
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "");
    }
}

TEST(stage_referencing_workflow, an_abort_stops_the_stage_at_once_and_ends_the_search_within_one_test) {
    referencing_rig rig;
    auto& workflow = *rig.workflow;
    rig.world.set_stage_reference_duration(1000.0);
    referencing_recorder signals(workflow);
    referencing_progress progress;
    workflow.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_calls("GetState").size() >= 2; }));
    EXPECT_TRUE(workflow.running());
    EXPECT_FALSE(workflow.calibrated());

    const auto lines = ozu_test::records_logged_while("stage_referencing_workflow", log_level::debug, [&] {
        workflow.abort();
        // Stopped before abort() returned: the stage no longer searches.
        EXPECT_FALSE(rig.stage_calls("Stop").empty());
        EXPECT_FALSE(rig.world.stage_moving());
        ASSERT_TRUE(signals.wait_for(3));
    });
    EXPECT_EQ(ozu_test::messages(lines), std::vector<std::string>{"abort()"});
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "aborted"}));
    const auto worker = signals.emitting_threads()[0];
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(signals.emitting_threads()[2], worker);
    // The abort sets its flag before it stops the stage. Whatever the
    // worker was doing then, it reported after at most the one pause between
    // two tests that it began before it saw the flag.
    ASSERT_EQ(rig.stage_calls("Stop").size(), 1u);
    const auto stopped_at = rig.stage_calls("Stop")[0].time;
    std::size_t pauses_after_stop = 0;
    for (const auto& pause : rig.time->sleeps_of(worker)) {
        EXPECT_LE(pause.end - pause.begin, 150ms);
        pauses_after_stop += pause.begin >= stopped_at;
    }
    EXPECT_LE(pauses_after_stop, 1u);
    EXPECT_FALSE(rig.world.stage_referenced());
    EXPECT_FALSE(workflow.calibrated());
    ASSERT_TRUE(ozu_test::eventually([&] { return !progress.all().empty() && progress.all().back().empty(); }));

    // Once only, and an abort in idle does nothing.
    workflow.abort();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(signals.texts().size(), 3u);
}

TEST(stage_referencing_workflow, an_abort_or_a_stop_before_the_search_began_starts_none) {
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "stop" : "abort");
        referencing_rig rig;
        auto& workflow = *rig.workflow;
        rig.world.set_stage_reference_duration(1000.0);
        referencing_recorder signals(workflow);
        // The worker waits in the running report until the abort is through.
        std::promise<void> aborted;
        auto go_on = aborted.get_future().share();
        auto hold = workflow.signals_pi().on_state_changed.connect([go_on](referencing_state s) {
            if (s == referencing_state::running) go_on.wait();
        });

        workflow.start();
        ASSERT_TRUE(ozu_test::eventually([&] { return !signals.texts().empty(); }));
        if (by_stop)
            workflow.stop();
        else
            workflow.abort();
        aborted.set_value();
        ASSERT_TRUE(signals.wait_for(3));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "aborted"}));
        EXPECT_TRUE(rig.stage_calls("ReferenceSearch").empty());
        EXPECT_FALSE(rig.world.stage_moving());
    }
}

TEST(stage_referencing_workflow, jogs_follow_their_kind_only_while_idle_and_stop_acts_in_any_state) {
    struct jog {
        int axis;
        double value;
    };
    // The inverted set-up: the stage core's x jogs follow the controller's
    // axis.
    const std::vector<std::vector<jog>> expected_by_kind{
        {}, {{0, -1.0}}, {{0, 1.0}}, {{1, 1.0}}, {{1, -1.0}}, {{2, 1.0}}, {{2, -1.0}}, {},
    };
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "idle");
        referencing_rig rig(20.0);
        auto& workflow = *rig.workflow;
        rig.stage.init(true);
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            rig.server->faults().ignore_calls("Stage", member);
        rig.world.set_stage_reference_duration(1000.0);
        if (running) {
            workflow.start();
            ASSERT_TRUE(ozu_test::eventually([&] { return !rig.stage_calls("ReferenceSearch").empty(); }));
        }
        for (int kind = -1; kind <= 6; ++kind) {
            SCOPED_TRACE(kind);
            rig.server->calls().clear();
            const auto lines = ozu_test::records_logged_while("stage_referencing_workflow", log_level::debug,
                                                              [&] { workflow.move(kind); });
            EXPECT_EQ(ozu_test::messages(lines), std::vector<std::string>{"move() " + std::to_string(kind)});
            std::vector<jog> appended;
            for (const auto& c : rig.stage_calls("AppendToMoveTransaction"))
                appended.push_back({c.arguments.at(0).toInt(), c.arguments.at(1).toDouble()});
            const auto& expected = running ? std::vector<jog>{} : expected_by_kind[static_cast<std::size_t>(kind + 1)];
            ASSERT_EQ(appended.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(appended[i].axis, expected[i].axis);
                EXPECT_EQ(appended[i].value, expected[i].value);
            }
        }

        rig.server->calls().clear();
        const auto lines =
            ozu_test::records_logged_while("stage_referencing_workflow", log_level::debug, [&] { workflow.stop(); });
        EXPECT_EQ(ozu_test::messages(lines), std::vector<std::string>{"stop()"});
        // At once, on this thread.
        EXPECT_GE(rig.stage_calls("Stop").size(), 1u);
        EXPECT_FALSE(rig.world.stage_moving());
        EXPECT_EQ(&workflow.speed_percent(), &rig.stage.speed_percent());
        // A search whose stage stopped unreferenced ends by itself.
        EXPECT_TRUE(ozu_test::eventually([&] { return workflow.idle(); }));
    }
}

TEST(stage_referencing_workflow, destroying_the_module_during_a_search_returns_promptly_and_stops_the_stage) {
    referencing_rig rig;
    rig.world.set_stage_reference_duration(1000.0);
    rig.workflow->start();
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_calls("GetState").size() >= 2; }));
    ASSERT_TRUE(rig.world.stage_moving());

    const auto before = std::chrono::steady_clock::now();
    rig.workflow.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(rig.world.stage_moving());
    EXPECT_FALSE(rig.world.stage_referenced());
}

TEST(stage_referencing_workflow, a_failure_on_the_worker_is_logged_and_an_abort_still_ends_the_run) {
    referencing_rig rig;
    auto& workflow = *rig.workflow;
    rig.world.set_stage_reference_duration(1000.0);
    referencing_recorder signals(workflow);
    auto failing = workflow.signals_pi().on_state_changed.connect([](referencing_state s) {
        if (s == referencing_state::running) throw std::runtime_error("listener failed");
    });

    const auto errors = ozu_test::records_logged_while("stage_referencing_workflow_impl", log_level::error, [&] {
        workflow.start();
        ASSERT_TRUE(signals.wait_for(1));
        std::this_thread::sleep_for(50ms);
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message.rfind("Exception: ", 0), 0u);
    EXPECT_NE(errors[0].message.find("listener failed"), std::string::npos);
    // The machine stays where it was; no search was asked for.
    EXPECT_TRUE(workflow.running());
    EXPECT_TRUE(rig.stage_calls("ReferenceSearch").empty());

    workflow.abort();
    ASSERT_TRUE(signals.wait_for(3));
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "aborted"}));
    EXPECT_TRUE(workflow.idle());
}

// A search whose stage stopped unreferenced ends with an abort of its own
// run. When the operator's abort and a new start come between the end of
// its search and that abort (the worker holds its answer from the
// controller; the operator's abort waits for the controller's stop, and the
// new start for the abort), the late abort finds a run that is not its own
// and leaves it alone: the new search completes.
TEST(stage_referencing_workflow, the_late_end_of_a_stopped_search_does_not_abort_the_search_started_after_it) {
    using namespace std::chrono_literals;
    referencing_rig rig;
    auto& workflow = *rig.workflow;
    namespace mt = kelvora::kvostd::mt;
    // Latencies of these lengths mark the held controller calls.
    const double answer_mark = 0.015625;
    const double stop_mark = 0.03125;
    const auto as_duration = [](double seconds) {
        return std::chrono::duration_cast<mt::time_source::duration>(std::chrono::duration<double>(seconds));
    };
    auto answer_gate = std::make_shared<ozu_test::gated_time_source>(rig.time, as_duration(answer_mark));
    auto stop_gate = std::make_shared<ozu_test::gated_time_source>(answer_gate, as_duration(stop_mark));
    const mt::scoped_time_source gated(stop_gate);
    referencing_recorder signals(workflow);
    std::atomic<std::uint32_t> worker{0};
    auto worker_id = workflow.signals_pi().on_state_changed.connect([&](referencing_state) {
        if (worker == 0) worker = kelvora::kvostd::mt::current_thread_id();
    });

    // The first search: the stage refuses it and stops at once, and the
    // worker asks whether it is referenced; the answer is held.
    rig.world.set_stage_refuses_moves(true);
    rig.server->faults().delay("Stage", "IsReferenced", answer_mark);
    answer_gate->close();
    workflow.start();
    ASSERT_NE(answer_gate->wait_for_held(), 0u);

    // The operator's abort, held in the controller's stop behind that
    // answer, with the machine locked.
    rig.server->faults().delay("Stage", "Stop", stop_mark);
    stop_gate->close();
    std::atomic<std::uint32_t> aborting{0};
    std::thread aborter([&] {
        aborting = kelvora::kvostd::mt::current_thread_id();
        workflow.abort();
    });
    ASSERT_TRUE(ozu_test::eventually([&] { return aborting != 0 && ozu_test::thread_blocked(aborting); }));

    // The new start waits for the abort's end.
    rig.world.set_stage_refuses_moves(false);
    rig.world.set_stage_reference_duration(0.3);
    std::atomic<std::uint32_t> starting{0};
    std::thread starter([&] {
        starting = kelvora::kvostd::mt::current_thread_id();
        workflow.start();
    });
    ASSERT_TRUE(ozu_test::eventually([&] { return starting != 0 && ozu_test::thread_blocked(starting); }));

    // The worker gets its answer (the controller goes on to the held stop)
    // and waits for the machine behind the start.
    answer_gate->open();
    ASSERT_NE(stop_gate->wait_for_held(), 0u);
    ASSERT_TRUE(ozu_test::eventually([&] { return worker != 0 && ozu_test::thread_blocked(worker); }));
    stop_gate->open();
    aborter.join();
    starter.join();

    ASSERT_TRUE(ozu_test::eventually([&] {
        const auto texts = signals.texts();
        return std::find(texts.begin(), texts.end(), "done") != texts.end() ||
               std::count(texts.begin(), texts.end(), "aborted") > 1;
    }));
    ASSERT_TRUE(ozu_test::eventually([&] { return workflow.idle(); }));
    // The first run's report of its abort comes once, and tells the state
    // of the moment (the second run may run by then); the second run ends
    // done.
    const auto texts = signals.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "aborted"), 1) << testing::PrintToString(texts);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "done"), 1) << testing::PrintToString(texts);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), (std::vector<std::string>{"state 0", "done"}));
    EXPECT_TRUE(workflow.calibrated());
    EXPECT_EQ(rig.stage_calls("ReferenceSearch").size(), 2u);
}
