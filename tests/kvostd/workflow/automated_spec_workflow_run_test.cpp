// A whole automated spectroscopy run on the simulated instrument, grid after
// grid, and what each step of it sends to the controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/scalar_results.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using public_state = workflow::automated_spec_workflow_common::state;
using grid_list = workflow::automated_spec_workflow::grid_list;
using grid_info = spectroscopy::spectroscopy_measurement_info;
using ozu_test::eventually;

const std::string run_impl_logger = "automated_spec_workflow_impl";
// A whole run on the simulated controller takes seconds of real time.
constexpr std::chrono::seconds run_limit{120};

bool run_contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct grid_settings {
    double centre_x = 0.0;
    double centre_y = 0.0;
    std::uint32_t points = 2048;
    double ramp_length = 1e-6;
    double ramp_speed = 2e-6;
    double maximum_force = 2e-8;
    std::int32_t modulation_output = 0;
};

std::shared_ptr<grid_info> run_grid(const grid_settings& s) {
    auto grid = ozu_test::bench_grid(s.centre_x, s.centre_y);
    grid->forward_ramp = {s.points, s.maximum_force, s.ramp_length, s.ramp_speed};
    grid->backward_ramp = {s.points, s.maximum_force, -s.ramp_length, s.ramp_speed};
    grid->modulation_output = s.modulation_output;
    return grid;
}

// The shared bench, with grids of chosen settings and what the controller
// was told read back.
struct run_bench : ozu_test::automated_spec_bench {
    explicit run_bench(std::int32_t approach_type) : automated_spec_bench(approach_type) {
        // These runs start from where the bench put the stage, whatever the
        // grids: what they count of the controller's calls is the run's own.
        impl.machine().on_spec_map_list_changed = [] {};
    }

    // Starts a run and waits for its end, with what was logged meanwhile; a
    // run that does not end is a fatal failure the caller checks for.
    auto logged_run_to_done(const ozu_test::automated_spec_recorder& told) {
        return ozu_test::everything_logged_while([&] {
            flow->start();
            ASSERT_TRUE(
                eventually([&] { return told.count("done") == 1 && in(wrapper::state_index<sm::idle_s>); }, run_limit))
                << testing::PrintToString(told.seen());
            ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        });
    }

    void grids(const std::vector<grid_settings>& settings) {
        std::vector<std::shared_ptr<grid_info>> g;
        for (const auto& s : settings) g.push_back(run_grid(s));
        automated_spec_bench::grids(g);
    }
    std::vector<std::filesystem::path> kvd_files() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(data_folder))
            if (e.path().extension() == ".kvd") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The spectroscopy settings as the controller held them at each start
    // of a measurement, by member: the set-point test's, then per grid the
    // approach test's and the grid's.
    std::vector<std::map<QString, double>> spectroscopy_blocks() const {
        std::vector<std::map<QString, double>> blocks;
        std::map<QString, double> held;
        for (const auto& e : rig.server->calls().entries()) {
            if (e.object != "Spec") continue;
            if (e.kind == sim::call_kind::put) held[e.member] = e.arguments.value(0).toDouble();
            if (e.kind == sim::call_kind::call && e.member == "Start") blocks.push_back(held);
        }
        return blocks;
    }
};

// The states the machine passed, from its Transition lines.
template <class Records>
std::vector<std::string> run_transitions(const Records& records) {
    const std::string scope = "automated_spec_workflow_sm::";
    std::vector<std::string> states;
    for (const auto& r : records) {
        if (!run_contains(r.message, "automated_spec_workflow_sm\" Transition: ")) continue;
        const auto last = r.message.rfind(scope);
        if (states.empty()) {
            const auto first = r.message.find(scope, r.message.find(" Transition: "));
            states.push_back(r.message.substr(first + scope.size(), r.message.find(' ', first) - first - scope.size()));
        }
        states.push_back(r.message.substr(last + scope.size()));
    }
    return states;
}

std::vector<std::string> expected_run_transitions(std::size_t grids) {
    std::vector<std::string> states{"idle_s", "started_s", "approach_sp_test_s"};
    for (std::size_t i = 0; i < grids; ++i)
        for (const char* s : {"move_to_point_s", "approach_s", "approach_test_s", "spec_s", "withdraw_s"})
            states.emplace_back(s);
    states.emplace_back("cleanup_s");
    states.emplace_back("idle_s");
    return states;
}

struct curve_snapshot {
    std::vector<double> values;
    double min = 0.0;
    double range = 0.0;
    friend bool operator==(const curve_snapshot&, const curve_snapshot&) = default;
};

// Every curve of both ramps and both signals, physical, with its scaling.
std::vector<curve_snapshot> run_curves(const spectroscopy::data_set& set) {
    using phase = spectroscopy::data_set::phase;
    using signal = spectroscopy::data_set::signal;
    std::vector<curve_snapshot> curves;
    for (const auto p : {phase::forward, phase::backward})
        for (const auto s : {signal::deflection, signal::z_position}) {
            const auto& buffer = set.buffer(p, s);
            for (std::uint64_t i = 0; i < set.line_count(); ++i)
                curves.push_back({buffer.compute_physical_line(i), buffer.physical(i).min_, buffer.physical(i).range_});
        }
    return curves;
}

// What the session gives the XY provider before it reads a grid back: the
// calibration the grid record stores, none here, so the file's.
void calibrate_as_the_session_does(spectroscopy::data_provider_xy& provider, const std::filesystem::path& file) {
    kelvora::kvostd::io::kvd_meta_info meta(file);
    meta.read_tree();
    provider.set_spring_constant(meta.parse_spring_constant());
    provider.set_deflection_sensitivity(meta.parse_deflection_sensitivity());
}

const std::string run_e_modul = "Young's Modulus E";

TEST(automated_spec_workflow_run, a_whole_run_measures_every_grid_and_its_curves_read_back_and_evaluate) {
    // The third grid lies on a cell cluster; the first two on glass.
    struct type_case {
        std::int32_t type;
        std::vector<std::pair<QString, double>> preset;
    };
    const std::vector<type_case> cases = {
        {0, {{"AFMApproachMode", 0}, {"AFMMotorSource", 0}, {"ApproachMaxSteps", 65000}, {"ApproachSpeed", 0.1}}},
        {2,
         {{"AFMApproachMode", 1},
          {"AFMMotorSource", 1},
          {"AFMStepByStepSlope", 1.5e-4},
          {"AFMStepByStepSpeed", 100.0},
          {"ApproachSpeed", 100.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        run_bench bench(c.type);
        bench.grids({{-3.4e-3, -1.6e-3, 128}, {-1.4e-3, -1.6e-3, 128}, {0.6e-3, -1.6e-3, 128}});
        ozu_test::automated_spec_recorder told(*bench.flow);
        ozu_test::progress_texts progress;
        bench.rig.server->calls().clear();
        ozu_test::elasticity_enabled elasticity(true, bench.rig.world.cantilever().tip_radius);
        auto& scalar = bench.flow->data_provider_scalar();
        // The last grid's, as they came live.
        ozu_test::scalar_results live(scalar, &spectroscopy::data_provider_scalar::value_updated_);

        const auto records = bench.logged_run_to_done(told);
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(run_transitions(records), expected_run_transitions(3));
        EXPECT_EQ(told.starting_with("grid "), (std::vector<std::string>{"grid done 0", "grid done 1", "grid done 2"}));
        EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 2, 2}));
        EXPECT_EQ(told.count("done"), 1u);
        EXPECT_EQ(told.count("aborted"), 0u);
        EXPECT_EQ(told.starting_with("state ").back(), "state 0");
        EXPECT_EQ(told.starting_with("info: "), std::vector<std::string>{"info: Measurement successfully finished"});
        EXPECT_TRUE(told.starting_with("error: ").empty()) << testing::PrintToString(told.seen());
        EXPECT_TRUE(told.starting_with("on_error").empty());
        for (const char* grid : {"Grid [1/3]", "Grid [2/3]", "Grid [3/3]"}) {
            const auto texts = progress.texts();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const std::string& t) { return t.ends_with(std::string(" - ") + grid); }))
                << grid << testing::PrintToString(texts);
        }

        // What the controller was told: per grid one approach with the preset
        // and one spectroscopy block of the grid's settings.
        EXPECT_EQ(bench.rig.calls_to("Approach", "StartApproach"), 3u);
        for (const auto& [member, value] : c.preset) {
            const auto puts = bench.puts_of("Approach", member);
            EXPECT_GE(std::count(puts.begin(), puts.end(), value), 3) << member.toStdString();
        }
        const auto blocks = bench.spectroscopy_blocks();
        ASSERT_EQ(blocks.size(), 7u);
        for (const std::size_t grid_start : {2u, 4u, 6u}) {
            const auto& block = blocks[grid_start];
            EXPECT_EQ(block.at("FwdModDatapoints"), 128);
            EXPECT_EQ(block.at("BwdModDatapoints"), 128);
            EXPECT_DOUBLE_EQ(block.at("FwdModulationTime"), 0.5);
            EXPECT_DOUBLE_EQ(block.at("BwdModulationTime"), 0.5);
            EXPECT_EQ(block.at("ModulationStopValueBandwidth"), 127);
        }
        // The retreat at the end: slowly, 1.0 down from where the stage was.
        EXPECT_EQ(bench.rig.world.stage_speed_percent(), 40);
        const auto z_targets = bench.stage_z_targets();
        ASSERT_FALSE(z_targets.empty());
        EXPECT_LT(z_targets.back(), -0.99);
        EXPECT_GT(z_targets.back(), -1.0);

        // The files, read back: the last grid's curves, as they came live.
        const auto files = bench.kvd_files();
        ASSERT_EQ(files.size(), 3u);
        ASSERT_EQ(bench.flow->data_set().line_count(), 9u);
        const auto live_curves = run_curves(bench.flow->data_set());
        const auto live_moduli = live.of(run_e_modul, spectroscopy::data_set::phase::forward);

        // A new session's provider, which reads the grid's calibration back
        // with the file.
        bench.flow->data_provider_xy().set_spring_constant(1.0);
        bench.flow->data_provider_xy().set_deflection_sensitivity(1.0);
        calibrate_as_the_session_does(bench.flow->data_provider_xy(), files.back());
        std::mutex mutex;
        std::map<std::string, std::vector<double>> values;
        std::atomic<int> finished{0};
        auto value_connection = scalar.line_value_.connect(
            [&](std::size_t, double value, auto, spectroscopy::data_set::phase phase, auto, std::string name, void*) {
                if (phase != spectroscopy::data_set::phase::forward && phase != spectroscopy::data_set::phase::backward)
                    return;
                std::lock_guard lock(mutex);
                values[name + " " + std::to_string(static_cast<int>(phase))].push_back(value);
            });
        auto finished_connection = scalar.calculation_finished_.connect([&](auto, auto, auto, void*) { ++finished; });
        bench.flow->read_dataset(files.back());
        ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));
        ASSERT_TRUE(eventually([&] { return !bench.flow->data_set().loading(); }));

        EXPECT_EQ(run_curves(bench.flow->data_set()), live_curves);
        std::lock_guard lock(mutex);
        for (const char* key : {"Minimum 0", "Minimum 1", "Slope 0", "Slope 1"}) {
            const auto& v = values[key];
            EXPECT_EQ(v.size(), 9u) << key;
            for (const double x : v) EXPECT_TRUE(std::isfinite(x)) << key;
        }
        EXPECT_EQ(finished.load(), 40);
        // The 3 MPa cluster, with the cantilever's bending taken off the
        // piezo travel by the spring constant the file records: read back
        // and live alike.
        const double cluster = bench.rig.world.specimen().material_at(0.6e-3, -1.6e-3).youngs_modulus;
        ASSERT_EQ(cluster, 3e6);
        const auto& moduli = values[run_e_modul + " 0"];
        EXPECT_EQ(moduli.size(), 9u);
        EXPECT_NEAR(ozu_test::median(moduli), cluster, 0.05 * cluster);
        EXPECT_EQ(live_moduli.size(), 9u);
        EXPECT_NEAR(ozu_test::median(live_moduli), cluster, 0.05 * cluster);
    }
}

// One calculator's values of a phase over a grid's curves, by
// "<calculator> <phase>".
using run_figures = std::map<std::string, std::vector<double>>;

run_figures figures_of(const ozu_test::scalar_results& results) {
    using phase = spectroscopy::data_set::phase;
    run_figures figures;
    for (const char* calculator : {"Minimum", "Slope", "Young's Modulus E"})
        for (const auto& [p, name] : {std::pair{phase::forward, "forward"}, std::pair{phase::backward, "backward"}})
            figures[std::string(calculator) + " " + name] = results.of(calculator, p);
    return figures;
}

TEST(automated_spec_workflow_run, the_moduli_of_a_run_are_those_of_the_sample_live_and_read_back) {
    // A 3 x 3 grid on a cell cluster, compared with the material the world
    // has there. The controller holds the spring constant of the cantilever
    // in the head unless a case sets another: then the world's cantilever is
    // that one too, as after a thermal tune of it.
    struct region_case {
        const char* name;
        double centre_x;
        double centre_y;
        double modulus;
        std::optional<sim::cantilever_properties> cantilever;
    };
    const std::vector<region_case> cases = {
        {"300 kPa cluster", -1.8e-3, 1.2e-3, 300e3, std::nullopt},
        {"3 MPa cluster", 0.6e-3, -1.6e-3, 3e6, std::nullopt},
        {"1 MPa cluster, colloid beam of 0.2 N/m", 1.8e-3, 0.9e-3, 1e6,
         sim::cantilever_properties{0.2, 15e3, 30.0, 50e-9, 1e-6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_bench bench(0);
        const sim::material site = bench.rig.world.specimen().material_at(c.centre_x, c.centre_y);
        ASSERT_EQ(site.youngs_modulus, c.modulus);
        if (c.cantilever) {
            bench.rig.world.set_cantilever(*c.cantilever);
            bench.rig.scan_head->spring_constant(c.cantilever->spring_constant);
        }
        const double spring_constant = bench.rig.world.cantilever().spring_constant;
        bench.grids({{c.centre_x, c.centre_y, 2048}});
        ozu_test::automated_spec_recorder told(*bench.flow);
        ozu_test::elasticity_enabled elasticity(true, bench.rig.world.cantilever().tip_radius);
        auto& scalar = bench.flow->data_provider_scalar();
        ozu_test::scalar_results live_results(scalar, &spectroscopy::data_provider_scalar::value_updated_);

        bench.logged_run_to_done(told);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(bench.statuses(), std::vector<std::int32_t>{2});
        const run_figures live = figures_of(live_results);
        // The live lines were converted with the controller's calibration,
        // which the file records.
        EXPECT_EQ(bench.flow->data_provider_xy().spring_constant(), spring_constant);
        const auto files = bench.kvd_files();
        ASSERT_EQ(files.size(), 1u);

        // Read back by a provider that starts from its defaults.
        run_figures read_back;
        {
            ozu_test::scalar_results lines(scalar, &spectroscopy::data_provider_scalar::line_value_);
            std::atomic<int> finished{0};
            auto finished_connection =
                scalar.calculation_finished_.connect([&](auto, auto, auto, void*) { ++finished; });
            bench.flow->data_provider_xy().set_spring_constant(1.0);
            bench.flow->data_provider_xy().set_deflection_sensitivity(1.0);
            calibrate_as_the_session_does(bench.flow->data_provider_xy(), files.front());
            EXPECT_EQ(bench.flow->data_provider_xy().spring_constant(), spring_constant);
            bench.flow->read_dataset(files.front());
            ASSERT_TRUE(eventually([&] { return finished.load() == 40; }));
            read_back = figures_of(lines);
        }

        // The file's path gives what the live path gave.
        EXPECT_EQ(read_back, live);

        const double forward_modulus = ozu_test::median(live.at("Young's Modulus E forward"));
        EXPECT_NEAR(forward_modulus, c.modulus, 0.05 * c.modulus);
        EXPECT_NEAR(ozu_test::median(read_back.at("Young's Modulus E forward")), c.modulus, 0.05 * c.modulus);
        // Every curve of both phases: the retract evaluated into the
        // sample like the approach, its "Minimum" the adhesion that holds
        // the tip until it lets go.
        struct figure_check {
            const char* figure;
            double low;
            double high;
        };
        const figure_check checks[] = {
            {"Slope forward", 0.0, std::numeric_limits<double>::infinity()},
            {"Slope backward", 0.0, std::numeric_limits<double>::infinity()},
            {"Minimum backward", 0.9 * site.adhesion, 1.1 * site.adhesion},
            {"Young's Modulus E backward", 0.9 * forward_modulus, 1.1 * forward_modulus},
        };
        for (const auto& check : checks) {
            SCOPED_TRACE(check.figure);
            const auto& values = live.at(check.figure);
            EXPECT_EQ(values.size(), 9u);
            for (const double v : values) {
                EXPECT_TRUE(std::isfinite(v)) << v;
                EXPECT_GT(v, check.low);
                EXPECT_LT(v, check.high);
            }
        }
    }
}

// The outputs a run selects, in order: "O" the z-controller output, "D" the
// idle DAC1 mode.
std::vector<std::string> run_outputs(const ozu_test::automated_spec_rig& rig) {
    std::vector<std::string> outputs;
    for (const auto& e : rig.server->calls().entries()) {
        if (e.kind != sim::call_kind::put) continue;
        const auto value = std::to_string(e.arguments.value(0).toInt());
        if (e.object == "ZController" && e.member == "OutputSel") outputs.push_back("O" + value);
        if (e.object == "System" && e.member == "SystemStateIdleDAC1Mode") outputs.push_back("D" + value);
    }
    return outputs;
}

TEST(automated_spec_workflow_run, one_grid_with_default_settings_per_modulation_output) {
    struct output_case {
        std::int32_t modulation_output;
        // Before the set-point test, the approach, the approach test and the spectroscopy.
        std::vector<std::string> outputs;
    };
    const std::vector<output_case> cases = {
        {0, {"O0", "O0", "O0", "O0"}},
        {1, {"O0", "O0", "O0"}},
        {2, {"O0", "D3", "O0", "D3", "O0", "D3", "O1", "D1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modulation_output);
        run_bench bench(0);
        grid_settings settings;
        settings.centre_x = 1e-3;
        settings.centre_y = 1e-3;
        settings.modulation_output = c.modulation_output;
        bench.grids({settings});
        auto placement = std::get<spectroscopy::grid_placement>(bench.list->front()->placement);
        placement.start = {-5e-6, -5e-6};
        placement.end = {5e-6, 5e-6};
        bench.list->front()->placement = placement;
        ozu_test::automated_spec_recorder told(*bench.flow);
        bench.rig.server->calls().clear();

        const auto records = bench.logged_run_to_done(told);
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(run_outputs(bench.rig), c.outputs);
        EXPECT_EQ(bench.statuses(), std::vector<std::int32_t>{2});

        // The move: to the centre of the grid's rectangle on the stage.
        std::vector<std::string> moves;
        for (const auto& line : ozu_test::messages(records, run_impl_logger, log_level::debug))
            if (line.starts_with("Move to next map")) moves.push_back(line);
        EXPECT_EQ(moves, (std::vector<std::string>{
                             "Move to next map - lower_left:  0.000995, 0.000995 grid.end_ 5e-06, 5e-06",
                             "Move to next map - upper_right: 0.001005, 0.001005 grid.start_ -5e-06, -5e-06"}));
        std::vector<std::string> ranged;
        for (const auto& line : ozu_test::messages(records))
            if (line.starts_with("move_ranged_center() lower_left")) ranged.push_back(line);
        ASSERT_EQ(ranged.size(), 1u);
        EXPECT_TRUE(ranged[0].ends_with("retries: 3")) << ranged[0];
        EXPECT_TRUE(run_contains(ranged[0], "lower_left: 0.000995")) << ranged[0];
        EXPECT_TRUE(run_contains(ranged[0], "upper_right: 0.001005")) << ranged[0];

        // The approach test measures 512 points a ramp and keeps the
        // backward mode the set-point test left (0), where the forward one
        // becomes 1; the grid's block follows its settings.
        const auto blocks = bench.spectroscopy_blocks();
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[1].at("FwdModDatapoints"), 512);
        EXPECT_EQ(blocks[1].at("BwdModDatapoints"), 512);
        EXPECT_EQ(blocks[0].at("BwdModulationMode"), 0);
        EXPECT_EQ(blocks[1].at("BwdModulationMode"), 0);
        EXPECT_EQ(blocks[1].at("FwdModulationMode"), 1);
        EXPECT_EQ(blocks[1].at("ModulatedOutput"), 0);
        const auto& grid = blocks[2];
        EXPECT_EQ(grid.at("FwdModDatapoints"), 2048);
        EXPECT_EQ(grid.at("BwdModDatapoints"), 2048);
        EXPECT_DOUBLE_EQ(grid.at("FwdModulationTime"), 0.5);
        EXPECT_DOUBLE_EQ(grid.at("BwdModulationTime"), 0.5);
        EXPECT_DOUBLE_EQ(grid.at("FwdModulationRange"), 1e-6);
        EXPECT_DOUBLE_EQ(grid.at("BwdModulationRange"), -1e-6);
        EXPECT_EQ(grid.at("ModulationStopValueBandwidth"), 2047);
        EXPECT_EQ(grid.at("ModuleLevel"), 1);
        EXPECT_EQ(grid.at("EnableRelative"), 1);
        EXPECT_EQ(grid.at("FwdModulationMode"), 1);
        EXPECT_EQ(grid.at("BwdModulationMode"), 0);
        EXPECT_EQ(grid.at("ModulatedOutput"), c.modulation_output);
        const auto held = bench.rig.spectroscopy->parameters();
        EXPECT_DOUBLE_EQ(held.forward.sampling_rate, 4094.0);
        EXPECT_DOUBLE_EQ(held.backward.sampling_rate, 4094.0);

        // A late failure report of the approach core, the run over: nothing
        // starts and nobody is told.
        const auto approaches = bench.rig.calls_to("Approach", "StartApproach");
        const auto seen = told.seen().size();
        bench.rig.approach->signals_pi().approach_done.target().emit(
            core::approach_core_common::reason::no_laser_signal);
        ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));
        EXPECT_EQ(bench.rig.calls_to("Approach", "StartApproach"), approaches);
        EXPECT_EQ(told.seen().size(), seen);
        EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
    }
}

TEST(automated_spec_workflow_run, an_unknown_approach_type_is_reported_and_the_run_goes_on) {
    run_bench bench(7);
    bench.grids({grid_settings{}});
    ozu_test::automated_spec_recorder told(*bench.flow);
    bench.rig.server->calls().clear();

    bench.flow->start();
    ASSERT_TRUE(
        eventually([&] { return told.count("done") == 1 && bench.in(wrapper::state_index<sm::idle_s>); }, run_limit))
        << testing::PrintToString(told.seen());
    ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));

    const std::string unsupported = "on_error: Not supported approach_type: 7 configured";
    EXPECT_EQ(told.starting_with("on_error"), (std::vector<std::string>{unsupported, unsupported}));
    EXPECT_EQ(bench.statuses(), std::vector<std::int32_t>{2});
    // The approach ran with what the core held; the withdraw moved nothing.
    EXPECT_EQ(bench.rig.calls_to("Approach", "StartApproach"), 1u);
    EXPECT_EQ(bench.rig.calls_to("Approach", "StartWithdraw"), 0u);
}

TEST(automated_spec_workflow_run, a_grid_hands_the_controllers_calibration_to_the_curves_before_it_starts) {
    // What the controller holds as the grid starts (the sensitivity in its
    // unit, ten times m/V), and what the XY provider converts with then. A
    // value that gives no force curve leaves the provider's own.
    struct calibration_case {
        const char* name;
        double spring_constant;
        double sensitivity;
        double used_spring_constant;
        double used_sensitivity;
        std::vector<std::string> warnings;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<calibration_case> cases = {
        {"calibrated", 0.2, 4e-7, 0.2, 4e-7, {}},
        {"no spring constant", 0.0, 4e-7, 1.0, 4e-7, {"Spring constant 0 not usable, the curves keep 1"}},
        {"no numbers",
         nan,
         -5e-7,
         1.0,
         1.0,
         {"Spring constant nan not usable, the curves keep 1",
          "Deflection sensitivity -5e-07 not usable, the curves keep 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::automated_spec_rig rig;
        auto flow = rig.make_workflow();
        auto& impl = flow->impl();
        // Only the spectroscopy's own body runs; the controller stays busy, so
        // the core refuses the grid's start and the run leaves for its abort.
        const auto spec_a = impl.machine().spec_a;
        ozu_test::bind_quiet_bodies(impl.machine());
        impl.machine().spec_a = spec_a;
        impl.machine().on_spec_map_list_changed = [] {};
        flow->configure({});
        auto list = std::make_shared<grid_list>();
        list->push_back(run_grid(grid_settings{}));
        flow->spec_maps(list);
        impl.current_grid(0);
        rig.server->store(QStringLiteral("ScanHead"), QStringLiteral("CurrentSpringConst"), c.spring_constant);
        rig.server->store(QStringLiteral("ScanHead"), QStringLiteral("CurrentDeflection"), c.sensitivity);
        rig.hold_controller_busy();
        const auto records = ozu_test::everything_logged_while([&] {
            for (const auto& event : std::vector<std::function<void()>>{
                     [&] { impl.process(sm::start_e{}); }, [&] { impl.process(sm::started_e{}); },
                     [&] { impl.process(sm::approach_sp_test_done_e{}); },
                     [&] { impl.process(sm::move_to_point_done_e{}); }, [&] { impl.process(sm::approach_done_e{}); },
                     [&] { impl.process(sm::approach_test_done_e{}); }})
                event();
            ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        });

        ASSERT_TRUE(impl.machine().sm.current_state() == wrapper::state_index<sm::cleanup_abort_s>);
        EXPECT_EQ(flow->data_provider_xy().spring_constant(), c.used_spring_constant);
        EXPECT_EQ(flow->data_provider_xy().deflection_sensitivity(), c.used_sensitivity);
        EXPECT_EQ(ozu_test::messages(records, run_impl_logger, log_level::warning), c.warnings);
        const auto info = ozu_test::messages(records, run_impl_logger, log_level::info);
        EXPECT_EQ(std::count_if(info.begin(), info.end(),
                                [](const std::string& line) {
                                    return line.starts_with("Calibration of the grid's curves - spring constant: ");
                                }),
                  1);
    }
}

TEST(automated_spec_workflow_run, a_ramp_without_time_or_rate_sends_bandwidth_zero) {
    struct ramp_case {
        const char* name;
        double length;
        double speed;
        std::uint32_t points;
        std::int32_t bandwidth;
    };
    // Infinite time, infinite rate, no time at all; no points give a
    // negative rate, not a wrapped count.
    const std::vector<ramp_case> cases = {{"speed 0", 1e-6, 0.0, 128, 0},
                                          {"length 0", 0.0, 2e-6, 128, 0},
                                          {"both 0", 0.0, 0.0, 128, 0},
                                          {"no points", 1e-6, 2e-6, 0, -1},
                                          {"plain", 1e-6, 2e-6, 128, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::automated_spec_rig rig;
        auto flow = rig.make_workflow();
        auto& impl = flow->impl();
        // Only the spectroscopy's own body runs; the controller stays busy, so
        // the core keeps the block but refuses the start, and the run leaves
        // for its abort.
        const auto spec_a = impl.machine().spec_a;
        ozu_test::bind_quiet_bodies(impl.machine());
        impl.machine().spec_a = spec_a;
        impl.machine().on_spec_map_list_changed = [] {};
        flow->configure({});
        grid_settings settings;
        settings.points = c.points;
        settings.ramp_length = c.length;
        settings.ramp_speed = c.speed;
        auto list = std::make_shared<grid_list>();
        list->push_back(run_grid(settings));
        flow->spec_maps(list);
        impl.current_grid(0);
        rig.hold_controller_busy();
        rig.server->calls().clear();
        for (const auto& event : std::vector<std::function<void()>>{
                 [&] { impl.process(sm::start_e{}); }, [&] { impl.process(sm::started_e{}); },
                 [&] { impl.process(sm::approach_sp_test_done_e{}); },
                 [&] { impl.process(sm::move_to_point_done_e{}); }, [&] { impl.process(sm::approach_done_e{}); },
                 [&] { impl.process(sm::approach_test_done_e{}); }})
            event();
        ASSERT_TRUE(ozu_test::posted_tasks_done(impl));

        ASSERT_TRUE(impl.machine().sm.current_state() == wrapper::state_index<sm::cleanup_abort_s>);
        EXPECT_EQ(rig.spectroscopy->parameters().modulation_stop_value_bandwidth, c.bandwidth);
    }
}

}  // namespace

namespace {

// What the run said at its end, the machine idle: its messages on both
// channels and its end signal, in order; empty when the run did not end.
std::vector<std::string> run_end_told(run_bench& bench, const ozu_test::automated_spec_recorder& told) {
    const bool ended = eventually(
        [&] { return told.count("done") + told.count("aborted") == 1 && bench.in(wrapper::state_index<sm::idle_s>); },
        run_limit);
    if (!ended || !ozu_test::posted_tasks_done(bench.impl)) return {};
    std::vector<std::string> end;
    for (const auto& s : told.seen())
        if (s.starts_with("error: ") || s.starts_with("info: ") || s == "done" || s == "aborted") end.push_back(s);
    return end;
}

}  // namespace

// A step that fails inside a run ends the run with a message that names the
// step and its grid, and leaves the instrument ready for the next start; a
// grid that cannot be measured is never reported as a successful run.
TEST(automated_spec_workflow_run, a_run_ends_and_says_truly_how_whatever_its_steps_do) {
    struct end_case {
        const char* name;
        // Before the start; returns what undoes it for the next run.
        std::function<std::function<void()>(run_bench&)> arrange;
        std::vector<grid_settings> grids;
        std::vector<std::string> told;
        // Whether the next run is tried: after each failure that aborts.
        bool next_run = false;
    };
    const grid_settings on_glass{-3.4e-3, -1.6e-3, 128};
    const std::vector<end_case> cases{
        {"a withdraw of 2 mm at 1 % takes over three minutes",
         [](run_bench& b) {
             // Set once the tip is on the sample: the distance is also the
             // clearance the stage keeps before the approach.
             auto far = std::make_shared<tolvo::sigslot_connection>(
                 b.flow->signals_pi().on_state_changed.connect([&b](public_state) {
                     if (b.in(wrapper::state_index<sm::spec_s>))
                         b.impl.properties().withdraw_distance_.set_value(2e-3, true);
                 }));
             return std::function<void()>([far] { far->disconnect(); });
         },
         {on_glass},
         {"info: Measurement successfully finished", "done"}},
        {"the motor does not withdraw",
         [](run_bench& b) {
             // As the withdraw begins, the motor stops answering as it
             // should: it takes no start and reports moving for good.
             auto stalled = std::make_shared<std::atomic<bool>>(false);
             auto stall = std::make_shared<tolvo::sigslot_connection>(
                 b.flow->signals_pi().on_state_changed.connect([&b, stalled](public_state) {
                     if (!b.in(wrapper::state_index<sm::withdraw_s>) || stalled->exchange(true)) return;
                     b.rig.server->faults().ignore_calls("Approach", "StartWithdraw");
                     QVariantList moving;
                     for (int i = 0; i < 100000; ++i) moving.append(true);
                     b.rig.server->faults().script_answers("Approach", "IsMoving", moving);
                 }));
             return std::function<void()>([&b, stall] {
                 stall->disconnect();
                 b.rig.server->faults().clear();
             });
         },
         {on_glass},
         {"error: Aborted - couldn't withdraw after grid 1", "aborted"},
         true},
        {"the spectroscopy core refuses the grid's start",
         [](run_bench& b) {
             // The controller turns busy as the grid's spectroscopy begins.
             auto held = std::make_shared<std::atomic<bool>>(false);
             auto hold = std::make_shared<tolvo::sigslot_connection>(
                 b.flow->signals_pi().on_state_changed.connect([&b, held](public_state) {
                     if (b.in(wrapper::state_index<sm::spec_s>) && !held->exchange(true))
                         b.rig.hold_controller_busy();
                 }));
             return std::function<void()>([&b, hold] {
                 hold->disconnect();
                 b.rig.world.end_activity("test hold");
             });
         },
         {on_glass},
         {"error: Aborted - couldn't start the spectroscopy of grid 1", "aborted"},
         true},
        {"the only grid lies beyond the stage's travel",
         [](run_bench&) { return std::function<void()>([] {}); },
         {grid_settings{0.05, 0.05, 128}},
         {"error: Stage position not reached. Skipping grid 1",
          "error: Measurement finished: 0 of 1 grids measured. Not measured: grid 1 (stage position not reached)",
          "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_bench bench(0);
        bench.grids(c.grids);
        ozu_test::automated_spec_recorder told(*bench.flow);
        const auto undo = c.arrange(bench);

        std::vector<std::string> end;
        const auto records = ozu_test::everything_logged_while([&] {
            bench.flow->start();
            end = run_end_told(bench, told);
        });
        EXPECT_EQ(end, c.told) << testing::PrintToString(told.seen());
        // A run that ends well had no wait run out of time.
        if (c.told.back() == "done") {
            for (const auto& line : ozu_test::messages(records, run_impl_logger, log_level::error))
                EXPECT_FALSE(run_contains(line, "timed out")) << line;
        }
        EXPECT_EQ(bench.rig.approach->state(), core::approach_core_common::state::idle);

        // The next run starts and measures its grid: from where the bench
        // began, since the abort lowered the stage by millimetres.
        undo();
        if (!c.next_run) continue;
        bench.rig.stage->goto_position({0.0, 0.0, 0.004}, false);
        bench.rig.world.place_head_above_surface(5e-6);
        bench.grids({on_glass});
        told.clear();
        bench.flow->start();
        EXPECT_EQ(run_end_told(bench, told), (std::vector<std::string>{"info: Measurement successfully finished", "done"}))
            << testing::PrintToString(told.seen());
    }
}
