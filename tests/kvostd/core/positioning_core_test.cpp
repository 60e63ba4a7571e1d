// The positioning core against the simulated controller, through the COM
// core's real connection and the stage, imaging and scan-head cores. The
// simulated world runs on the program's time source, which each test
// replaces: a fast one, so that stage travel and scanner shifts take
// milliseconds, or an instant one where a wait must run out.

#include "kvostd/core/positioning_core.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/time_source.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"
#include "support/ticked_loop.h"

namespace {

using ozu_test::messages;

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::imaging_core;
using kelvora::kvostd::core::positioning_core;
using kelvora::kvostd::core::scan_head_core;
using kelvora::kvostd::core::stage_core;
using kelvora::kvostd::util::log_level;
using point = positioning_core::point;
namespace common = kelvora::kvostd::core::positioning_core_common;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;
using pstate = common::state;

// Scanner reach through the calibration signals: offset + maximum.
constexpr double offset_x = 1e-5, max_x = 4e-5, reach_x = offset_x + max_x;
constexpr double offset_y = 5e-6, max_y = 2.5e-5, reach_y = offset_y + max_y;
// Stage reach on x and y: axis range + axis minimum.
constexpr double stage_reach = sim::limits::stage_axis_range[0] + sim::limits::stage_axis_min[0];

// The order in which states and progress reports came, and on which thread.
struct event_recorder {
    explicit event_recorder(positioning_core& core)
        : state_connection(core.signals_pi().connect([this](pstate s) {
              std::lock_guard lock(mutex);
              events.push_back("state " + std::to_string(static_cast<int>(s)));
              states.push_back(s);
              threads.push_back(std::this_thread::get_id());
              changed.notify_all();
          })),
          progress_connection(kelvora::kvostd::app_framework::app_progress::instance().connect_text(
              [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  if (events.empty() || events.back() != "progress " + text) events.push_back("progress " + text);
              })) {}

    // Waits for `count` states in all.
    std::vector<pstate> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ozu_test::ticked_loop_limit, [&] { return states.size() >= count; });
        return states;
    }
    std::vector<std::string> event_list() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<pstate> states;
    std::vector<std::thread::id> threads;
    tolvo::sigslot_connection state_connection;
    tolvo::sigslot_connection progress_connection;
};

// The world's clock: the program's time source, or a moment it is held at.
// Held, the world stands still while the program goes on, so a stage move
// under way stays under way however long the test takes.
class holdable_world_clock {
public:
    sim::clock_function function() {
        return [this] {
            std::lock_guard lock(mutex_);
            return held_at_ ? *held_at_ : mt::now();
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_at_ = mt::now();
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_at_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<sim::time_point> held_at_;
};

// Time twenty times as fast as real time, on which the sleeps of one thread
// can be held: from hold_sleeps_of() on, that thread's next sleep waits
// until release(). A test holds a worker this way at a known step without
// holding any lock the code under test takes.
class holding_time_source final : public mt::time_source {
public:
    time_point now() const override { return scaled_.now(); }
    void sleep_until(time_point t) override {
        wait_if_held();
        scaled_.sleep_until(t);
    }

    void hold_sleeps_of(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        held_thread_ = thread;
    }
    // Whether the held thread waits in a sleep now.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void do_sleep_for(duration d) override {
        wait_if_held();
        scaled_.sleep_for(d);
    }
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        return scaled_.wait_until(condition, lock, deadline, ready);
    }
    void wait_if_held() {
        std::unique_lock lock(mutex_);
        if (released_ || held_thread_ != std::this_thread::get_id()) return;
        holding_ = true;
        changed_.wait(lock, [this] { return released_; });
        holding_ = false;
    }

    mt::scaled_time_source scaled_{20.0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id held_thread_;
    bool holding_ = false;
    bool released_ = false;
};

struct positioning_setup {
    explicit positioning_setup(std::shared_ptr<mt::time_source> source = std::make_shared<mt::scaled_time_source>(20.0),
                               sim::clock_function world_clock = {})
        : time(std::move(source)),
          world(1, sim::default_sample(), std::move(world_clock)),
          server(sim::controller_server::create(world)),
          registration(sim::controller_class_id,
                       [s = server]() -> kelvora::platform::automation::dispatch_interface* {
                           return s->create_application();
                       }),
          com([](const std::string&) {}),
          stage(com),
          imaging(com),
          scan_head(com),
          core(stage, imaging, scan_head) {
        server->calls().enable(true);
        // The z axis off its lower end, so that a noisy z reading sent back
        // as a target is not clamped (a clamped move never arrives).
        world.stage_append(2, 5e-3, false);
        world.stage_commit();
        while (world.stage_moving()) mt::sleep_for(std::chrono::milliseconds(100));
        com.connect();
        // The speed property reaches the controller only after init.
        stage.init(false);
        scan_head.calibration_signal_offset(0, offset_x);
        scan_head.calibration_signal_max(0, max_x);
        scan_head.calibration_signal_offset(1, offset_y);
        scan_head.calibration_signal_max(1, max_y);
        server->calls().clear();
    }

    std::vector<sim::call_entry> calls(const char* object, const char* member) const {
        std::vector<sim::call_entry> selected;
        for (const auto& c : server->calls().entries())
            if (c.object == object && c.member == member) selected.push_back(c);
        return selected;
    }
    std::vector<double> written(const char* object, const char* member) const {
        std::vector<double> values;
        for (const auto& c : calls(object, member)) values.push_back(c.arguments.at(0).toDouble());
        return values;
    }
    std::vector<int> speeds() const {
        std::vector<int> values;
        for (const auto& c : calls("Stage", "SetSpeedPercent")) values.push_back(c.arguments.at(0).toInt());
        return values;
    }
    std::size_t stage_commands() const {
        return calls("Stage", "AppendToMoveTransaction").size() + calls("Stage", "CommitMoveTransaction").size();
    }
    // The stage reads exactly (sx, sy) for the next `pairs` x-then-y reads.
    void script_stage_reads(double sx, double sy, int pairs) {
        QVariantList answers;
        for (int i = 0; i < pairs; ++i) answers << sx << sy;
        server->faults().script_answers("Stage", "GetAxisValue", answers);
    }

    mt::scoped_time_source time;
    sim::world world;
    std::shared_ptr<sim::controller_server> server;
    kelvora::platform::automation::scoped_server_registration registration;
    com_core com;
    stage_core stage;
    imaging_core imaging;
    scan_head_core scan_head;
    positioning_core core;
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}
bool any_starts_with(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

TEST(positioning_core, the_scanner_serves_targets_strictly_inside_its_reach_and_the_stage_the_rest) {
    struct reach_case {
        const char* what;
        point target;  // relative to the stage, which reads exactly (0, 0)
        bool by_scanner;
    };
    const std::vector<reach_case> cases{
        {"inside both axes", {3e-5, -2e-5}, true},
        {"negative side inside", {-4e-5, 2.9e-5}, true},
        {"exactly at reach in x", {reach_x, 0.0}, false},
        {"exactly at reach in y", {0.0, -reach_y}, false},
        {"outside in y only", {1e-5, 4e-5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        positioning_setup setup;
        EXPECT_STREQ(setup.core.module_name(), "positioning_core");
        event_recorder recorder(setup.core);
        const auto true_stage = setup.world.stage_position();
        setup.script_stage_reads(0.0, 0.0, 1);

        const auto records = ozu_test::records_logged_while("positioning_core_impl", log_level::debug, [&] {
            setup.core.move(c.target);
            ASSERT_EQ(recorder.wait_for(2).size(), 2u);
        });
        const auto texts = messages(records);
        EXPECT_EQ(recorder.states, (std::vector<pstate>{pstate::moving, pstate::idle}));
        EXPECT_EQ(setup.core.state(), pstate::idle);
        EXPECT_TRUE(contains(texts, fmt::format("move_retry() position: {},  retry: 1", c.target)));
        EXPECT_TRUE(contains(texts, fmt::format("positioning_core_impl: Stage Move Success: x{}  y:{}", c.target.x,
                                                c.target.y)));
        EXPECT_EQ(contains(texts, "positioning_core_impl: Scanner Move"), c.by_scanner);
        EXPECT_EQ(contains(texts, "positioning_core_impl: Stage Move"), !c.by_scanner);
        if (c.by_scanner) {
            // x negated, y not, both against the stage's own reading.
            const auto x = setup.written("Scan", "CenterPosX");
            const auto y = setup.written("Scan", "CenterPosY");
            ASSERT_EQ(x.size(), 1u);
            ASSERT_EQ(y.size(), 1u);
            EXPECT_NEAR(x[0], -(c.target.x - true_stage.x), 1e-9);
            EXPECT_NEAR(y[0], c.target.y - true_stage.y, 1e-9);
            EXPECT_TRUE(setup.calls("Stage", "SetSpeedPercent").empty());
            EXPECT_EQ(setup.stage_commands(), 0u);
        } else {
            EXPECT_TRUE(setup.calls("Scan", "CenterPosX").empty());
            EXPECT_NEAR(setup.world.stage_position().x, c.target.x, 1e-7);
            EXPECT_NEAR(setup.world.stage_position().y, c.target.y, 1e-7);
        }
    }
}

TEST(positioning_core, moves_run_in_turn_on_the_worker_each_resetting_the_centre_first_inside_a_progress_item) {
    positioning_setup setup;
    event_recorder recorder(setup.core);
    const auto stage = setup.world.stage_position();
    const point first{stage.x + 2e-5, stage.y + 1e-5};
    const point second{stage.x - 1e-5, stage.y};

    // Queued together: the second waits for the first.
    setup.core.move(first);
    setup.core.move(second);
    ASSERT_EQ(recorder.wait_for(4), (std::vector<pstate>{pstate::moving, pstate::idle, pstate::moving, pstate::idle}));
    for (const auto& id : recorder.threads) {
        EXPECT_EQ(id, recorder.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    const std::vector<std::string> one_move{"state 1", "progress [0%] Executing Move Transaction",
                                            "progress Executing Move Transaction", "progress ", "state 0"};
    auto both = one_move;
    both.insert(both.end(), one_move.begin(), one_move.end());
    EXPECT_EQ(recorder.event_list(), both);

    // The first found the centre at 0 already; the second reset it to 0
    // before it shifted it again.
    const auto x = setup.written("Scan", "CenterPosX");
    const auto y = setup.written("Scan", "CenterPosY");
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NEAR(x[0], -2e-5, 1e-9);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_NEAR(x[2], 1e-5, 1e-9);
    ASSERT_GE(y.size(), 2u);
    EXPECT_NEAR(y[0], 1e-5, 1e-9);
    EXPECT_EQ(y[1], 0.0);
    EXPECT_NEAR(setup.world.scanner_centre().x, 1e-5, 1e-9);
}

TEST(positioning_core, a_stage_that_never_arrives_gets_trials_of_falling_speed_then_the_speed_back) {
    struct trial_case {
        int trials;
        std::vector<int> speeds;  // SetSpeedPercent, the restored 100 included
    };
    for (const auto& c : {trial_case{3, {40, 27, 14, 100}}, trial_case{1, {40, 100}}, trial_case{2, {40, 20, 100}},
                          trial_case{0, {}}}) {
        SCOPED_TRACE(c.trials);
        positioning_setup setup;
        event_recorder recorder(setup.core);
        setup.world.set_stage_refuses_moves(true);
        const point target{2e-3, 0.0};

        const auto errors = ozu_test::records_logged_while("positioning_core_impl", log_level::error, [&] {
            setup.core.move_ranged_center(target, target, c.trials);
            ASSERT_EQ(recorder.wait_for(2).size(), 2u);
        });
        EXPECT_EQ(messages(errors), (std::vector<std::string>{"positioning_core_impl: Stage Move Fail"}));
        EXPECT_EQ(recorder.states, (std::vector<pstate>{pstate::moving, pstate::failed}));
        EXPECT_EQ(setup.core.state(), pstate::failed);
        EXPECT_EQ(setup.speeds(), c.speeds);
        EXPECT_EQ(setup.calls("Stage", "CommitMoveTransaction").size(), static_cast<std::size_t>(c.trials));
        EXPECT_EQ(setup.stage.speed_percent().get_value(), 100u);

        // From failed the next move starts again and arrives.
        setup.world.set_stage_refuses_moves(false);
        setup.core.move(target);
        EXPECT_EQ(recorder.wait_for(4), (std::vector<pstate>{pstate::moving, pstate::failed, pstate::moving,
                                                              pstate::idle}));
        EXPECT_NEAR(setup.world.stage_position().x, target.x, 1e-7);
    }
}

TEST(positioning_core, a_stage_move_mostly_along_x_first_lifts_by_the_clearance_at_low_speed) {
    struct z_case {
        const char* what;
        point target;  // the stage reads exactly (0, 0)
        bool z_move;
    };
    const std::vector<z_case> cases{
        {"dx above dy above 1e-6", {2e-3, 1e-3}, true},
        {"dy exactly 1e-6", {2e-3, 1e-6}, false},
        {"dy above dx", {1e-3, 2e-3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        positioning_setup setup;
        event_recorder recorder(setup.core);
        setup.core.z_clearance(-5e-5);
        // The reach test and the stage move read (0, 0).
        setup.script_stage_reads(0.0, 0.0, 2);

        setup.core.move(c.target);
        ASSERT_EQ(recorder.wait_for(2), (std::vector<pstate>{pstate::moving, pstate::idle}));
        std::vector<QVariantList> relative;
        for (const auto& a : setup.calls("Stage", "AppendToMoveTransaction"))
            if (a.arguments.at(2).toBool()) relative.push_back(a.arguments);
        if (c.z_move) {
            EXPECT_EQ(setup.speeds(), (std::vector<int>{10, 100, 40, 100}));
            ASSERT_EQ(relative.size(), 3u);
            EXPECT_EQ(relative[0], (QVariantList{0, 0.0, true}));
            EXPECT_EQ(relative[1], (QVariantList{1, 0.0, true}));
            EXPECT_EQ(relative[2], (QVariantList{2, -5e-5, true}));
        } else {
            EXPECT_EQ(setup.speeds(), (std::vector<int>{40, 100}));
            EXPECT_TRUE(relative.empty());
        }
    }
}

TEST(positioning_core, a_z_read_just_past_an_end_of_travel_is_sent_back_as_that_end) {
    struct end_case {
        const char* what;
        double end;   // where the stage's z stands
        double read;  // what its encoder reads there
        double sent;  // the z of the move's target
    };
    const double lowest = sim::limits::stage_axis_min[2];
    const double highest = lowest + sim::limits::stage_axis_range[2];
    for (const auto& c : {end_case{"lower end", lowest, lowest - 1e-9, lowest},
                          end_case{"upper end", highest, highest + 1e-9, highest},
                          end_case{"within", 4e-3, 4e-3 + 1e-9, 4e-3 + 1e-9}}) {
        SCOPED_TRACE(c.what);
        positioning_setup setup;
        event_recorder recorder(setup.core);
        setup.world.stage_append(2, c.end, false);
        setup.world.stage_commit();
        ASSERT_TRUE(ozu_test::eventually([&] { return !setup.world.stage_moving(); }));
        setup.server->calls().clear();
        // The reach test reads x and y, the stage move x, y and z.
        setup.server->faults().script_answers("Stage", "GetAxisValue", QVariantList{0.0, 0.0, 0.0, 0.0, c.read});

        setup.core.move({1e-3, 2e-3});
        ASSERT_EQ(recorder.wait_for(2), (std::vector<pstate>{pstate::moving, pstate::idle}));
        std::vector<double> z_targets;
        for (const auto& a : setup.calls("Stage", "AppendToMoveTransaction"))
            if (a.arguments.at(0).toInt() == 2) z_targets.push_back(a.arguments.at(1).toDouble());
        EXPECT_EQ(z_targets, (std::vector<double>{c.sent}));
    }
}

TEST(positioning_core, clamp_range_keeps_a_length_within_twice_what_the_actuator_covers) {
    positioning_setup setup;
    struct clamp_case {
        common::actuator_type actuator;
        common::dim d;
        double max;
    };
    for (const auto& c : {clamp_case{common::actuator_type::scanner, common::dim::x, reach_x},
                          clamp_case{common::actuator_type::scanner, common::dim::y, reach_y},
                          clamp_case{common::actuator_type::stage, common::dim::x, stage_reach},
                          clamp_case{common::actuator_type::stage, common::dim::y, stage_reach}}) {
        SCOPED_TRACE(static_cast<int>(c.actuator) * 10 + static_cast<int>(c.d));
        EXPECT_EQ(setup.core.clamp_range(-1.0, c.d, c.actuator), 0.0);
        EXPECT_DOUBLE_EQ(setup.core.clamp_range(3.0 * c.max, c.d, c.actuator), 2.0 * c.max);
        EXPECT_EQ(setup.core.clamp_range(0.5 * c.max, c.d, c.actuator), 0.5 * c.max);
        EXPECT_EQ(setup.core.clamp_range(2.0 * c.max, c.d, c.actuator), 2.0 * c.max);
    }
    const auto bad_dim = static_cast<common::dim>(2);
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(
                  [&] { setup.core.clamp_range(1.0, bad_dim, common::actuator_type::scanner); }),
              "scanner_max:: Invalid dim");
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(
                  [&] { setup.core.clamp_range(1.0, bad_dim, common::actuator_type::stage); }),
              "stage_max:: Invalid dim");
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(
                  [&] { setup.core.clamp_range(1.0, common::dim::x, static_cast<common::actuator_type>(2)); }),
              "Invalid actuator_type");
}

TEST(positioning_core, a_range_within_reach_shifts_the_scanner_to_its_centre_and_one_partly_outside_moves_the_stage) {
    positioning_setup setup;
    event_recorder recorder(setup.core);
    setup.script_stage_reads(0.0, 0.0, 2);

    auto texts = messages(ozu_test::records_logged_while("positioning_core_impl", log_level::debug, [&] {
        setup.core.move_ranged_center({0.0, 0.0}, {4e-5, 2e-5}, 3);
        ASSERT_EQ(recorder.wait_for(2).size(), 2u);
    }));
    EXPECT_TRUE(contains(texts, "move_ranged_center() center: 2e-05, 1e-05"));
    EXPECT_TRUE(contains(texts, "positioning_core_impl: Scanner Move"));
    EXPECT_TRUE(setup.calls("Stage", "CommitMoveTransaction").empty());

    // The upper right corner lies beyond the reach in x: the stage goes to
    // the centre, though the centre itself is within the reach.
    const auto stage = setup.world.stage_position();
    const point lower_left{stage.x - 1e-5, stage.y}, upper_right{stage.x + reach_x + 1e-5, stage.y + 2e-5};
    texts = messages(ozu_test::records_logged_while("positioning_core_impl", log_level::debug, [&] {
        setup.core.move_ranged_center(lower_left, upper_right, 3);
        ASSERT_EQ(recorder.wait_for(4).size(), 4u);
    }));
    EXPECT_EQ(recorder.states.back(), pstate::idle);
    EXPECT_TRUE(contains(texts, "positioning_core_impl: Stage Move"));
    EXPECT_FALSE(contains(texts, "positioning_core_impl: Scanner Move"));
    EXPECT_NEAR(setup.world.stage_position().x, (lower_left.x + upper_right.x) / 2, 1e-7);
    EXPECT_NEAR(setup.world.stage_position().y, stage.y + 1e-5, 1e-7);
}

TEST(positioning_core, cancel_ends_the_trials_and_drops_the_queued_moves) {
    auto time = std::make_shared<holding_time_source>();
    holdable_world_clock world_clock;
    positioning_setup setup(time, world_clock.function());
    event_recorder recorder(setup.core);
    // The first trial's stage move is held in its poll from its first
    // position report on, until the cancel stops the stage: the cancel's own
    // stop is the second report on this thread, after the test's stop.
    // Otherwise a slow test could let the first trial end on the test's stop
    // and the second begin before the cancel.
    const auto test_thread = std::this_thread::get_id();
    int stops_reported = 0;
    auto hold = setup.stage.stage_position_signal().connect([&](const stage_core::position&) {
        if (std::this_thread::get_id() != test_thread)
            time->hold_sleeps_of(std::this_thread::get_id());
        else if (++stops_reported == 2)
            time->release();
    });
    // Beyond the travel: the stage stops at its end and never reports the
    // target reached, so each trial would be followed by another. The world
    // stands still meanwhile: the stage travels until it is stopped.
    world_clock.hold();
    const point beyond{0.02, 0.0};
    setup.core.move_ranged_center(beyond, beyond, 3);
    setup.core.move_ranged_center(beyond, beyond, 3);
    ASSERT_TRUE(ozu_test::eventually([&] { return time->holding(); }));
    EXPECT_TRUE(setup.world.stage_moving());

    // As the workflow aborts: the stage stopped, then the core cancelled.
    setup.stage.stop();
    setup.core.cancel();
    world_clock.release();
    const auto commands = setup.stage_commands();
    ASSERT_EQ(recorder.wait_for(2), (std::vector<pstate>{pstate::moving, pstate::failed}));
    EXPECT_EQ(setup.stage_commands(), commands);
    EXPECT_EQ(setup.calls("Stage", "CommitMoveTransaction").size(), 1u);
    EXPECT_EQ(setup.stage.speed_percent().get_value(), 100u);
    EXPECT_EQ(setup.speeds().back(), 100);
    EXPECT_EQ(recorder.event_list().back(), "state 2");

    // The second queued move was dropped: the next one is the next to run.
    const auto stage = setup.world.stage_position();
    setup.core.move({stage.x + 1e-5, stage.y});
    EXPECT_EQ(recorder.wait_for(4), (std::vector<pstate>{pstate::moving, pstate::failed, pstate::moving,
                                                          pstate::idle}));
    EXPECT_EQ(setup.stage_commands(), commands);
}

TEST(positioning_core, a_failing_stage_read_fails_the_move_and_the_next_one_runs) {
    positioning_setup setup;
    event_recorder recorder(setup.core);
    // A failure while the stage reports its position, inside the first trial.
    bool failed_once = false;
    auto failing = setup.stage.stage_position_signal().connect([&](const stage_core::position&) {
        if (std::exchange(failed_once, true)) return;
        throw std::runtime_error("encoder lost");
    });
    const auto stage = setup.world.stage_position();
    const point target{stage.x, stage.y + 1e-3};

    const auto errors = messages(ozu_test::records_logged_while("positioning_core_impl", log_level::error, [&] {
        setup.core.move(target);
        ASSERT_EQ(recorder.wait_for(2).size(), 2u);
    }));
    EXPECT_EQ(recorder.states, (std::vector<pstate>{pstate::moving, pstate::failed}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(any_starts_with(errors, "Exception: ")) << errors[0];
    EXPECT_NE(errors[0].find("encoder lost"), std::string::npos) << errors[0];
    EXPECT_EQ(setup.speeds(), (std::vector<int>{40, 100}));
    const auto events = recorder.event_list();
    EXPECT_EQ(events[events.size() - 2], "progress ");

    setup.core.move(target);
    EXPECT_EQ(recorder.wait_for(4).back(), pstate::idle);
}

TEST(positioning_core, a_scanner_that_never_finishes_fails_the_move_after_a_minute) {
    auto instant = std::make_shared<mt::instant_time_source>();
    positioning_setup setup(instant);
    event_recorder recorder(setup.core);
    QVariantList scanning;
    for (int i = 0; i < 100000; ++i) scanning << true;
    setup.server->faults().script_answers("Scan", "IsScanning", scanning);
    const auto stage = setup.world.stage_position();
    const auto start = instant->now();

    const auto errors = messages(ozu_test::records_logged_while("positioning_core_impl", log_level::error, [&] {
        setup.core.move({stage.x + 1e-5, stage.y});
        ASSERT_EQ(recorder.wait_for(2).size(), 2u);
    }));
    EXPECT_EQ(recorder.states, (std::vector<pstate>{pstate::moving, pstate::failed}));
    EXPECT_EQ(errors, (std::vector<std::string>{"move_to_position() imaging core not idle after 60000 ms"}));
    EXPECT_GE(instant->now() - start, std::chrono::seconds(60));
    EXPECT_EQ(recorder.event_list().back(), "state 2");
}


TEST(positioning_core, a_state_slot_that_throws_as_the_move_begins_still_ends_the_move) {
    positioning_setup setup;
    bool thrown = false;
    auto thrower = setup.core.signals_pi().connect([&](pstate s) {
        if (s == pstate::moving && !std::exchange(thrown, true)) throw std::runtime_error("slot failed");
    });
    const auto stage = setup.world.stage_position();

    const auto errors = messages(ozu_test::records_logged_while("positioning_core_impl", log_level::error, [&] {
        setup.core.move({stage.x + 1e-5, stage.y});
        ASSERT_TRUE(ozu_test::eventually([&] { return setup.core.state() == pstate::failed; }));
    }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("slot failed"), std::string::npos) << errors[0];

    // Not left moving: the next move runs.
    event_recorder recorder(setup.core);
    setup.core.move({stage.x + 1e-5, stage.y});
    EXPECT_EQ(recorder.wait_for(2), (std::vector<pstate>{pstate::moving, pstate::idle}));
}

TEST(positioning_core, cancel_stops_a_stage_that_never_reports_its_end) {
    auto time = std::make_shared<mt::scaled_time_source>(20.0);
    positioning_setup setup(time);
    event_recorder recorder(setup.core);
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        setup.server->faults().ignore_calls("Stage", member);
    QVariantList moving;
    for (int i = 0; i < 5000; ++i) moving << 3;
    setup.server->faults().script_answers("Stage", "GetState", moving);

    setup.core.move({0.5 * stage_reach, 0.5 * stage_reach});
    ASSERT_TRUE(ozu_test::eventually([&] { return !setup.calls("Stage", "GetState").empty(); }));
    const auto start = time->now();
    ozu_test::must_return("cancel() while the stage never stops", [&] { setup.core.cancel(); });
    EXPECT_LT(time->now() - start, std::chrono::seconds(60));
    EXPECT_EQ(recorder.wait_for(2), (std::vector<pstate>{pstate::moving, pstate::failed}));
    EXPECT_GE(setup.calls("Stage", "Stop").size(), 2u);  // before the move, and the cancel's
}

}  // namespace
