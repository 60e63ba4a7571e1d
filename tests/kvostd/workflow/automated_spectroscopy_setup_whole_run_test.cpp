// Whole automated measurements on the simulated instrument, followed by the
// set-up workflow: grids placed on a picture, a run to its end, an abort and
// a new start, and a run the set-point test refuses.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spectroscopy_setup_recorder.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
using whole_sm = workflow::automated_spec_workflow_sm;
using whole_wrapper = workflow::automated_spec_workflow_sm_wrapper;
using whole_setup = workflow::automated_spectroscopy_setup_workflow_impl;
using whole_phase = spectroscopy::data_set::phase;
using whole_signal = spectroscopy::data_set::signal;
using ozu_test::eventually;

// The picture's system: one pixel is 10 um on the stage. With the picture
// at (-1, -1) mm and the cantilever at the origin, pixel (240, 60) lies at
// (-3.4, -1.6) mm and pixel (40, 60) at (-1.4, -1.6) mm, both on glass.
const core::system_key whole_picture_system = core::system_key::from_string("3e9b1d27-84c5-4f0a-b6d2-1c7a5e8f4d93");
const std::array<std::array<double, 2>, 2> whole_grid_pixels{{{240.0, 60.0}, {40.0, 60.0}}};

// A line of one grid as it reached the data set: (grid, line, phase, signal).
using whole_line_key = std::tuple<int, std::size_t, int, int>;

// The shared bench's workflow (approach type 0) configured with the picture
// and stage keys, the set-up workflow following it, and two 2 x 2 grids
// placed on the picture with add_grid. The set-up stands at the spectroscopy
// set-up; the move to the first placed grid has ended.
struct whole_run_bench : ozu_test::automated_spec_bench {
    whole_run_bench() : automated_spec_bench(0) {
        workflow::automated_spec_workflow_common::configuration setup_record;
        setup_record.stage_system_key = core::stage_setup_system_key;
        setup_record.cantilever_key = core::cantilever_element_key;
        setup_record.experiment_image_key = core::experiment_image_element_key;
        setup_record.approach_type = 0;
        flow->configure(setup_record);

        rig.coordinates->add(whole_picture_system, core::stage_setup_system_key,
                             std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                                 std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
        rig.coordinates->position_for(core::cantilever_element_key, core::stage_setup_system_key, {0.0, 0.0});
        rig.coordinates->position_for(core::experiment_image_element_key, core::stage_setup_system_key,
                                      {-1e-3, -1e-3});
        flow->experiment_image(kelvora::kvostd::util::experiment_image::create(
            cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)), whole_picture_system, {0.0, 0.0}, {4e-3, 3e-3}));
        flow->measurement_image_area({0, 0, 400, 300});
        auto& definition = flow->properties();
        definition.forward_datapoints_per_spectroscopy_.set_value(128u, true);
        definition.backward_datapoints_per_spectroscopy_.set_value(128u, true);

        setup = std::make_unique<whole_setup>(*flow, correlation_done);
        for (int i = 0; i < 3; ++i) setup->next();
        told_setup = std::make_unique<ozu_test::automated_spectroscopy_setup_recorder>(*setup);
        told = std::make_unique<ozu_test::automated_spec_recorder>(*flow);
        // Every line of both ramps as it came in, by the grid it belongs to.
        line_connection = flow->data_set().line_data_changed_.connect([this](std::size_t line, whole_phase p,
                                                                          whole_signal s) {
            if (p != whole_phase::forward && p != whole_phase::backward) return;
            const auto values = flow->data_set().buffer(p, s).compute_physical_line(line);
            std::lock_guard lock(lines_mutex);
            lines[{grids_done.load(), line, static_cast<int>(p), static_cast<int>(s)}].push_back(values);
        });
        grid_done_connection = flow->signals_pi().on_grid_done.connect([this](std::uint64_t) { ++grids_done; });

        // One after the other, as the operator places them: the move to the
        // first placed grid holds the worker until the stage has ended.
        for (const auto& pixel : whole_grid_pixels) {
            flow->add_grid(pixel[0], pixel[1], whole_picture_system);
            EXPECT_TRUE(ozu_test::posted_tasks_done(impl, run_limit));
        }
        list = flow->spec_maps();
    }
    ~whole_run_bench() {
        line_connection.disconnect();
        grid_done_connection.disconnect();
        told.reset();
        told_setup.reset();
        setup.reset();
    }

    // The retreat at a run's end leaves millimetres to approach; the
    // operator's coarse approach is played by putting the head back near the
    // sample.
    void coarse_approach() { rig.world.place_head_above_surface(5e-6); }
    // Waits, up to the limit, for the run to end with `outcome` and the
    // worker to be done with it.
    ::testing::AssertionResult ended_with(const std::string& outcome, std::size_t times = 1) {
        if (!eventually([&] { return told->count(outcome) == times && in(whole_wrapper::state_index<whole_sm::idle_s>); },
                        run_limit))
            return ::testing::AssertionFailure() << testing::PrintToString(told->seen());
        if (!ozu_test::posted_tasks_done(impl)) return ::testing::AssertionFailure() << "worker busy";
        return ::testing::AssertionSuccess();
    }
    // What the set-up reported on one of its signals: "state " or "meta ".
    std::vector<std::string> setup_told(const std::string& prefix) const {
        std::vector<std::string> values;
        for (const auto& s : told_setup->seen())
            if (s.starts_with(prefix)) values.push_back(s);
        return values;
    }

    tolvo::sigslot_unorderedslots::signal<void()> correlation_done;
    std::unique_ptr<whole_setup> setup;
    std::unique_ptr<ozu_test::automated_spectroscopy_setup_recorder> told_setup;
    std::unique_ptr<ozu_test::automated_spec_recorder> told;
    std::atomic<int> grids_done{0};
    std::mutex lines_mutex;
    std::map<whole_line_key, std::vector<std::vector<double>>> lines;
    tolvo::sigslot_connection line_connection;
    tolvo::sigslot_connection grid_done_connection;
};

TEST(automated_spectroscopy_setup_whole_run, two_placed_grids_are_measured_and_the_set_up_follows_the_run) {
    whole_run_bench bench;
    ASSERT_EQ(bench.list->size(), 2u);
    EXPECT_NEAR(bench.list->at(0)->image_position->center_x_on_stage, -3.4e-3, 1e-12);
    EXPECT_NEAR(bench.list->at(1)->image_position->center_x_on_stage, -1.4e-3, 1e-12);
    // Placed, the first grid was moved to: it lies under the cantilever.
    EXPECT_FALSE(bench.rig.world.stage_moving());
    EXPECT_NEAR(bench.rig.world.stage_position().x, -3.4e-3, 1e-6);
    EXPECT_NEAR(bench.rig.world.stage_position().y, -1.6e-3, 1e-6);
    const double z_before = bench.rig.world.stage_position().z;

    bench.flow->start();
    ASSERT_TRUE(bench.ended_with("done"));
    ASSERT_TRUE(eventually([&] { return !bench.rig.world.stage_moving(); }, bench.run_limit));

    EXPECT_EQ(bench.setup_told("state "), (std::vector<std::string>{"state 4", "state 3"}));
    EXPECT_EQ(bench.setup_told("meta "), std::vector<std::string>{"meta 1"});
    EXPECT_EQ(bench.setup->meta_state(), whole_setup::meta_state_type::read_only);
    EXPECT_EQ(bench.setup->state(), whole_setup::state_type::spectroscopy_setup);
    EXPECT_EQ(bench.told->count("done"), 1u);
    EXPECT_EQ(bench.told->count("aborted"), 0u);
    EXPECT_EQ(bench.told->starting_with("state ").back(), "state 0");
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(bench.told->starting_with("grid "), (std::vector<std::string>{"grid done 0", "grid done 1"}));
    EXPECT_EQ(bench.told->starting_with("info: "), std::vector<std::string>{"info: Measurement successfully finished"});
    EXPECT_TRUE(bench.told->starting_with("error: ").empty()) << testing::PrintToString(bench.told->seen());

    // Each grid's four curves reached the data set once each, as they came;
    // afterwards it holds the last grid's.
    std::lock_guard lock(bench.lines_mutex);
    for (int grid = 0; grid < 2; ++grid)
        for (std::size_t line = 0; line < 4; ++line)
            for (int p = 0; p < 2; ++p)
                for (int s = 0; s < 2; ++s) {
                    SCOPED_TRACE(testing::PrintToString(std::make_tuple(grid, line, p, s)));
                    const whole_line_key key{grid, line, p, s};
                    const auto& seen = bench.lines[key];
                    ASSERT_EQ(seen.size(), 1u);
                    EXPECT_EQ(seen.front().size(), 128u);
                }
    EXPECT_EQ(bench.lines.size(), 2u * 4u * 2u * 2u);
    const auto& set = bench.flow->data_set();
    ASSERT_EQ(set.line_count(), 4u);
    for (std::size_t line = 0; line < 4; ++line)
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(std::to_string(line) + " " + std::to_string(p));
            const auto held = set.buffer(static_cast<whole_phase>(p), whole_signal::deflection).compute_physical_line(line);
            const whole_line_key of_grid_0{0, line, p, 0};
            const whole_line_key of_grid_1{1, line, p, 0};
            EXPECT_EQ(held, bench.lines[of_grid_1].front());
            EXPECT_NE(held, bench.lines[of_grid_0].front());
        }

    // The retreat at the end lowered the stage to the end of its travel.
    EXPECT_LT(bench.rig.world.stage_position().z, z_before);
    EXPECT_DOUBLE_EQ(bench.rig.world.stage_position().z, ozu_test::sanity_sim::world::stage_axis_min(2));
}


TEST(automated_spectroscopy_setup_whole_run, an_abort_entering_the_second_grid_ends_editable_and_a_new_start_finishes) {
    whole_run_bench bench;
    // The abort comes as the machine enters the second grid's spectroscopy,
    // on the worker that has just entered it.
    std::atomic<int> aborts{0};
    auto aborting = bench.flow->signals_pi().on_state_changed.connect([&](auto) {
        if (bench.in(whole_wrapper::state_index<whole_sm::spec_s>) && bench.impl.current_grid() == 1 &&
            aborts.exchange(1) == 0)
            bench.flow->abort();
    });

    bench.flow->start();
    ASSERT_TRUE(bench.ended_with("aborted"));
    aborting.disconnect();

    EXPECT_EQ(aborts.load(), 1);
    EXPECT_EQ(bench.flow->state(), workflow::automated_spec_workflow_common::state::idle);
    EXPECT_EQ(bench.told->count("aborted"), 1u);
    EXPECT_EQ(bench.told->count("done"), 0u);
    EXPECT_TRUE(bench.told->starting_with("info: ").empty()) << testing::PrintToString(bench.told->seen());
    EXPECT_EQ(bench.setup_told("state "), (std::vector<std::string>{"state 4", "state 3"}));
    EXPECT_EQ(bench.setup->state(), whole_setup::state_type::spectroscopy_setup);
    EXPECT_EQ(bench.setup_told("meta "), std::vector<std::string>{"meta 0"});
    EXPECT_EQ(bench.setup->meta_state(), whole_setup::meta_state_type::editable);
    EXPECT_EQ(bench.statuses().front(), 2);

    bench.told->clear();
    bench.told_setup->take();
    bench.coarse_approach();
    bench.flow->start();
    ASSERT_TRUE(bench.ended_with("done"));
    EXPECT_EQ(bench.told->count("aborted"), 0u);
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(bench.told->starting_with("grid "), (std::vector<std::string>{"grid done 0", "grid done 1"}));
    EXPECT_EQ(bench.setup_told("state "), (std::vector<std::string>{"state 4", "state 3"}));
    EXPECT_EQ(bench.setup->meta_state(), whole_setup::meta_state_type::read_only);
}

TEST(automated_spectroscopy_setup_whole_run, a_noisy_deflection_fails_the_set_point_test_before_the_stage_moves) {
    whole_run_bench bench;
    // A deflection noise of 2e-8 N: five times it is twice the set point of 5e-8 N.
    const auto cantilever = bench.rig.world.cantilever();
    bench.rig.world.set_detector_noise(2e-8 / (cantilever.deflection_sensitivity * cantilever.spring_constant));
    const auto moves = bench.rig.world.stage_move_count();

    bench.flow->start();
    ASSERT_TRUE(bench.ended_with("aborted"));

    // The check sends its message on its own worker after its failure
    // signal, which may end the run first.
    const std::string too_small = "error: Setpoint is too small. Please adjust";
    EXPECT_TRUE(eventually([&] { return bench.told->count(too_small) > 0; }))
        << testing::PrintToString(bench.told->seen());
    EXPECT_EQ(bench.told->count(too_small), 1u);
    EXPECT_EQ(bench.told->count("done"), 0u);
    EXPECT_TRUE(bench.told->starting_with("info: ").empty());
    EXPECT_EQ(bench.rig.world.stage_move_count(), moves);
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(bench.setup_told("state "), (std::vector<std::string>{"state 4", "state 3"}));
    EXPECT_EQ(bench.setup_told("meta "), std::vector<std::string>{"meta 0"});
    EXPECT_EQ(bench.setup->state(), whole_setup::state_type::spectroscopy_setup);
    EXPECT_EQ(bench.setup->meta_state(), whole_setup::meta_state_type::editable);
}

}  // namespace
