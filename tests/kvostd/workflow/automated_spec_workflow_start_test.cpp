// The automated spectroscopy workflow over the simulated instrument: its
// set-up, the start of a run and the step to the next grid, and the
// instrument helpers of the run's tasks (withdraw by a distance, lowering
// the stage, the operator's approach motor).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/synthetic_force_curves.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
using kelvora::kvostd::util::log_level;
using workflow::automated_spec_workflow;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using public_state = workflow::automated_spec_workflow_common::state;
using grid_list = automated_spec_workflow::grid_list;
using ozu_test::eventually;

using ozu_test::contains;
// The full text the operator gets when a start fails, compared character for character, so the
// line breaks and the space before "and" on the third line count too.
const std::string start_failed =
    "Starting the measurement failed.\nWith a severe issue, please contact Kelvora Service\n and provide the system "
    "log file.\nThank you";

// Counts lines, not occurrences: a line that holds the part twice still adds one, because the
// result of contains() is what is summed.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : lines) n += contains(line, part);
    return n;
}

// What the workflow told: its public signals and the error channel, in order.
class told_recorder {
public:
    // The list is taken as a pointer to the shared pointer and read again at each signal, so a
    // recorder also sees a list that is set after it was made. The pointed-to variable must
    // outlive the recorder. Without a list the statuses are simply left out.
    explicit told_recorder(automated_spec_workflow& flow, std::shared_ptr<grid_list>* list = nullptr) {
        // The block is a bundle of references to the workflow's own signals, so a local copy is
        // enough for connecting to them.
        auto s = flow.signals_pi();
        connections_.push_back(s.on_spec_map_list_changed.connect([this, list] {
            // With the statuses as the slots find them.
            std::string statuses;
            // One digit per grid in list order: three grids with the second at status 1 give
            // "list-changed 010". The second half of the condition covers a bench without grids,
            // whose list pointer is null.
            if (list != nullptr && *list)
                for (const auto& grid : **list) statuses += std::to_string(grid->status);
            add("list-changed" + (statuses.empty() ? "" : " " + statuses));
        }));
        connections_.push_back(
            s.on_grid_selected.connect([this](std::uint64_t i) { add("selected(" + std::to_string(i) + ")"); }));
        connections_.push_back(s.on_measurement_started.connect([this] { add("measurement-started"); }));
        connections_.push_back(s.on_state_changed.connect(
            [this](public_state state) { add("state " + std::to_string(static_cast<int>(state))); }));
        // The error channel belongs to a process-wide instance and not to this workflow. Putting
        // it in the same list as the signals lets a test check their relative order, such as the
        // error text before the state change.
        connections_.push_back(app::app_messages::instance().error_channel.connect(
            [this](const app::message_base<0>& m) { add("error: " + m.text_); }));
    }
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        seen_.push_back(what);
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    // Slots can run on the workflow's worker while the test thread reads, so each access to seen_
    // takes this lock.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    // Declared last and so destroyed first: the slots hold this and write to seen_ under mutex_,
    // which both have to outlive the connections.
    std::vector<tolvo::sigslot_connection> connections_;
};

// A configured workflow whose run's tasks only count. Grid i carries
// 100 * (i + 1) forward data points, so that its settings can be told apart.
struct start_bench {
    // With an empty status list the workflow is configured but has no grid list at all, and list
    // stays null. Otherwise there is one grid for each status, in the given order.
    explicit start_bench(std::vector<std::int32_t> statuses = {}) : flow(rig.make_workflow()), impl(flow->impl()) {
        auto& bodies = impl.machine();
        // The three bodies under test are copied out first, because bind_quiet_bodies() replaces
        // them along with the rest. Put back afterwards, they run for real among quiet neighbours,
        // so the machine stops at each state until a test sends the next event.
        const auto start_g = bodies.start_g;
        const auto start_a = bodies.start_a;
        const auto continue_iter_a = bodies.continue_iter_a;
        ozu_test::bind_quiet_bodies(bodies);
        bodies.start_g = start_g;
        bodies.start_a = start_a;
        bodies.continue_iter_a = continue_iter_a;
        // These two counters replace bodies that run as posted tasks on the worker. A test has to
        // wait for the count to arrive instead of reading it straight after the event.
        bodies.move_to_point_a = [this] { ++moves_posted; };
        bodies.on_spec_map_list_changed = [this] { ++list_tasks; };
        flow->configure({});
        if (!statuses.empty()) {
            list = std::make_shared<grid_list>();
            for (std::size_t i = 0; i < statuses.size(); ++i) {
                auto grid = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
                grid->status = statuses[i];
                grid->forward_ramp.datapoints = static_cast<std::uint32_t>(100 * (i + 1));
                list->push_back(grid);
            }
            // Handing over the list already causes one list-changed task, so list_tasks moves
            // towards 1 before the test body begins.
            flow->spec_maps(list);
        }
        // Drops the traffic of construction and configure, so that a test finds only the calls it
        // caused itself.
        rig.server->calls().clear();
    }

    // Needs a bench made with statuses, since the list is dereferenced unchecked.
    std::vector<std::int32_t> statuses() const {
        std::vector<std::int32_t> s;
        for (const auto& grid : *list) s.push_back(grid->status);
        return s;
    }
    bool in(std::size_t state_index) const { return impl.machine().sm.current_state() == state_index; }
    // Values written to one member of one simulated object, in call order, taken from the first
    // argument. Booleans come out as numbers too: switching the laser on reads as 1.0.
    std::vector<double> puts_of(const QString& object, const QString& member) const {
        std::vector<double> values;
        for (const auto& e : rig.server->calls().entries())
            if (e.object == object && e.member == member && e.kind == ozu_test::sanity_sim::call_kind::put)
                values.push_back(e.arguments.value(0).toDouble());
        return values;
    }
    // Shows which grid's settings are loaded: 100 for grid 0, 200 for grid 1, 300 for grid 2.
    std::uint32_t forward_points() const {
        return impl.properties().forward_datapoints_per_spectroscopy_.get_value();
    }

    ozu_test::automated_spec_rig rig;
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    // Bound to what flow owns, so flow must be declared before it. Once a test resets flow, this
    // reference dangles and must not be used.
    workflow::automated_spec_workflow_impl& impl;
    std::shared_ptr<grid_list> list;
    std::atomic<int> moves_posted{0};
    std::atomic<int> list_tasks{0};
};

// Folds runs of equal neighbours, since a parameter block may be written more than once with the
// same value: {1.0, 1.0, 0.1} becomes {1.0, 0.1}. A value that comes back later is kept, so an
// extra change of speed would still show.
std::vector<double> collapsed(const std::vector<double>& values) {
    std::vector<double> out;
    for (const double v : values)
        if (out.empty() || out.back() != v) out.push_back(v);
    return out;
}

// Silent means towards the operator: no signal, no error message and no write to the controller.
// The log does get the reason at debug level, and the state machine notes the rejected guard.
TEST(automated_spec_workflow_start, a_start_without_grid_or_ready_core_is_refused_silently) {
    struct refusal_case {
        const char* name;
        std::vector<std::int32_t> statuses;
        bool controller_busy;
        std::string reason;
    };
    const std::vector<refusal_case> cases = {
        {"no grid", {}, false, "can_start() false because spec_maps().empty() == true"},
        {"core not ready", {0, 0}, true, "can_start() false because spec_core_.ready() == false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_bench bench(c.statuses);
        // This case has two grids, so the grid check passes and only the core's readiness can
        // refuse the start.
        if (c.controller_busy) bench.rig.hold_controller_busy();
        EXPECT_FALSE(bench.flow->can_start());
        told_recorder told(*bench.flow, &bench.list);
        const auto records = ozu_test::everything_logged_while([&] { bench.flow->start(); });

        EXPECT_EQ(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::debug),
                  std::vector<std::string>{c.reason});
        const auto all = ozu_test::messages(records);
        std::vector<std::string> guards;
        for (const auto& line : all)
            if (contains(line, "Guard: \"start_g\"")) guards.push_back(line);
        // Exactly one guard line shows that start() sent its event once and that the machine
        // itself turned it down, rather than start() returning early.
        ASSERT_EQ(guards.size(), 1u);
        EXPECT_TRUE(guards[0].ends_with("[Reject]")) << guards[0];
        EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
        EXPECT_TRUE(told.seen().empty());
        EXPECT_TRUE(bench.puts_of("ZController", "SetPointForceUnitMode").empty());
    }
}

// Each value the start must set is first put to something else, so the checks afterwards cannot
// pass on a value that was already right.
TEST(automated_spec_workflow_start, a_start_sets_newtons_resets_the_grids_and_enters_the_set_point_test) {
    struct unit_case {
        const char* name;
        int setpoint_unit;
        int detector_unit;
        std::vector<std::string> warnings;
    };
    const std::vector<unit_case> cases = {
        {"both units other",
         1,
         0,
         {"sm_start_a() current_setpoint_unit is not Newton, it is 1  setting it to Newton",
          "sm_start_a() scan_head_core_.detector_unit() is not Newton, it is 0  setting it to Newton"}},
        {"both newtons", 2, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_bench bench({2, 3, 1});
        // Unit 2 is Newton in both settings. The first case starts from 1 and 0 and expects one
        // write and one warning each; the second starts from 2 and 2 and expects neither.
        bench.rig.server->store("ZController", "SetPointForceUnitMode", c.setpoint_unit);
        bench.rig.server->store("ScanHead", "DeflectionUnitMode", c.detector_unit);
        bench.rig.scan_head->laser_on().set_value(false, true);
        // Neither 7 nor any other leftover may survive: the start loads grid 0, whose forward ramp
        // carries 100 points.
        bench.impl.properties().forward_datapoints_per_spectroscopy_.set_value(7u, true);
        bench.rig.positioning->z_clearance(0.0);
        bench.rig.server->calls().clear();
        ASSERT_TRUE(bench.flow->can_start());
        told_recorder told(*bench.flow, &bench.list);

        const auto records = ozu_test::everything_logged_while([&] { bench.flow->start(); });

        EXPECT_TRUE(bench.in(wrapper::state_index<sm::approach_sp_test_s>));
        EXPECT_EQ(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::warning), c.warnings);
        EXPECT_TRUE(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::error).empty());
        // The expected warnings double as the switch for the expected writes, as a unit is written
        // only when it was found to be different.
        const bool written = !c.warnings.empty();
        EXPECT_EQ(bench.puts_of("ZController", "SetPointForceUnitMode").size(), written ? 1u : 0u);
        EXPECT_EQ(bench.puts_of("ScanHead", "DeflectionUnitMode").size(), written ? 1u : 0u);
        EXPECT_EQ(bench.rig.server->setting("ZController", "SetPointForceUnitMode").toInt(), 2);
        EXPECT_EQ(bench.rig.server->setting("ScanHead", "DeflectionUnitMode").toInt(), 2);
        EXPECT_TRUE(bench.rig.scan_head->laser_on().get_value());
        EXPECT_EQ(bench.puts_of("ScanHead", "LaserOn"), std::vector<double>{1.0});

        EXPECT_DOUBLE_EQ(bench.rig.positioning->z_clearance(), 1.5e-4);
        // The grids came in with 2, 3 and 1, as after an earlier run. The reset has to happen
        // before the list-changed signal, which is why the recorder sees "000" and not "231".
        EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{0, 0, 0}));
        EXPECT_EQ(bench.impl.current_grid(), 0u);
        EXPECT_EQ(bench.impl.selected_grid(), 0u);
        EXPECT_EQ(bench.forward_points(), 100u);
        EXPECT_EQ(told.seen(),
                  (std::vector<std::string>{"list-changed 000", "selected(0)", "measurement-started"}));
        // The move to the first grid waits for approach_sp_test_done_e, which this test never
        // sends, so no move may have been posted yet.
        EXPECT_EQ(bench.moves_posted.load(), 0);
        bench.flow->abort();
    }
}

// The failure comes from the very first read of the start. What should follow that read must
// therefore not have happened: the grid statuses stay as they were and the laser is never written.
TEST(automated_spec_workflow_start, a_failing_start_tells_the_operator_once_and_aborts_to_idle) {
    start_bench bench({2, 3, 1});
    // A unit the program does not know: the read rejects it.
    bench.rig.server->faults().script_answers("ZController", "SetPointForceUnitMode", {3});
    told_recorder told(*bench.flow, &bench.list);

    const auto records = ozu_test::everything_logged_while([&] { bench.flow->start(); });

    const auto errors = ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("sm_start_a() catch exception ")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with("FATAL error got mode 3  this is really really bad!!!")) << errors[0];
    // The operator's message comes before the state signal, and there is no "measurement-started"
    // at all.
    EXPECT_EQ(told.seen(), (std::vector<std::string>{"error: " + start_failed, "state 3"}));
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 3, 1}));
    // Here the machine is back in idle_s without the test sending cleanup_done_e, unlike an abort
    // from the set-point test, which waits in its cleanup state for that event.
    EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
    EXPECT_EQ(bench.flow->state(), public_state::idle);
    EXPECT_TRUE(bench.puts_of("ScanHead", "LaserOn").empty());
}

TEST(automated_spec_workflow_start, the_next_grid_is_selected_shown_marked_and_moved_to) {
    start_bench bench({0, 0, 0});
    auto progress = app::app_progress::instance().add_item("Spectroscopy Measurement");
    // One step per grid, so being at grid 1 of 3 shows as 33 percent and at grid 2 of 3 as 66
    // percent, while the text counts the grids from 1.
    progress.set_step_count(3);
    progress.start();
    bench.impl.progress(progress);
    std::vector<std::string> texts;
    auto text_connection = app::app_progress::instance().connect_text([&](const std::string& t) { texts.push_back(t); });
    bench.flow->start();
    ASSERT_TRUE(bench.in(wrapper::state_index<sm::approach_sp_test_s>));
    bench.flow->impl().process(sm::approach_sp_test_done_e{});
    // The move is a posted task. Waiting for the first one here keeps it from being mistaken for
    // the second one below.
    ASSERT_TRUE(eventually([&] { return bench.moves_posted.load() == 1; }));
    // Connected only now, and the texts emptied as well, so that the messages of the start do not
    // mix with those of the step to the next grid.
    told_recorder told(*bench.flow, &bench.list);
    texts.clear();

    // The stage could not reach grid 0: the run goes on with grid 1.
    bench.flow->impl().process(sm::move_to_point_failed_e{});

    EXPECT_TRUE(bench.in(wrapper::state_index<sm::move_to_point_s>));
    EXPECT_EQ(bench.impl.current_grid(), 1u);
    EXPECT_EQ(bench.impl.selected_grid(), 1u);
    EXPECT_EQ(bench.forward_points(), 200u);
    // Selection comes first, and the list is announced once the new grid carries status 1. Grid 0
    // still shows 0 because the first move is entered from the set-point test and not through the
    // step to the next grid.
    EXPECT_EQ(told.seen(), (std::vector<std::string>{"selected(1)", "list-changed 010"}));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "[33%] Spectroscopy Measurement - Grid [2/3]");
    // The start sets a clearance of 1.5e-4, and by the time the machine is moving to a grid it has
    // to be back at zero.
    EXPECT_DOUBLE_EQ(bench.rig.positioning->z_clearance(), 0.0);
    EXPECT_TRUE(eventually([&] { return bench.moves_posted.load() == 2; }));

    told.clear();
    bench.flow->impl().process(sm::move_to_point_failed_e{});
    EXPECT_EQ(bench.impl.selected_grid(), 2u);
    EXPECT_EQ(bench.forward_points(), 300u);
    // Grid 1 keeps its 1, since the bodies that would finish a grid are quiet here, and grid 2 is
    // marked in addition.
    EXPECT_EQ(told.seen(), (std::vector<std::string>{"selected(2)", "list-changed 011"}));
    EXPECT_EQ(texts.back(), "[66%] Spectroscopy Measurement - Grid [3/3]");
    progress.finish();
}

// A second configure must replace the first one's connections. If it added to them, every change
// would be handled twice.
TEST(automated_spec_workflow_start, a_repeated_configure_keeps_one_set_of_subscriptions_and_a_new_provider_chain) {
    start_bench bench({0});
    auto& definition = bench.impl.properties();
    // Returns the slot count of the list signal followed by those of the 19 properties, 20 numbers
    // in all. Each property is emitted with its own current value, so counting does not change the
    // definition. Every call also causes one list-changed task.
    auto signal_counts = [&] {
        // An emit compacts what an earlier configure left disconnected.
        bench.flow->signals_pi().on_spec_map_list_changed.emit();
        std::vector<std::size_t> counts{bench.flow->signals_pi().on_spec_map_list_changed.slot_count()};
        const auto count = [&](auto& property) {
            property.value_changed().emit(property.get_value());
            counts.push_back(property.value_changed().slot_count());
        };
        count(definition.x_point_count_);
        count(definition.y_point_count_);
        count(definition.grid_x_length_);
        count(definition.grid_y_length_);
        count(definition.modulation_output_);
        count(definition.forward_datapoints_per_spectroscopy_);
        count(definition.forward_maximum_force_);
        count(definition.forward_ramp_length_);
        count(definition.forward_ramp_speed_);
        count(definition.forward_pause_time_);
        count(definition.forward_pause_data_points_);
        count(definition.forward_pause_mode_);
        count(definition.backward_datapoints_per_spectroscopy_);
        count(definition.backward_maximum_force_);
        count(definition.backward_ramp_length_);
        count(definition.backward_ramp_speed_);
        count(definition.backward_pause_time_);
        count(definition.backward_pause_data_points_);
        count(definition.backward_pause_mode_);
        return counts;
    };
    const auto after_first = signal_counts();
    ASSERT_EQ(after_first.size(), 20u);
    for (const auto n : after_first) EXPECT_GE(n, 1u);
    // Both tasks must be through before the second configure, or a late one would blur the total
    // checked below.
    ASSERT_TRUE(eventually([&] { return bench.list_tasks.load() == 2; }));  // spec_maps and the emit above

    bench.rig.server->calls().clear();
    bench.flow->configure({});

    EXPECT_EQ(signal_counts(), after_first);
    // One slot, one task per change: once the worker is through, three.
    ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));
    // The third task comes from the emit inside the second signal_counts(). With a doubled
    // subscription that emit would have posted two, giving 4.
    EXPECT_EQ(bench.list_tasks.load(), 3);
    // The spectroscopy parameters are read before the approach parameters.
    std::vector<QString> readers;
    // Repeated reads of the same object count as one entry, so the list shows the order of the
    // blocks. Interleaved reads would give a third entry and fail.
    for (const auto& e : bench.rig.server->calls().entries())
        if (e.kind == ozu_test::sanity_sim::call_kind::get && (e.object == "Spec" || e.object == "Approach") &&
            (readers.empty() || readers.back() != e.object))
            readers.push_back(e.object);
    EXPECT_EQ(readers, (std::vector<QString>{"Spec", "Approach"}));

    // Fetched after the second configure, so this is the new chain. One notification for the
    // forward and one for the backward phase shows that it follows the data set, and that no older
    // chain reports beside it.
    auto& xy = bench.flow->data_provider_xy();
    std::vector<int> phases;
    auto curves = xy.curve_changed_.connect([&](std::size_t, auto, auto, auto x_channel, auto) {
        phases.push_back(static_cast<int>(x_channel.phase_));
    });
    auto& set = bench.flow->data_set();
    set.resize(1);
    const auto curve = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, {}, 200);
    ozu_test::write_curve(set, 0, spectroscopy::data_set::phase::forward, curve, true);
    ozu_test::write_curve(set, 0, spectroscopy::data_set::phase::backward, curve, true);
    EXPECT_EQ(phases, (std::vector<int>{0, 1}));
}

// The distance is cut down to whole steps of 1.5e-6, never rounded up: 5e-5 is 33.3 steps and
// gives 33, while 0.005 is 3333.3 steps and gives 3333.
TEST(automated_spec_workflow_start, a_withdraw_lifts_by_whole_steps_at_full_speed_then_restores_the_speed) {
    struct withdraw_case {
        double distance;
        double steps;
    };
    // 1.5e-4 / 1.5e-6 is 99.99999999999999 in double precision.
    const std::vector<withdraw_case> cases = {{1.5e-4, 99}, {5e-5, 33}, {0.005, 3333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        start_bench bench;
        // 0.2 mm below the motor's top: the longest withdraw ends there.
        bench.rig.world.place_head_above_surface(0.001);
        const double sample_top = bench.rig.world.head_height() - 0.001;
        bench.rig.world.place_head_above_surface(0.0098 - sample_top);
        auto block = bench.rig.approach->parameters();
        // A speed other than the full 1.0, so that both the raise and the later restore can be
        // seen in the writes.
        block.approach_speed = 0.1;
        bench.rig.approach->parameters(block);
        bench.impl.properties().withdraw_distance_.set_value(c.distance, true);
        bench.rig.server->calls().clear();

        bool withdrawn = false;
        const auto records = ozu_test::everything_logged_while([&] { withdrawn = bench.impl.withdraw_by_distance(); });

        EXPECT_TRUE(withdrawn);
        EXPECT_EQ(collapsed(bench.puts_of("Approach", "ApproachSpeed")), (std::vector<double>{1.0, 0.1}));
        const auto steps = bench.puts_of("Approach", "WithdrawSteps");
        // The step count travels with the raise and with the restore of the speed, and must be the
        // same both times.
        ASSERT_GE(steps.size(), 2u);
        for (const double s : steps) EXPECT_EQ(s, c.steps);
        EXPECT_EQ(bench.rig.approach->state(), core::approach_core_common::state::idle);
        EXPECT_FALSE(bench.rig.world.motor_moving());
        EXPECT_EQ(bench.rig.approach->parameters().approach_speed, 0.1);
        EXPECT_TRUE(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::warning).empty());
    }
}

// Two rules meet here: a run owns the motor, so the operator's calls are ignored while it lasts,
// and a motion begun by the operator makes withdraw_by_distance() give up at once.
TEST(automated_spec_workflow_start, the_operators_motor_moves_only_while_idle_and_blocks_the_withdraw) {
    start_bench bench({0});
    const auto motor_calls = [&] {
        std::vector<std::string> calls;
        for (const auto& e : bench.rig.server->calls().entries())
            if (e.object == "Approach" && e.member.startsWith("Start")) calls.push_back(e.member.toStdString());
        return calls;
    };

    // Running: nothing reaches the motor.
    bench.flow->start();
    ASSERT_TRUE(bench.flow->running());
    EXPECT_FALSE(bench.flow->is_in_spectroscopy());
    EXPECT_FALSE(bench.flow->can_start());
    bench.rig.server->calls().clear();
    bench.flow->start_advance();
    bench.flow->start_retract();
    bench.flow->stop_advance();
    EXPECT_TRUE(bench.rig.server->calls().entries().empty());
    bench.flow->abort();
    // The cleanup body is quiet and does not report back, so the test has to send the event that
    // brings the machine from its abort cleanup to idle.
    bench.flow->impl().process(sm::cleanup_done_e{});
    ASSERT_TRUE(bench.flow->idle());
    EXPECT_FALSE(bench.flow->is_in_spectroscopy());

    // Idle: the motor runs until stopped.
    const auto lines = ozu_test::records_logged_while(ozu_test::automated_spec_module_logger, log_level::info,
                                                      [&] { bench.flow->start_advance(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0].message, "start_advance()")) << lines[0].message;
    EXPECT_EQ(motor_calls(), std::vector<std::string>{"StartAdvance"});
    EXPECT_TRUE(eventually([&] { return bench.rig.world.motor_moving(); }));

    // The withdraw must not wait for a motion that is not its own.
    bench.rig.server->calls().clear();
    // Starts as true, so that a false afterwards can only come from the call.
    bool withdrawn = true;
    const auto records = ozu_test::everything_logged_while([&] { withdrawn = bench.impl.withdraw_by_distance(); });
    EXPECT_FALSE(withdrawn);
    EXPECT_EQ(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, log_level::warning),
              std::vector<std::string>{"withdraw_by_distance() approach core busy, no withdraw"});
    // The refusal comes before any parameter is written. A changed speed or step count would
    // otherwise remain behind with nobody to restore it.
    EXPECT_TRUE(bench.puts_of("Approach", "ApproachSpeed").empty());
    EXPECT_TRUE(bench.puts_of("Approach", "WithdrawSteps").empty());

    // The motion was begun with start_advance(), and stop_retract() ends it as well: the stop does
    // not depend on the direction.
    bench.flow->stop_retract();
    EXPECT_FALSE(bench.rig.world.motor_moving());
    EXPECT_EQ(bench.rig.approach->state(), core::approach_core_common::state::idle);
}

TEST(automated_spec_workflow_start, lowering_the_stage_moves_it_down_slowly_and_waits_until_it_stops) {
    start_bench bench;
    bench.rig.stage->init(false);
    bench.rig.stage->goto_position({0.001, 0.002, 0.004}, false);
    told_recorder told(*bench.flow);
    bench.rig.server->calls().clear();

    bench.impl.lower_stage();

    EXPECT_EQ(told.seen(), std::vector<std::string>{"state 0"});
    EXPECT_EQ(bench.rig.stage->speed_percent().get_value(), 40u);
    EXPECT_EQ(bench.rig.world.stage_speed_percent(), 40);
    std::vector<std::pair<int, double>> targets;
    for (const auto& e : bench.rig.server->calls().entries())
        if (e.object == "Stage" && e.member == "AppendToMoveTransaction") {
            EXPECT_FALSE(e.arguments.value(2).toBool()) << "absolute";
            targets.emplace_back(e.arguments.value(0).toInt(), e.arguments.value(1).toDouble());
        }
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_NEAR(targets[0].second, 0.001, 1e-8);
    EXPECT_NEAR(targets[1].second, 0.002, 1e-8);
    // X and y are sent with their present values, and z with 1.0 less: 0.004 becomes -0.996. That
    // lies far below the simulated stage's range, so the stage comes to rest at 0.0, as the last
    // check shows.
    EXPECT_NEAR(targets[2].second, 0.004 - 1.0, 1e-8);
    EXPECT_FALSE(bench.rig.world.stage_moving());
    EXPECT_NEAR(bench.rig.world.stage_position().z, 0.0, 1e-9);
}

// The wait in lower_stage() has two ways out when the stage keeps reporting a motion: its time
// limit, logged as an error, and the end of the workflow, logged as a warning.
TEST(automated_spec_workflow_start, a_stage_that_never_stops_ends_the_wait_by_time_or_by_teardown) {
    struct never_case {
        const char* name;
        bool tear_down;
        log_level level;
        std::string line;
    };
    const std::vector<never_case> cases = {
        {"time", false, log_level::error, "lower_stage() timed out"},
        {"teardown", true, log_level::warning, "lower_stage() interrupted by shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_bench bench;
        // The move itself ends at once; from then on the stage says it moves.
        QVariantList answers{0};
        // Long enough that the polls of the whole wait, which lasts at least 60 seconds, keep
        // finding the moving state.
        for (int i = 0; i < 5000; ++i) answers.push_back(3);
        bench.rig.server->faults().script_answers("Stage", "GetState", answers);
        const auto polls = [&] { return bench.rig.calls_to("Stage", "GetState"); };

        const auto records = ozu_test::everything_logged_while([&] {
            if (c.tear_down) {
                // Posted to the worker, because the test thread has to be free to destroy the
                // workflow while the task is still waiting. The other case can call it directly.
                bench.impl.post([&] { bench.impl.lower_stage(); });
                // The first poll is answered with 0, so by the third the task has been told at
                // least once that the stage moves and is inside its wait.
                ASSERT_TRUE(eventually([&] { return polls() >= 3; }));
                bench.flow.reset();
            } else {
                const auto started = kelvora::kvostd::mt::now();
                bench.impl.lower_stage();
                EXPECT_GE(kelvora::kvostd::mt::now() - started, std::chrono::seconds(60));
            }
        });
        EXPECT_EQ(count_containing(ozu_test::messages(records, ozu_test::automated_spec_impl_logger, c.level), c.line),
                  1u);
    }
}

}  // namespace
