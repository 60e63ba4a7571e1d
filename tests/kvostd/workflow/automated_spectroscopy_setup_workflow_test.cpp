// The set-up workflow of an automated measurement: its steps, how it follows
// the automated spectroscopy workflow and the lens-to-stage correlation, and
// its teardown.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spectroscopy_setup_recorder.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"
#include "support/logged_records.h"

namespace {

namespace workflow = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using setup_impl = workflow::automated_spectroscopy_setup_workflow_impl;
using setup_state = setup_impl::state_type;
using setup_meta = setup_impl::meta_state_type;
using setup_followed_state = workflow::automated_spec_workflow_common::state;

// The log checks in this file pick records by this name and then compare whole lists, so a message
// moved to another logger shows up as a missing line.
const std::string setup_impl_logger = "automated_spectroscopy_setup_workflow_impl";
// Compared for equality with the one debug record of a correlation done, so any change of wording
// or punctuation in that message has to be made here too.
const std::string setup_correlation_line =
    "lens_correlation_.signals_pi().on_done(), clearing automated_spec_.experiment_image({});";

// A black picture of 8 rows and 10 columns. The tests below only ask whether the automated
// workflow holds a picture, so its content, key and geometry play no part in the results.
std::shared_ptr<kelvora::kvostd::util::experiment_image> setup_test_picture() {
    return kelvora::kvostd::util::experiment_image::create(cv::Mat(8, 10, CV_8UC3, cv::Scalar(0, 0, 0)),
                                                           kelvora::kvostd::core::system_key::from_string(
                                                               "5a1c7e20-3b9d-4c61-8f42-7d0e2b6a9c15"),
                                                           {0.0, 0.0}, {1e-3, 1e-3});
}

// The set-up workflow over an automated workflow whose run bodies do
// nothing, and a plain signal for the correlation's done.
struct setup_bench {
    // The order matters: the set-up workflow is built on the finished flow and the correlation
    // signal, and the recorder on the finished set-up workflow. The quiet bodies are bound first,
    // so a later start_run() finds them in place.
    setup_bench() : flow(rig.make_workflow()) {
        ozu_test::bind_quiet_bodies(flow->impl().machine());
        setup = std::make_unique<setup_impl>(*flow, correlation_done);
        told = std::make_unique<ozu_test::automated_spectroscopy_setup_recorder>(*setup);
    }
    // Releases the observer before what it observes: the recorder refers to the set-up workflow,
    // which refers to the flow and the signal. A test may have reset both already, as the teardown
    // test does; reset() on an empty pointer does nothing.
    ~setup_bench() {
        told.reset();
        setup.reset();
    }

    // Walks to a step with next(); step 4 starts the automated workflow from 3.
    void go_to_step(int step) {
        // Step 2 takes two calls of next(), while steps 3 and 4 both take three, because next()
        // does not lead from step 3 to step 4.
        for (int i = 0; i < std::min(step, 3); ++i) setup->next();
        if (step == 4) start_run();
        // Empties the recorder, so that a test sees only the reports that come after the walk.
        told->take();
    }
    // The quiet bodies report nothing; the workflow's own state report stands in.
    void announce() { flow->signals_pi().on_state_changed.emit(flow->state()); }
    // The state is checked before announce(), which sends whatever state the flow has at that
    // moment. A failed ASSERT leaves only this helper, not the test that called it, and then
    // nothing is announced.
    void start_run() {
        flow->start();
        ASSERT_EQ(flow->state(), setup_followed_state::running);
        announce();
    }
    // Announcing idle is what brings a set-up workflow in step 4 back to step 3; the abort alone
    // would not reach it, since the quiet bodies send no report.
    void end_run() {
        flow->abort();
        ASSERT_EQ(flow->state(), setup_followed_state::idle);
        announce();
    }

    // Declared before flow, because the constructor's initialiser makes flow from it, and members
    // are initialised in the order of declaration.
    ozu_test::automated_spec_rig rig;
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    // Stands above setup so that the signal is alive both when the set-up workflow connects to it
    // and when that workflow goes away.
    tolvo::sigslot_unorderedslots::signal<void()> correlation_done;
    std::unique_ptr<setup_impl> setup;
    std::unique_ptr<ozu_test::automated_spectroscopy_setup_recorder> told;
};

// The action names of the machine's Action lines, in order.
std::vector<std::string> setup_actions(const std::vector<ozu_test::log_record>& records) {
    // Cuts the names out of the message text. A line ending in Action: "update_a" gives update_a,
    // and records of other loggers or other machines are skipped.
    std::vector<std::string> names;
    const std::string machine = "automated_spectroscopy_setup_workflow_sm\" Action: \"";
    for (const auto& r : records) {
        if (r.logger_name != "StateMachine") continue;
        const auto at = r.message.find(machine);
        if (at == std::string::npos) continue;
        const auto first = at + machine.size();
        // Takes the text from the end of the marker to the next quote. Without a closing quote the
        // count becomes larger than what is left, and substr() returns the rest of the message.
        names.push_back(r.message.substr(first, r.message.find('"', first) - first));
    }
    return names;
}

TEST(automated_spectroscopy_setup_workflow, a_new_workflow_stands_at_the_definition_and_next_walks_the_steps) {
    setup_bench bench;
    EXPECT_EQ(bench.setup->state(), setup_state::define_measurement);
    EXPECT_EQ(bench.setup->meta_state(), setup_meta::editable);
    EXPECT_TRUE(bench.setup->idle());
    EXPECT_TRUE(bench.told->seen().empty());

    // Four calls but three reports: the fourth finds the workflow in step 3, leaves it there and
    // stays silent.
    for (int i = 0; i < 4; ++i) bench.setup->next();
    EXPECT_EQ(bench.told->take(), (std::vector<std::string>{"state 1", "state 2", "state 3"}));
    EXPECT_EQ(bench.setup->state(), setup_state::spectroscopy_setup);
}

// Runs seven requests from five steps, 35 combinations, and builds a new bench for each so that no
// step or report carries over.
TEST(automated_spectroscopy_setup_workflow, each_request_in_each_step_reports_its_target_once_or_nothing) {
    struct request {
        const char* name;
        std::function<void(setup_impl&)> call;
        // The step it leads to from each of the steps 0 to 4; -1 for none.
        std::vector<int> target;
    };
    // In the abort row, steps 1 to 3 lead to 0, while step 0 and the run in step 4 give nothing. A
    // go-to aimed at the step it starts from still counts: goto_stage_move() from step 1 reports
    // "state 1" again.
    const std::vector<request> requests = {
        {"next", [](setup_impl& s) { s.next(); }, {1, 2, 3, -1, -1}},
        {"back", [](setup_impl& s) { s.back(); }, {-1, 0, 1, 2, -1}},
        {"abort", [](setup_impl& s) { s.abort(); }, {-1, 0, 0, 0, -1}},
        {"goto_measurement_definition", [](setup_impl& s) { s.goto_measurement_definition(); }, {0, 0, 0, 0, -1}},
        {"goto_stage_move", [](setup_impl& s) { s.goto_stage_move(); }, {1, 1, 1, 1, -1}},
        {"goto_take_image", [](setup_impl& s) { s.goto_take_image(); }, {2, 2, 2, 2, -1}},
        {"goto_setup_spectroscopy", [](setup_impl& s) { s.goto_setup_spectroscopy(); }, {3, 3, 3, 3, -1}},
    };
    for (const auto& r : requests) {
        for (int from = 0; from < 5; ++from) {
            SCOPED_TRACE(std::string(r.name) + " from " + std::to_string(from));
            setup_bench bench;
            bench.go_to_step(from);
            const int target = r.target[static_cast<std::size_t>(from)];
            // Only the request runs inside the capture; the walk to the starting step has logged
            // actions of its own, which would spoil the comparison.
            const auto records = ozu_test::everything_logged_while([&] { r.call(*bench.setup); });

            const auto seen = bench.told->take();
            std::vector<std::string> actions;
            // With no target the actions list stays empty, so the checks after this branch also
            // demand that no action was logged.
            if (target < 0) {
                EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);
                EXPECT_EQ(static_cast<int>(bench.setup->state()), from);
            } else {
                EXPECT_EQ(seen, std::vector<std::string>{"state " + std::to_string(target)});
                EXPECT_EQ(static_cast<int>(bench.setup->state()), target);
                // An abort that leads somewhere runs abort_a before update_a. The other requests
                // run update_a alone, and the comparison below includes the order.
                if (std::string(r.name) == "abort") actions.push_back("abort_a");
                actions.push_back("update_a");
            }
            EXPECT_EQ(setup_actions(records), actions);
            // Each action says so under the workflow's own logger.
            const auto lines = ozu_test::messages(records, setup_impl_logger, log_level::debug);
            // Has to stop the test on a mismatch, because the loop below uses the number of lines
            // to index actions.
            ASSERT_EQ(lines.size(), actions.size());
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_NE(lines[i].find("sm_" + actions[i]), std::string::npos) << lines[i];
        }
    }
}

// One thread walks with go-tos while another keeps asking for the state. No automated run is
// started here, so an answer of spectroscopy_running can only come from a half-finished go-to.
TEST(automated_spectroscopy_setup_workflow, another_thread_never_sees_the_gap_inside_a_go_to) {
    setup_bench bench;
    // In this order the steps go 1, 2, 3, 0 and round again, so every go-to changes the step.
    const std::vector<std::function<void(setup_impl&)>> go_tos = {
        [](setup_impl& s) { s.goto_stage_move(); }, [](setup_impl& s) { s.goto_take_image(); },
        [](setup_impl& s) { s.goto_setup_spectroscopy(); }, [](setup_impl& s) { s.goto_measurement_definition(); }};
    constexpr int rounds = 4000;
    std::atomic<bool> walking{true};
    std::atomic<int> failures{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (walking.load()) {
            try {
                const auto s = bench.setup->state();
                if (s == setup_state::spectroscopy_running) ++failures;
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // counted as a failure instead.
                ++failures;
            }
            ++reads;
        }
    });
    for (int i = 0; i < rounds; ++i) go_tos[static_cast<std::size_t>(i) % go_tos.size()](*bench.setup);
    // Must come before join(), since the reader loops until it sees this flag. The join in turn
    // comes before the counters are checked.
    walking = false;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    // Without a single read, zero failures would prove nothing.
    EXPECT_GT(reads.load(), 0);
    // One report for each of the 4000 go-tos, with none lost or doubled while the other thread was
    // reading.
    EXPECT_EQ(bench.told->take().size(), static_cast<std::size_t>(rounds));
}

TEST(automated_spectroscopy_setup_workflow, follows_the_automated_workflow_only_from_the_spectroscopy_set_up) {
    struct follow_case {
        int step;
        std::vector<std::string> on_start;
        int while_running;
        std::vector<std::string> on_return;
    };
    // From step 3 a run leads to step 4 and its end back to 3. From steps 0 to 2 both lists are
    // empty, so the run passes unnoticed.
    const std::vector<follow_case> cases = {
        {3, {"state 4"}, 4, {"state 3"}},
        {0, {}, 0, {}},
        {1, {}, 1, {}},
        {2, {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        setup_bench bench;
        bench.go_to_step(c.step);

        bench.start_run();
        EXPECT_EQ(bench.told->take(), c.on_start);
        EXPECT_EQ(static_cast<int>(bench.setup->state()), c.while_running);
        // Only step 4 counts as busy; in the other cases the set-up workflow stays idle although
        // the automated workflow is running.
        EXPECT_EQ(bench.setup->idle(), c.while_running != 4);
        // Reports while running change nothing more.
        bench.announce();
        EXPECT_TRUE(bench.told->take().empty());

        bench.end_run();
        EXPECT_EQ(bench.told->take(), c.on_return);
        EXPECT_EQ(static_cast<int>(bench.setup->state()), c.step);
    }
}

// The cases share one bench, so each starts from the meta state the one before left behind. In the
// last case the second call sets the value already held, and it is reported and logged all the
// same.
TEST(automated_spectroscopy_setup_workflow, the_run_outcome_and_the_caller_set_the_meta_state_each_time) {
    setup_bench bench;
    const auto s = bench.flow->signals_pi();
    struct meta_case {
        const char* name;
        std::function<void()> trigger;
        std::vector<std::string> told;
        setup_meta ends;
    };
    const std::vector<meta_case> cases = {
        {"on_done", [&] { s.on_done.emit(); }, {"meta 1"}, setup_meta::read_only},
        {"on_aborted", [&] { s.on_aborted.emit(); }, {"meta 0"}, setup_meta::editable},
        {"read_only twice",
         [&] {
             bench.setup->meta_state(setup_meta::read_only);
             bench.setup->meta_state(setup_meta::read_only);
         },
         {"meta 1", "meta 1"},
         setup_meta::read_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = ozu_test::everything_logged_while(c.trigger);
        EXPECT_EQ(bench.told->take(), c.told);
        EXPECT_EQ(bench.setup->meta_state(), c.ends);
        // Builds the expected log text from the last character of the report: "meta 1" becomes
        // "meta_state()  state: 1 ", with two spaces in the middle and one at the end. This works
        // only for one-digit values.
        std::vector<std::string> logged;
        for (const auto& t : c.told)
            logged.push_back("meta_state()  state: " + t.substr(t.size() - 1) + " ");
        EXPECT_EQ(ozu_test::messages(records, setup_impl_logger, log_level::debug), logged);
        // The step stays where it was.
        EXPECT_EQ(bench.setup->state(), setup_state::define_measurement);
    }
}

TEST(automated_spectroscopy_setup_workflow, the_correlation_drops_the_picture_in_every_step_but_not_during_a_run) {
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        setup_bench bench;
        // Set before the walk: in step 4 the automated workflow is already running and would
        // ignore the picture.
        bench.flow->experiment_image(setup_test_picture());
        ASSERT_TRUE(bench.flow->experiment_image());
        bench.go_to_step(step);

        // The line is logged in all five steps, including step 4, where the picture nevertheless
        // stays.
        const auto records = ozu_test::everything_logged_while([&] { bench.correlation_done.emit(); });

        EXPECT_EQ(ozu_test::messages(records, setup_impl_logger, log_level::debug),
                  std::vector<std::string>{setup_correlation_line});
        // The automated workflow ignores a picture while it runs.
        EXPECT_EQ(bench.flow->experiment_image() != nullptr, step == 4);
        EXPECT_TRUE(bench.told->take().empty());
        EXPECT_EQ(static_cast<int>(bench.setup->state()), step);
    }
}

// Starts in step 3, the one step from which a run is followed, so a slot left behind would have
// something to do when the run starts.
TEST(automated_spectroscopy_setup_workflow, once_destroyed_no_signal_of_either_source_reaches_it) {
    setup_bench bench;
    bench.go_to_step(3);
    bench.flow->experiment_image(setup_test_picture());
    bench.told.reset();
    bench.setup.reset();

    const auto s = bench.flow->signals_pi();
    const auto records = ozu_test::everything_logged_while([&] {
        bench.start_run();
        bench.end_run();
        s.on_done.emit();
        s.on_aborted.emit();
        bench.correlation_done.emit();
    });

    EXPECT_TRUE(ozu_test::messages(records, setup_impl_logger, log_level::debug).empty());
    // The correlation's done was emitted above, so a picture that is still held shows that nothing
    // reacted to it.
    EXPECT_TRUE(bench.flow->experiment_image());
    // Counts of zero also catch a slot that stays connected but does nothing visible when called.
    EXPECT_EQ(bench.correlation_done.connected_slot_count(), 0u);
    EXPECT_EQ(s.on_state_changed.connected_slot_count(), 0u);
    EXPECT_EQ(s.on_done.connected_slot_count(), 0u);
    EXPECT_EQ(s.on_aborted.connected_slot_count(), 0u);
}

}  // namespace
