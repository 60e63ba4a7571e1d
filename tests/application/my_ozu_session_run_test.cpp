// The process-wide core configuration is set up once per process, so these
// tests run in a program of their own and share one configuration.
//
// Whole measurements on the simulated instrument in a new experiment, with
// the session listening: what the measurement folder and the session file
// hold afterwards, and the figures it reads back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "application/stored_picture_coordinates.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/spectroscopy/deflection_sensitivity_unit.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"
#include "support/eventually.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/raw_picture_codec.h"
#include "support/read_file.h"
#include "support/scalar_results.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

namespace kelvora::my_ozu::application {

struct my_ozu_workflow_manager_test_access {
    static kvostd::workflow::sanity_check_setpoint_workflow& setpoint_check(my_ozu_workflow_manager& manager) {
        return manager.module<kvostd::workflow::sanity_check_setpoint_workflow>();
    }
};

}  // namespace kelvora::my_ozu::application

namespace session_run {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace core = kelvora::kvostd::core;
using app::my_ozu_session;
using app::session_properties;
using kelvora::kvostd::util::log_level;
using ozu_test::eventually;
using meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

// A whole run on the simulated controller takes seconds of real time.
constexpr std::chrono::seconds session_run_limit{120};

const core::system_key session_run_picture_system =
    core::system_key::from_string("9a7d2c61-3b4e-4f80-a1c5-6e2b8d0f4a17");

// The picture lies over the 1 MPa cell cluster at (1.8, 0.9) mm: pixel
// (200, 150) is its centre, pixels (240, 60) and (40, 60) lie on glass.
void session_run_configuration_once() {
    static ozu_test::temp_dir folder;
    static std::once_flag once;
    std::call_once(once, [] {
        ozu_test::store_picture_coordinates(folder.path(), session_run_picture_system, {3.8e-3, 2.4e-3});
    });
}

struct session_run_picture_point {
    double x;
    double y;
};

struct session_run_bench : ozu_test::simulated_controller_host {
    // A new experiment with grids of `points` per ramp at those pixels.
    explicit session_run_bench(const std::vector<session_run_picture_point>& grids = {{240.0, 60.0}, {40.0, 60.0}},
                               std::uint32_t points = 128) {
        server->calls().enable(false);
        session_run_configuration_once();
        fs::create_directories(folder);
        session = open_session(my_ozu_session::create_new);
        session->create_new_experiment();
        session->connect_workflow_signals();

        auto& manager = *session->workflow_manager();
        auto& automated = manager.automated_spec();
        automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
            cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)), session_run_picture_system, {0.0, 0.0}, {4e-3, 3e-3}));
        automated.measurement_image_area({0, 0, 400, 300});
        automated.properties().forward_datapoints_per_spectroscopy_.set_value(points, true);
        automated.properties().backward_datapoints_per_spectroscopy_.set_value(points, true);
        for (const auto& grid : grids) automated.add_grid(grid.x, grid.y, session_run_picture_system);
        manager.automated_spectroscopy_setup().goto_setup_spectroscopy();
        told = std::make_unique<ozu_test::automated_spec_recorder>(automated);
    }
    ~session_run_bench() {
        told.reset();
        session.reset();
    }

    // A session of that type on the experiment folder, with a manager
    // connected to the controller and the hardware set up.
    std::unique_ptr<my_ozu_session> open_session(my_ozu_session::instantiation_type type) {
        auto opened = std::make_unique<my_ozu_session>(app_object, [](const fs::path&) { return false; });
        app::my_ozu_session_test_access::adopt_connected_manager(*opened);
        opened->setup_properties_.instantiation_type_.set_value(type, true);
        opened->setup_properties_.experiment_name_.set_value("E", true);
        opened->setup_properties_.save_path_.set_value(folder, true);
        opened->workflow_manager()->main_workflow().set_hardware_setup((dir / "hardware").wstring(), 0);
        return opened;
    }

    // The grids placed while idle post their moves to the worker: true once
    // they have ended and the stage rests.
    bool grid_moves_ended() {
        auto reached = std::make_shared<std::promise<void>>();
        auto worker_quiet = reached->get_future();
        struct worker_of : kelvora::kvostd::workflow::automated_spec_workflow {
            static auto& of(const automated_spec_workflow& flow) { return (flow.*(&worker_of::impl))(); }
        };
        worker_of::of(session->workflow_manager()->automated_spec()).post([reached] { reached->set_value(); });
        if (worker_quiet.wait_for(session_run_limit) != std::future_status::ready) return false;
        return eventually([&] { return !world.stage_moving(); }, session_run_limit);
    }

    // The stage with room below for its z clearance and withdraws, and the
    // tip a little above the sample; false when the stage does not rest.
    bool instrument_ready() {
        // A grid move that starts after the tip was placed would drag it over
        // the sample.
        if (!grid_moves_ended()) return false;
        world.stage_append(2, 0.004, false);
        world.stage_commit();
        if (!eventually([&] { return !world.stage_moving(); }, session_run_limit)) return false;
        world.place_head_above_surface(5e-6);
        return true;
    }

    // The cantilever's deflection sensitivity calibrated on the bare glass at
    // the stage origin and applied, as the cantilever wizard's "Use Results"
    // does: the session hands the result to the force conversion and to the
    // grids still to be measured, the controller keeps it. The head is then
    // lifted off the glass. False when the stage or the calibration does not
    // come to its end.
    bool calibrate_sensitivity_on_glass() {
        if (!grid_moves_ended()) return false;
        world.stage_append(0, 0.0, false);
        world.stage_append(1, 0.0, false);
        world.stage_commit();
        if (!eventually([&] { return !world.stage_moving(); }, session_run_limit)) return false;
        auto& calibration = session->workflow_manager()->deflection_sensitivity();
        std::atomic<bool> reported{false};
        auto results = calibration.signals_pi().on_results.connect([&] { reported = true; });
        calibration.start();
        if (!eventually([&] { return reported.load() && calibration.idle(); }, session_run_limit)) return false;
        calibration.apply_new_deflection_sensitivity();
        world.place_head_above_surface(5e-6);
        return true;
    }

    // Starts the measurement and waits for its end, which must be done.
    ::testing::AssertionResult measured() {
        auto& automated = session->workflow_manager()->automated_spec();
        automated.start();
        const bool ended = eventually(
            [&] { return told->count("done") + told->count("aborted") > 0 && automated.idle(); }, session_run_limit);
        if (!ended || told->count("done") != 1)
            return ::testing::AssertionFailure() << testing::PrintToString(told->seen());
        return ::testing::AssertionSuccess();
    }

    // The experiment opened again by a new session, whose providers start
    // from their defaults, and grid 0 selected: its file is read back. The
    // forward Young's moduli by curve; none when the reading does not end.
    std::vector<double> reopened_moduli() {
        told.reset();
        session.reset();
        session = open_session(my_ozu_session::load_existing);
        session->load_existing_session();
        session->connect_workflow_signals();
        auto& automated = session->workflow_manager()->automated_spec();
        auto& scalar = automated.data_provider_scalar();
        ozu_test::scalar_results read_back(scalar, &kelvora::kvostd::spectroscopy::data_provider_scalar::line_value_);
        std::atomic<int> finished{0};
        auto finished_connection = scalar.calculation_finished_.connect([&](auto, auto, auto, void*) { ++finished; });
        automated.select_grid(0);
        if (!eventually([&] { return finished.load() == 40; }, session_run_limit)) return {};
        app::my_ozu_session_test_access::wait_for_worker(*session);
        return read_back.of("Young's Modulus E", kelvora::kvostd::spectroscopy::data_set::phase::forward);
    }

    // The picture the session writes, without the image codecs.
    ozu_test::scoped_raw_picture_codec picture_codec;
    ozu_test::temp_dir dir;
    fs::path folder = dir / "X";
    ozu_test::scripted_app app_object{dir / "last", session_properties::user_mode::expert, 0};
    std::unique_ptr<my_ozu_session> session;
    std::unique_ptr<ozu_test::automated_spec_recorder> told;
};

// The root element of an XML file; "" when the file is missing.
std::string session_run_root(const fs::path& file) {
    const std::string text = ozu_test::read_file(file);
    auto open = text.find('<');
    while (open != std::string::npos && text.compare(open, 2, "<?") == 0) open = text.find('<', open + 1);
    if (open == std::string::npos) return "";
    return text.substr(open + 1, text.find_first_of(" />", open + 1) - open - 1);
}

TEST(my_ozu_session_run, a_measured_run_leaves_results_file_names_and_the_session_file) {
    session_run_bench bench;
    auto& automated = bench.session->workflow_manager()->automated_spec();
    auto& list = *automated.spec_maps();
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(bench.instrument_ready());
    const fs::path measurement = bench.folder / "default";
    const fs::path session_file = bench.folder / "my_ozu_session";
    fs::remove(session_file);

    // What a grid records is the newest file when that grid ends; the
    // session's slot runs before these, which were connected later.
    std::mutex seen_mutex;
    std::vector<fs::path> newest_at_grid_end;
    std::atomic<bool> saved_at_start{false};
    auto signals = automated.signals_pi();
    auto grid_end = signals.on_grid_done.connect([&](std::uint64_t index) {
        std::lock_guard lock(seen_mutex);
        newest_at_grid_end.push_back(my_ozu_session::get_latest_spec_kvd_file_from_folder(measurement));
        EXPECT_EQ(list.at(index)->kvd_file, newest_at_grid_end.back());
    });
    auto start = signals.on_measurement_started.connect([&] { saved_at_start = fs::exists(session_file); });

    const auto logged = ozu_test::everything_logged_while([&] {
        automated.start();
        ASSERT_TRUE(eventually([&] { return bench.told->count("done") + bench.told->count("aborted") > 0 &&
                                            automated.idle(); },
                               session_run_limit))
            << testing::PrintToString(bench.told->seen());
    });
    ASSERT_EQ(bench.told->count("done"), 1u) << testing::PrintToString(bench.told->seen());
    EXPECT_TRUE(saved_at_start.load());

    for (const char* index : {"0", "1"}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(session_run_root(measurement / (std::string("aggregation_data_") + index)), "aggregation_results");
        EXPECT_EQ(session_run_root(measurement / (std::string("scalar_data_") + index)), "data_scalar");
    }
    {
        std::lock_guard lock(seen_mutex);
        ASSERT_EQ(newest_at_grid_end.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_FALSE(list[i]->kvd_file.empty());
            EXPECT_EQ(list[i]->kvd_file, newest_at_grid_end[i]);
            EXPECT_TRUE(fs::is_regular_file(measurement / list[i]->kvd_file));
        }
        EXPECT_NE(list[0]->kvd_file, list[1]->kvd_file);
    }

    // Written again at the end, with both file names.
    const auto stored = kelvora::kvostd::spectroscopy::from_xml(measurement);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ(stored->at(1)->kvd_file, list[1]->kvd_file);
    EXPECT_EQ(session_properties::from_xml(bench.folder).current_measurement_, "default");
    const auto debug = ozu_test::messages(logged, "my_ozu_session", log_level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "spec_wf.signals_pi().on_done store_fct(true)"), debug.end());
    EXPECT_EQ(bench.session->workflow_manager()->automated_spectroscopy_setup().meta_state(), meta_state::read_only);
}

// The forward Young's moduli a grid's result file holds, by curve.
std::map<std::uint64_t, double> session_run_stored_moduli(const fs::path& file) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(file.c_str())) << file;
    std::map<std::uint64_t, double> moduli;
    for (const auto& row : document.child("data_scalar").child("data_to_write_").children("element")) {
        if (std::string(row.child_value("calc_name_")) != "Young's Modulus E" || row.child("p_").text().as_int() != 0)
            continue;
        moduli[row.child("line_").text().as_ullong()] = row.child("value_").text().as_double();
    }
    return moduli;
}

TEST(my_ozu_session_run, a_measured_grid_stores_the_moduli_of_its_cluster_and_reads_them_back) {
    session_run_bench bench({{200.0, 150.0}}, 2048u);
    const double cluster_modulus = bench.world.specimen().material_at(1.8e-3, 0.9e-3).youngs_modulus;
    ASSERT_EQ(cluster_modulus, 1e6);
    ozu_test::elasticity_enabled hertz(true, bench.world.cantilever().tip_radius);
    {
        auto& automated = bench.session->workflow_manager()->automated_spec();
        ASSERT_EQ(automated.spec_maps()->size(), 1u);
        const auto& centre = *automated.spec_maps()->front()->image_position;
        ASSERT_NEAR(centre.center_x_on_stage, 1.8e-3, 1e-9);
        ASSERT_NEAR(centre.center_y_on_stage, 0.9e-3, 1e-9);
        ASSERT_TRUE(bench.instrument_ready());
        // The session selected the first cantilever of the controller's list,
        // whose nominal spring constant lies a few percent off the true one;
        // a thermal tune leaves the true one with the controller.
        bench.server->store(QStringLiteral("ScanHead"), QStringLiteral("CurrentSpringConst"),
                            bench.world.cantilever().spring_constant);
        ASSERT_TRUE(bench.measured());
    }
    // What the run computed from its live lines, stored with the grid: one
    // modulus per point of the definition's 2 x 2 grid.
    const auto stored = session_run_stored_moduli(bench.folder / "default" / "scalar_data_0");
    ASSERT_EQ(stored.size(), 4u);

    // The experiment opened again and the grid selected: its file is read
    // back.
    const auto read_back = bench.reopened_moduli();
    EXPECT_EQ(bench.session->workflow_manager()->automated_spec().data_provider_xy().spring_constant(),
              bench.world.cantilever().spring_constant);
    ASSERT_EQ(read_back.size(), stored.size());
    std::vector<double> stored_values;
    for (const auto& [line, value] : stored) {
        EXPECT_EQ(read_back.at(line), value) << line;
        stored_values.push_back(value);
    }
    EXPECT_NEAR(ozu_test::median(stored_values), cluster_modulus, 0.05 * cluster_modulus);
    EXPECT_NEAR(ozu_test::median(read_back), cluster_modulus, 0.05 * cluster_modulus);
}

TEST(my_ozu_session_run, after_a_sensitivity_calibration_curves_in_volts_give_the_moduli_of_curves_in_newtons) {
    // The sensitivity calibrated on the glass (the cantilever's is 50 nm/V),
    // then the 1 MPa cluster measured with the controller recording its
    // deflection in newtons or in volts. Each case runs its own world of the
    // same seed, and a ramp in volts turns where the one in newtons does: the
    // same curves, read back by a new session with the grid's record and
    // file, give the same moduli, those of the cluster.
    //
    // A run sets the controller to newtons as it starts, and its live lines
    // are taken as forces; a controller that records volts all the same, as
    // files recorded outside the program may be, is set back after the run's
    // set-point check (which reads newtons), and only its file counts.
    namespace spectroscopy = kelvora::kvostd::spectroscopy;
    struct unit_case {
        const char* name;
        int deflection_unit_mode;  // the scan head's: 0 V, 2 N
    };
    const unit_case cases[] = {{"newtons", 2}, {"volts", 0}};
    std::vector<double> medians;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session_run_bench bench({{200.0, 150.0}}, 2048u);
        const double cluster_modulus = bench.world.specimen().material_at(1.8e-3, 0.9e-3).youngs_modulus;
        ASSERT_EQ(cluster_modulus, 1e6);
        ozu_test::elasticity_enabled hertz(true, bench.world.cantilever().tip_radius);
        auto& manager = *bench.session->workflow_manager();
        auto& automated = manager.automated_spec();
        ASSERT_TRUE(bench.calibrate_sensitivity_on_glass());

        // The controller keeps the result ten times the m/V number, and the
        // force conversion holds what the controller holds.
        const double true_sensitivity = bench.world.cantilever().deflection_sensitivity;
        ASSERT_EQ(true_sensitivity, 50e-9);
        const double held =
            bench.server->setting(QStringLiteral("ScanHead"), QStringLiteral("CurrentDeflection")).toDouble();
        EXPECT_NEAR(held, 10.0 * true_sensitivity, 0.02 * 10.0 * true_sensitivity);
        EXPECT_DOUBLE_EQ(automated.data_provider_xy().deflection_sensitivity(), held);

        const double spring_constant = bench.world.cantilever().spring_constant;
        bench.server->store(QStringLiteral("ScanHead"), QStringLiteral("CurrentSpringConst"), spring_constant);
        // In volts the ramp stops at the maximum force through the
        // calibration the controller holds; the grid keeps its force, which
        // sets the elasticity fits' window.
        auto& grid = *automated.spec_maps()->front();
        const double maximum_force = grid.forward_ramp.maximum_force;
        auto to_volts =
            app::my_ozu_workflow_manager_test_access::setpoint_check(manager).signals_pi().on_done.connect([&] {
                if (c.deflection_unit_mode != 0) return;
                bench.server->store(QStringLiteral("ScanHead"), QStringLiteral("DeflectionUnitMode"), 0);
                grid.forward_ramp.maximum_force =
                    maximum_force / (spring_constant * spectroscopy::metres_per_volt_deflection_sensitivity(held));
            });
        auto grid_done = automated.signals_pi().on_grid_done.connect([&](std::uint64_t) {
            EXPECT_EQ(bench.server->setting(QStringLiteral("ScanHead"), QStringLiteral("DeflectionUnitMode")).toInt(),
                      c.deflection_unit_mode);
            grid.forward_ramp.maximum_force = maximum_force;
        });
        ASSERT_TRUE(bench.instrument_ready());
        ASSERT_TRUE(bench.measured());

        // The grid's record keeps the calibration in m/V, its file in the
        // controller's unit: one value.
        const fs::path measurement = bench.folder / "default";
        const auto records = spectroscopy::from_xml(measurement);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u);
        const auto& record = *records->front();
        kelvora::kvostd::io::kvd_meta_info meta(measurement / record.kvd_file);
        meta.read_tree();
        EXPECT_DOUBLE_EQ(record.deflection_sensitivity,
                         spectroscopy::metres_per_volt_deflection_sensitivity(meta.parse_deflection_sensitivity()));
        EXPECT_DOUBLE_EQ(spectroscopy::controller_deflection_sensitivity(record.deflection_sensitivity), held);

        // Opened again and the grid selected: the record's calibration
        // reaches the force conversion in the controller's unit.
        const auto moduli = bench.reopened_moduli();
        EXPECT_DOUBLE_EQ(
            bench.session->workflow_manager()->automated_spec().data_provider_xy().deflection_sensitivity(), held);
        ASSERT_EQ(moduli.size(), 4u);
        medians.push_back(ozu_test::median(moduli));
        EXPECT_NEAR(medians.back(), cluster_modulus, 0.05 * cluster_modulus);
    }
    ASSERT_EQ(medians.size(), 2u);
    EXPECT_NEAR(medians[1], medians[0], 0.01 * medians[0]);
}

}  // namespace session_run
