// The automated spectroscopy workflow's module and implementation over the
// simulated instrument: construction, public state, the worker, the wiring
// of the measurement definition, and teardown while a task waits.

#include "kvostd/workflow/automated_spec_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using workflow::automated_spec_workflow;
using workflow::automated_spec_workflow_impl;
using sm = workflow::automated_spec_workflow_sm;
using public_state = workflow::automated_spec_workflow_common::state;
using validation = workflow::automated_spec_workflow_common::property_validation;
using ozu_test::messages;

using ozu_test::contains;
// The largest 64-bit value stands for "no grid". It is never a valid index, and adding one wraps
// it round to 0, the first grid.
constexpr std::uint64_t all_ones = 18446744073709551615u;

using probe = ozu_test::automated_spec_probe;
using workflow_rig = ozu_test::automated_spec_rig;
using ozu_test::bind_quiet_bodies;

// Default grids, for tests where only their number matters. A count of 0 gives an empty list and
// not a null one, so callers that mean "no list" pass nullptr themselves.
std::shared_ptr<automated_spec_workflow::grid_list> grids(std::size_t count) {
    auto list = std::make_shared<automated_spec_workflow::grid_list>();
    for (std::size_t i = 0; i < count; ++i)
        list->push_back(std::make_shared<spectroscopy::spectroscopy_measurement_info>());
    return list;
}

// Building the workflow must not log, must not talk to the instrument and must leave usable
// defaults, since all of that is left to configure().
TEST(automated_spec_workflow, a_new_workflow_is_silent_idle_and_unconfigured) {
    workflow_rig rig;
    std::unique_ptr<probe> flow;
    const auto records = ozu_test::everything_logged_while([&] { flow = rig.make_workflow(); });
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(records.empty()) << records.front().logger_name << ": " << records.front().message;
    EXPECT_TRUE(rig.server->calls().entries().empty());

    EXPECT_EQ(flow->state(), public_state::idle);
    EXPECT_TRUE(flow->idle());
    EXPECT_FALSE(flow->running());
    EXPECT_FALSE(flow->has_selected_grid());
    EXPECT_EQ(flow->spec_maps(), nullptr);
    // Starts at 0, a valid index, so that all_ones has to come from the call. Reading the
    // selection is logged by the module, hence the single line.
    std::uint64_t selected = 0;
    const auto lines = ozu_test::records_logged_while(ozu_test::automated_spec_module_logger, log_level::info,
                                                      [&] { selected = flow->selected_grid(); });
    EXPECT_EQ(selected, all_ones);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "selected_grid() 18446744073709551615");
    EXPECT_EQ(flow->experiment_image(), nullptr);

    const auto configuration = flow->impl().stored_configuration();
    EXPECT_TRUE(configuration.stage_system_key.is_nil());
    EXPECT_TRUE(configuration.cantilever_key.is_nil());
    EXPECT_TRUE(configuration.experiment_image_key.is_nil());
    EXPECT_EQ(configuration.approach_type, 0);
    EXPECT_EQ(configuration.property_validation, validation::limited);
    EXPECT_EQ(flow->properties().x_point_count_.get_value(), 2u);
    EXPECT_EQ(flow->properties().grid_x_length_.get_value(), 1e-5);
    EXPECT_EQ(flow->properties().approach_setpoint_.get_value(), 5e-8);

    // The module hands out the implementation's signals, in the block's order.
    const auto outer = flow->signals_pi();
    const auto inner = flow->impl().signals_pi();
    // Addresses of the signals themselves, because the block holds references. Rising addresses
    // show that each name is bound to the signal at its own place. A swapped pair would break the
    // sorting.
    const std::vector<const void*> addresses = {&outer.on_done,
                                                &outer.on_aborted,
                                                &outer.on_experiment_image_changed,
                                                &outer.on_spec_map_list_changed,
                                                &outer.on_grid_selected,
                                                &outer.on_grid_done,
                                                &outer.on_grid_skipped,
                                                &outer.on_data_set_resized,
                                                &outer.on_measurement_started,
                                                &outer.on_calculation_started,
                                                &outer.on_calculation_done,
                                                &outer.on_state_changed,
                                                &outer.on_error,
                                                &outer.on_readiness_changed};
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    // Sorting alone would accept two names bound to the same signal, so equal neighbours are ruled
    // out separately.
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
    EXPECT_EQ(&outer.on_done, &inner.on_done);
    EXPECT_EQ(&outer.on_error, &inner.on_error);
    EXPECT_EQ(&outer.on_readiness_changed, &inner.on_readiness_changed);
}

// Walks the machine through one run and one abort by hand. The quiet bodies send no events of
// their own, so each step makes exactly the one transition it names.
TEST(automated_spec_workflow, every_machine_state_maps_to_its_public_state) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    bind_quiet_bodies(impl.machine());

    struct step {
        const char* state;
        std::function<void()> event;
        public_state expected;
    };
    // Wraps an event in a callable for the table. The event is copied into it, as the temporary is
    // gone by the time the step runs.
    auto to = [&](auto event) { return [&impl, event] { impl.process(event); }; };
    const std::vector<step> walk = {
        {"idle_s", [] {}, public_state::idle},
        {"started_s", to(sm::start_e{}), public_state::running},
        {"approach_sp_test_s", to(sm::started_e{}), public_state::running},
        {"move_to_point_s", to(sm::approach_sp_test_done_e{}), public_state::running},
        {"approach_s", to(sm::move_to_point_done_e{}), public_state::running},
        {"approach_test_s", to(sm::approach_done_e{}), public_state::running},
        {"spec_s", to(sm::approach_test_done_e{}), public_state::running},
        {"spec_skipping_s", to(sm::spec_skipped_e{}), public_state::running},
        {"withdraw_s", to(sm::spec_done_e{}), public_state::running},
        // No grid list: no further grid.
        {"cleanup_s", to(sm::withdraw_done_e{}), public_state::running},
        {"idle_s again", to(sm::cleanup_done_e{}), public_state::idle},
        {"started_s again", to(sm::start_e{}), public_state::running},
        {"approach_sp_test_s again", to(sm::started_e{}), public_state::running},
        {"cleanup_abort_s", to(sm::abort_e{}), public_state::aborting},
        {"idle_s after the abort", to(sm::cleanup_done_e{}), public_state::idle},
    };
    impl.store_grid_list(grids(3));
    for (const auto& s : walk) {
        SCOPED_TRACE(s.state);
        s.event();
        // The three queries must agree at each step. While aborting, both idle() and running() are
        // false, so neither is the opposite of the other.
        EXPECT_EQ(flow->state(), s.expected);
        EXPECT_EQ(flow->idle(), s.expected == public_state::idle);
        EXPECT_EQ(flow->running(), s.expected == public_state::running);
        // Only spec_s allows a skip. Once the skip is under way, in spec_skipping_s, a second one
        // is no longer offered.
        EXPECT_EQ(flow->can_skip_grid(), std::string(s.state) == "spec_s");
        // With the three grids still in place, withdraw_done_e would lead on to the next grid.
        // Dropping the list here makes the next step end in cleanup_s.
        if (std::string(s.state) == "withdraw_s") impl.store_grid_list(nullptr);
    }

    struct selection_case {
        std::size_t grid_count;
        std::uint64_t selected;
        bool has_selected;
    };
    // A selection counts only when its index lies below the number of grids: 2 of 3 does, 3 of 3
    // is one past the end, and all_ones is the unset value. Without a list even index 0 is no
    // selection.
    for (const auto& c : {selection_case{3, 2, true}, selection_case{3, 3, false}, selection_case{0, 0, false},
                          selection_case{3, all_ones, false}}) {
        SCOPED_TRACE(std::to_string(c.grid_count) + " grids, selected " + std::to_string(c.selected));
        impl.store_grid_list(c.grid_count == 0 ? nullptr : grids(c.grid_count));
        impl.selected_grid(c.selected);
        EXPECT_EQ(flow->has_selected_grid(), c.has_selected);
    }
}

// Asks the guard directly and sends no event, so the machine stays idle and the real guard, not a
// quiet one, gives the answer.
TEST(automated_spec_workflow, the_next_grid_exists_below_the_grid_count) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    struct grid_case {
        std::size_t grid_count;  // 0: no list
        std::uint64_t current;
        bool next;
    };
    // The rule is current + 1 < count. With 3 grids, current 1 leads to 2 and there is a next one,
    // while current 2 leads to 3 and there is none. From all_ones the sum wraps to 0, so a fresh
    // run finds its first grid.
    for (const auto& c : {grid_case{0, all_ones, false}, grid_case{3, all_ones, true}, grid_case{3, 0, true},
                          grid_case{3, 1, true}, grid_case{3, 2, false}, grid_case{1, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.grid_count) + " grids, current " + std::to_string(c.current));
        impl.store_grid_list(c.grid_count == 0 ? nullptr : grids(c.grid_count));
        impl.current_grid(c.current);
        EXPECT_EQ(impl.machine().continue_iter_g(), c.next);
    }
}

TEST(automated_spec_workflow, start_abort_and_skip_log_their_signature_then_process_their_event) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    bind_quiet_bodies(flow->impl().machine());
    // The refused guard keeps the machine in idle_s, which the state check at the end of the loop
    // relies on for start(). The other two events leave an idle machine where it is.
    flow->impl().machine().start_g = [] { return false; };
    struct call_case {
        const char* name;
        std::function<void()> call;
        const char* event;
    };
    for (const auto& c :
         {call_case{"automated_spec_workflow::start", [&] { flow->start(); }, "::start_e"},
          call_case{"automated_spec_workflow::abort", [&] { flow->abort(); }, "::abort_e"},
          call_case{"automated_spec_workflow::skip_grid", [&] { flow->skip_grid(); }, "::spec_skipped_e"}}) {
        SCOPED_TRACE(c.name);
        const auto records = ozu_test::everything_logged_while(c.call);
        // Guards the two index accesses below. More records may follow, since the machine also
        // logs how it handled the event.
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[0].logger_name, ozu_test::automated_spec_module_logger);
        EXPECT_EQ(records[0].level, log_level::info);
        EXPECT_TRUE(contains(records[0].message, c.name)) << records[0].message;
        EXPECT_EQ(records[1].logger_name, "StateMachine");
        EXPECT_TRUE(contains(records[1].message, "ProcessEvent")) << records[1].message;
        EXPECT_TRUE(contains(records[1].message, c.event)) << records[1].message;
        EXPECT_EQ(flow->state(), public_state::idle);
    }
}

// Records what the worker's tasks did, and on which thread.
struct task_log {
    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        // The thread's name is read here, so add() has to be called from the task itself and not
        // on its behalf.
        entries.push_back(what + " on " + ozu_test::current_thread_name());
        changed.notify_all();
    }
    // Returns false when the time limit passes first. The count is tested under the lock before
    // sleeping, so entries added before the call are not missed.
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, ozu_test::ticked_loop_limit, [&] { return entries.size() >= n; });
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return entries;
    }
    // Guards entries only. What a task writes elsewhere before calling add() is also visible to a
    // thread that has seen the entry through wait_for_count().
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

TEST(automated_spec_workflow, the_worker_runs_tasks_in_order_and_survives_a_throwing_one) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    bind_quiet_bodies(impl.machine());
    task_log log;
    // Linux keeps at most 15 characters of a thread's name, and this is exactly 15.
    const std::string worker = "automated_spec_";  // the worker's name as the system keeps it

    const auto records = ozu_test::everything_logged_while([&] {
        impl.post([&] { log.add("first"); });
        impl.post([] { throw std::runtime_error("x"); });
        impl.post([&] { log.add("third"); });
        // The throwing task adds no entry, so two entries mean that the third task ran. As tasks
        // run one after the other, the exception has been logged by then as well.
        ASSERT_TRUE(log.wait_for_count(2));
    });
    EXPECT_EQ(log.list(), (std::vector<std::string>{"first on " + worker, "third on " + worker}));
    const auto errors = messages(records, ozu_test::automated_spec_impl_logger, log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    // Finding the prefix at position 0 means that the line starts with it.
    EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u) << errors[0];
    EXPECT_TRUE(contains(errors[0], "x"));

    // A posted body that reports the state sees its row's target.
    std::vector<public_state> states;
    auto connection = flow->signals_pi().on_state_changed.connect([&](public_state s) {
        // The state is stored before the log entry is added. The test thread reads the vector only
        // after waiting for that entry, which is why states needs no lock of its own.
        states.push_back(s);
        log.add("state");
    });
    // Both bodies run on the worker after the transition. They must report the state the machine
    // has entered: running for the set-point test and aborting for the abort.
    impl.machine().setpoint_test_a = [&] { impl.machine().emit_state(); };
    impl.machine().abort_setpoint_test_a = [&] { impl.machine().emit_state(); };
    flow->start();
    impl.process(sm::started_e{});
    // The abort may come only after the first body has reported. Otherwise the machine could
    // already be aborting when that body reads the state, and running would never be seen.
    ASSERT_TRUE(log.wait_for_count(3));
    flow->abort();
    ASSERT_TRUE(log.wait_for_count(4));
    EXPECT_EQ(states, (std::vector<public_state>{public_state::running, public_state::aborting}));
    EXPECT_EQ(log.list().back(), "state on " + worker);
}

TEST(automated_spec_workflow, the_definition_is_wired_to_the_scanner_and_to_its_file) {
    workflow_rig rig;
    rig.com.connect();
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    const double reach = rig.scan_head->calibration_signal_max(0);
    // With a reach of zero the limited case would expect a length of zero and say nothing about
    // the scanner.
    ASSERT_GT(reach, 0.0);
    // Set up once, before the loop. Each pass then changes only the stored configuration, so the
    // validators have to look up the mode at every change of a value.
    impl.setup_property_validators();

    struct mode_case {
        validation mode;
        double kept;
    };
    // The same request of 1.0 is kept as it is when unlimited, and cut to twice the reach when
    // limited, as the scanner reaches that far to either side of its centre.
    for (const auto& c : {mode_case{validation::unlimited, 1.0}, mode_case{validation::limited, 2.0 * reach}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto configuration = impl.stored_configuration();
        configuration.property_validation = c.mode;
        impl.store_configuration(configuration);
        flow->properties().grid_x_length_.set_value(1.0, true);
        EXPECT_DOUBLE_EQ(flow->properties().grid_x_length_.get_value(), c.kept);
    }

    const auto file = rig.dir / "definition.param";
    const auto path_text = kelvora::kvostd::util::path_to_utf8(file);
    flow->properties().x_point_count_.set_value(7u, true);
    auto lines = ozu_test::records_logged_while(ozu_test::automated_spec_module_logger, log_level::info,
                                                [&] { flow->write_properties(file); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "write_properties() " + path_text);
    // Overwrites the 7 that went into the file, so that reading 7 again at the end shows the value
    // came from there.
    flow->properties().x_point_count_.set_value(3u, true);
    lines = ozu_test::records_logged_while(ozu_test::automated_spec_module_logger, log_level::info,
                                           [&] { flow->read_properties(file); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "read_properties() " + path_text);
    EXPECT_EQ(flow->properties().x_point_count_.get_value(), 7u);
}

// The data providers and writers come into being in configure(). Asked for earlier, each accessor
// throws the same text instead of returning a reference to nothing.
TEST(automated_spec_workflow, providers_and_writers_need_configure) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    const std::vector<std::pair<const char*, std::function<void()>>> accessors = {
        {"data_provider_scalar", [&] { flow->data_provider_scalar(); }},
        {"data_provider_aggregation", [&] { flow->data_provider_aggregation(); }},
        {"data_provider_xy", [&] { flow->data_provider_xy(); }},
        {"writer_aggregation", [&] { flow->writer_aggregation(); }},
        {"writer_scalar", [&] { flow->writer_scalar(); }},
    };
    for (const auto& [name, call] : accessors) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(call), "data providers are not configured");
    }
}

// Destroying the workflow has to end a task that waits, throw away the tasks behind it and cut the
// run's connections to the cores, all without hanging.
TEST(automated_spec_workflow, teardown_ends_a_waiting_task_and_drops_the_queue) {
    workflow_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    bind_quiet_bodies(impl.machine());
    // Never fulfilled, so the wait cannot end by success. The result tells the cases apart: -1 for
    // a wait that has not returned, 0 for an interrupted one and 1 for a fulfilled one.
    std::promise<void> never;
    auto never_ready = never.get_future();
    std::atomic<bool> waiting{false};
    std::atomic<int> wait_result{-1};
    impl.machine().setpoint_test_a = [&] {
        waiting = true;
        wait_result = impl.stop().wait_for(never_ready, "setpoint_test_a") ? 1 : 0;
    };
    std::atomic<int> queued_ran{0};
    std::atomic<int> slot_calls{0};

    flow->start();
    impl.process(sm::started_e{});
    // The worker must be inside the wait before anything is queued. It is then occupied, so the
    // three tasks below cannot begin before the teardown.
    ASSERT_TRUE(ozu_test::eventually([&] { return waiting.load(); }));
    for (int i = 0; i < 3; ++i) impl.post([&] { ++queued_ran; });
    impl.run_connections().add(
        rig.spectroscopy->signals_pi().state_changed.connect([&](ozu_test::spec_state) { ++slot_calls; }));

    const auto records = ozu_test::everything_logged_while([&] { flow.reset(); });
    EXPECT_EQ(wait_result.load(), 0);
    EXPECT_EQ(queued_ran.load(), 0);
    // The warning carries the name that was given to wait_for(), which tells a maintainer which
    // task was cut short.
    EXPECT_EQ(messages(records, ozu_test::automated_spec_impl_logger, log_level::warning),
              (std::vector<std::string>{"setpoint_test_a() interrupted by shutdown"}));
    std::size_t aborts = 0;
    for (const auto& r : records)
        aborts +=
            r.logger_name == "StateMachine" && contains(r.message, "ProcessEvent") && contains(r.message, "::abort_e");
    // Only one of the two abort events goes with the module's own abort line, checked below. The
    // other reaches the machine without passing through the module's abort().
    EXPECT_EQ(aborts, 2u);
    const auto module_lines = messages(records, ozu_test::automated_spec_module_logger, log_level::info);
    ASSERT_EQ(module_lines.size(), 2u);
    EXPECT_TRUE(contains(module_lines[0], "~automated_spec_workflow")) << module_lines[0];
    EXPECT_TRUE(contains(module_lines[1], "automated_spec_workflow::abort")) << module_lines[1];

    // The core outlives the workflow and still reports. A slot left connected would now be called
    // after the end of its run.
    rig.report(ozu_test::spec_state::idle);
    EXPECT_EQ(slot_calls.load(), 0);
}

}  // namespace
