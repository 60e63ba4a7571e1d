// The laser alignment workflow on the simulated scan head: the readout per
// cycle, starting and stopping, early aborts, failures and destruction.

#include "kvostd/workflow/laser_align_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "kvostd/workflow/laser_align_workflow_impl.h"
#include "support/eventually.h"
#include "support/gated_time_source.h"
#include "support/logged_records.h"
#include "support/thread_state.h"
#include "support/ticked_loop.h"
#include "support/watchdog.h"

namespace {

namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;
namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using laser_state = wf::laser_align_workflow_common::state;
using namespace std::chrono_literals;

// The rig on an instant time line, with the workflow over its scan head.
struct laser_align_rig {
    explicit laser_align_rig(ozu_test::cantilever_step_rig::options options = {})
        : steps(time, options),
          workflow(std::make_unique<wf::laser_align_workflow>(*steps.scan_head, *steps.cantilever)) {}

    std::shared_ptr<mt::instant_time_source> time = std::make_shared<mt::instant_time_source>();
    ozu_test::cantilever_step_rig steps;
    std::unique_ptr<wf::laser_align_workflow> workflow;
};

// What the workflow signals, from its worker.
struct laser_align_recorder {
    explicit laser_align_recorder(wf::laser_align_workflow& workflow) {
        on_state = workflow.signals_pi().state_changed.connect([this](laser_state s) {
            std::lock_guard lock(mutex);
            states.push_back(s);
        });
        on_update = workflow.signals_pi().updated.connect([this] {
            worker = std::this_thread::get_id();
            ++updates;
        });
    }
    std::vector<laser_state> state_list() {
        std::lock_guard lock(mutex);
        return states;
    }
    bool ended() {
        return ozu_test::eventually([&] {
            const auto s = state_list();
            return !s.empty() && s.back() == laser_state::idle;
        });
    }

    std::mutex mutex;
    std::vector<laser_state> states;
    std::atomic<int> updates{0};
    std::atomic<std::thread::id> worker{};
    tolvo::sigslot_connection on_state, on_update;
};

std::vector<std::string> laser_align_lines(const std::vector<ozu_test::log_record>& records, const std::string& logger,
                                           log_level level) {
    return ozu_test::messages(records, logger, level);
}

bool laser_align_mentions(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

}  // namespace

TEST(laser_align_workflow, each_cycle_publishes_the_detector_in_percent_and_signals_only_changed_values) {
    struct detector_case {
        const char* what;
        sim::laser_state laser;
        double lateral;
        double normal;
        double signal;
        bool on_detector;
    };
    // Each row is the world's laser during one cycle, in order.
    const std::vector<detector_case> cases{
        {"on the detector (49)", {true, 1.5, 0.25, -0.1}, 25.0, -10.0, 150.0, true},
        {"the same again", {true, 1.5, 0.25, -0.1}, 25.0, -10.0, 150.0, true},
        {"laser off (55)", {false, 1.5, 0.25, -0.1}, 0.0, 0.0, 0.0, false},
        {"beyond the detector sideways (51)", {true, 0.8, 1.5, 0.1}, 150.0, 10.0, 80.0, false},
        {"beyond it vertically (52)", {true, 0.8, 0.1, -1.2}, 10.0, -120.0, 80.0, false},
        {"back on the detector", {true, 0.5, -0.3, 0.2}, -30.0, 20.0, 50.0, true},
    };
    // The laser starts off, so that switching it on is a write.
    laser_align_rig rig({.laser_on = false});
    auto first = cases.front().laser;
    first.on = false;
    rig.steps.world.set_laser(first);
    auto& workflow = *rig.workflow;
    auto& values = workflow.properties();

    struct reading {
        double lateral, normal, signal;
        bool on_detector;
        int changes;  // value signals of the three properties in this cycle
    };
    std::vector<reading> readings;
    std::atomic<int> changes{0};
    std::vector<tolvo::sigslot_connection> counted;
    for (auto* p : {&values.lateral_deflection_, &values.normal_deflection_, &values.detector_signal_})
        counted.push_back(p->value_changed().connect([&](double) { ++changes; }));
    laser_align_recorder seen(workflow);
    // On the worker, after each cycle: keep what it published, give the
    // world the next row's laser, or stop after the last row.
    auto next_row = workflow.signals_pi().updated.connect([&] {
        readings.push_back({values.lateral_deflection_.get_value(), values.normal_deflection_.get_value(),
                            values.detector_signal_.get_value(), values.laser_on_detector_.load(),
                            changes.exchange(0)});
        if (readings.size() < cases.size())
            rig.steps.world.set_laser(cases[readings.size()].laser);
        else
            workflow.abort();
    });

    workflow.start();
    ASSERT_TRUE(seen.ended());
    ASSERT_EQ(readings.size(), cases.size());
    double lateral = 0.0, normal = 0.0, signal = 0.0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(readings[i].lateral, c.lateral);
        EXPECT_DOUBLE_EQ(readings[i].normal, c.normal);
        EXPECT_DOUBLE_EQ(readings[i].signal, c.signal);
        EXPECT_EQ(readings[i].on_detector, c.on_detector);
        const int changed = (c.lateral != lateral) + (c.normal != normal) + (c.signal != signal);
        EXPECT_EQ(readings[i].changes, changed);
        lateral = c.lateral, normal = c.normal, signal = c.signal;
    }

    // The aborted cycle was completed; each cycle slept 100 ms on the worker.
    EXPECT_EQ(seen.updates.load(), static_cast<int>(cases.size()));
    std::vector<mt::time_source::duration> worker_sleeps;
    for (const auto& s : rig.time->sleeps())
        if (s.thread == seen.worker.load()) worker_sleeps.push_back(s.length);
    EXPECT_EQ(worker_sleeps, std::vector<mt::time_source::duration>(cases.size(), 100ms));
    EXPECT_EQ(seen.state_list(), (std::vector<laser_state>{laser_state::running, laser_state::idle}));
    EXPECT_FALSE(workflow.running());

    // The readout stays as the last cycle left it, in percent, and the
    // laser stays on: it was switched on once and never off.
    EXPECT_DOUBLE_EQ(values.lateral_deflection_.get_value(), -30.0);
    EXPECT_DOUBLE_EQ(values.normal_deflection_.get_value(), 20.0);
    EXPECT_DOUBLE_EQ(values.detector_signal_.get_value(), 50.0);
    EXPECT_TRUE(values.laser_on_detector_.load());
    for (auto* p : {&values.lateral_deflection_, &values.normal_deflection_, &values.detector_signal_})
        EXPECT_EQ(p->get_unit(), "%");
    EXPECT_EQ(rig.steps.scan_head_writes("LaserOn"), std::vector<QVariant>{true});
    EXPECT_TRUE(rig.steps.world.laser().on);
    EXPECT_TRUE(rig.steps.scan_head->laser_on().get_value());
}

TEST(laser_align_workflow, a_second_start_is_ignored_and_an_abort_while_idle_does_nothing) {
    laser_align_rig rig;
    auto& workflow = *rig.workflow;
    laser_align_recorder seen(workflow);

    const auto records = ozu_test::everything_logged_while([&] {
        workflow.abort();
        EXPECT_FALSE(workflow.running());
        workflow.start();
        EXPECT_TRUE(workflow.running());
        workflow.start();
        ASSERT_TRUE(ozu_test::eventually([&] { return seen.updates.load() >= 3; }));
        workflow.abort();
        ASSERT_TRUE(seen.ended());
        EXPECT_FALSE(workflow.running());
        // A later abort finds nothing to stop.
        workflow.abort();
    });

    // One loop, one running and one idle; the idle abort emitted nothing.
    EXPECT_EQ(seen.state_list(), (std::vector<laser_state>{laser_state::running, laser_state::idle}));
    const auto traces = laser_align_lines(records, "laser_align_workflow", log_level::info);
    ASSERT_EQ(traces.size(), 5u);
    for (const std::size_t i : {0u, 3u, 4u})
        EXPECT_TRUE(laser_align_mentions(traces[i], "laser_align_workflow::abort")) << traces[i];
    for (const std::size_t i : {1u, 2u})
        EXPECT_TRUE(laser_align_mentions(traces[i], "laser_align_workflow::start")) << traces[i];

    // The machine's lines: the second start_e finds the loop not stopping
    // and changes nothing; the loop's end finds no start after the abort.
    const std::string machine = "SM: \"class kelvora::kvostd::workflow::laser_align_workflow_sm\" ";
    const std::string event = "struct kelvora::kvostd::workflow::laser_align_workflow_sm::";
    const std::string no_restart = machine + "Guard: \"restart_g\" Event: \"" + event + "abort_e\" Result: [Reject]";
    const std::vector<std::string> expected{
        machine + "ProcessEvent: \"" + event + "start_e",
        machine + "Guard: \"start_g\" Event: \"" + event + "start_e\" Result: [OK]",
        machine + "Transition: " + event + "idle_s -> " + event + "running_s",
        machine + "Action: \"start_a\" Event: \"" + event + "start_e",
        machine + "ProcessEvent: \"" + event + "start_e",
        machine + "Guard: \"stopping_g\" Event: \"" + event + "start_e\" Result: [Reject]",
        machine + "ProcessEvent: \"" + event + "abort_e",
        no_restart,
        no_restart,
        machine + "Transition: " + event + "running_s -> " + event + "idle_s",
        machine + "Action: \"idle_a\" Event: \"" + event + "abort_e",
    };
    EXPECT_EQ(laser_align_lines(records, "StateMachine", log_level::debug), expected);
}

TEST(laser_align_workflow, an_abort_before_the_first_cycle_and_a_failing_cycle_both_end_idle) {
    enum class ending { abort_before_the_first_cycle, listener_throws_in_the_cycle };
    for (const auto how : {ending::abort_before_the_first_cycle, ending::listener_throws_in_the_cycle}) {
        const bool early_abort = how == ending::abort_before_the_first_cycle;
        SCOPED_TRACE(early_abort ? "abort before the first cycle" : "a listener throws in the cycle");
        laser_align_rig rig;
        auto& workflow = *rig.workflow;
        laser_align_recorder seen(workflow);

        // The loop's first act is to publish `running`; held there, it has
        // not looked at its flag yet when abort() comes.
        std::promise<void> aborted;
        auto held = aborted.get_future().share();
        tolvo::sigslot_connection hold;
        if (early_abort)
            hold = workflow.signals_pi().state_changed.connect([held](laser_state s) {
                if (s == laser_state::running) held.wait();
            });
        std::atomic<int> throws{0};
        auto failing = workflow.properties().lateral_deflection_.value_changed().connect([&](double) {
            if (!early_abort && throws++ == 0) throw std::runtime_error("the detector went away");
        });

        const auto records = ozu_test::everything_logged_while([&] {
            workflow.start();
            if (early_abort) {
                workflow.abort();
                aborted.set_value();
            }
            ASSERT_TRUE(seen.ended());
        });
        hold.disconnect();
        EXPECT_EQ(seen.updates.load(), 0);
        EXPECT_FALSE(workflow.running());
        EXPECT_EQ(seen.state_list(), (std::vector<laser_state>{laser_state::running, laser_state::idle}));
        const auto errors = laser_align_lines(records, "laser_align_workflow_impl", log_level::error);
        if (early_abort) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u) << errors[0];
            EXPECT_TRUE(laser_align_mentions(errors[0], "the detector went away")) << errors[0];
        }

        // Not stuck: the next start runs cycles again.
        workflow.start();
        ASSERT_TRUE(ozu_test::eventually([&] { return seen.updates.load() >= 2; }));
        workflow.abort();
        ASSERT_TRUE(ozu_test::eventually([&] { return seen.state_list().size() == 4u; }));
        EXPECT_EQ(seen.state_list().back(), laser_state::idle);
    }
}

TEST(laser_align_workflow, destroying_it_while_running_logs_then_aborts_and_calls_no_updated_listener_after_that) {
    laser_align_rig rig;
    std::atomic<int> updates{0};
    auto listener = rig.workflow->signals_pi().updated.connect([&] {
        ++updates;
        kelvora::kvostd::util::log_info("laser_align_workflow_test", "updated");
    });

    const auto records = ozu_test::everything_logged_while([&] {
        rig.workflow->start();
        ASSERT_TRUE(ozu_test::eventually([&] { return updates.load() >= 3; }));
        ozu_test::must_return("destroying the running laser alignment", [&] { rig.workflow.reset(); });
    });

    std::vector<std::string> order;
    for (const auto& r : records) {
        if (r.logger_name == "laser_align_workflow_test") order.push_back("updated");
        if (r.logger_name == "laser_align_workflow" && laser_align_mentions(r.message, "~laser_align_workflow"))
            order.push_back("destructor");
        if (r.logger_name == "laser_align_workflow" && laser_align_mentions(r.message, "laser_align_workflow::abort"))
            order.push_back("abort");
    }
    // A cycle under way may still report until the destructor silences
    // `updated`, which it does before it aborts.
    ASSERT_EQ(order.back(), "abort");
    const auto destructor = std::find(order.begin(), order.end(), "destructor");
    ASSERT_NE(destructor, order.end());
    EXPECT_EQ(std::count(order.begin(), order.end(), "destructor"), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), "abort"), 1);
    EXPECT_EQ(std::count(order.begin(), destructor, "updated"), std::count(order.begin(), order.end(), "updated"));
    EXPECT_GE(std::count(order.begin(), destructor, "updated"), 3);
    EXPECT_EQ(std::count(order.begin(), order.end(), "updated"), updates.load());
}

// A start that comes after a stop, before the loop has ended (the wizard
// stops and starts the alignment when the operator goes from the second
// laser step to the first, which share their page): the readout goes on,
// whether the loop has not yet seen the stop (held in its pause) or has
// ended and waits to bring the machine back (held at the machine's lock);
// and so wherever the start lands, again and again. A stop after it still
// ends the run.
TEST(laser_align_workflow, a_start_after_a_stop_keeps_the_readout_coming_wherever_the_loop_stands) {
    const ozu_test::watchdog dog("stops and starts of the alignment", std::chrono::seconds(300));
    laser_align_rig rig;
    const auto pause = std::chrono::duration_cast<mt::time_source::duration>(100ms);
    auto gate = std::make_shared<ozu_test::gated_time_source>(rig.time, pause);
    const mt::scoped_time_source gated(gate);
    // The workflow's own machine, to hold its lock.
    wf::laser_align_workflow_impl impl(*rig.steps.scan_head);
    std::atomic<int> readouts{0};
    const auto counting = impl.updated_.connect([&] { ++readouts; });
    const auto keeps_coming = [&] {
        const int seen = readouts.load();
        return ozu_test::eventually([&] { return readouts.load() >= seen + 3; });
    };
    impl.start();
    ASSERT_TRUE(keeps_coming());

    struct restart_case {
        const char* name;
        std::function<void(std::uint32_t loop)> restart;
    };
    const std::vector<restart_case> held_cases{
        {"the loop has not yet seen the stop",
         [&](std::uint32_t) {
             impl.stop();
             impl.start();
             gate->open();
         }},
        {"the loop has ended and waits for the machine",
         [&](std::uint32_t loop) {
             impl.stop();
             impl.machine_.under_lock([&] {
                 gate->open();
                 EXPECT_TRUE(ozu_test::eventually([&] { return ozu_test::thread_blocked(loop); }));
                 impl.start();
             });
         }},
    };
    for (const auto& c : held_cases) {
        SCOPED_TRACE(c.name);
        gate->close();
        const std::uint32_t loop = gate->wait_for_held();
        ASSERT_NE(loop, 0u);
        c.restart(loop);
        ASSERT_TRUE(keeps_coming()) << "the readout froze";
        EXPECT_TRUE(impl.running());
    }

    std::mt19937 random(11u);
    // The pause between stop and start spins on the core rather than
    // yielding it: on a busy machine every yield waited for other threads'
    // time slices, and a run took minutes.
    std::uniform_int_distribution<int> spins(0, 20000);
    std::atomic<int> spun{0};
    for (int rep = 0; rep < 200; ++rep) {
        SCOPED_TRACE("repetition " + std::to_string(rep));
        impl.stop();
        for (int n = spins(random); n > 0; --n) spun.fetch_add(1, std::memory_order_relaxed);
        impl.start();
        ASSERT_TRUE(keeps_coming()) << "the readout froze";
    }
    impl.stop();
    ASSERT_TRUE(ozu_test::eventually([&] { return !impl.running(); }));
}
