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
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "support/eventually.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/raw_picture_codec.h"
#include "support/read_file.h"
#include "support/scalar_results.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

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

    // The stage with room below for its z clearance and withdraws, and the
    // tip a little above the sample; false when the stage does not rest.
    bool instrument_ready() {
        // The grids placed while idle post their moves to the worker; a move
        // that starts after the tip was placed would drag it over the sample.
        auto reached = std::make_shared<std::promise<void>>();
        auto worker_quiet = reached->get_future();
        struct worker_of : kelvora::kvostd::workflow::automated_spec_workflow {
            static auto& of(const automated_spec_workflow& flow) { return (flow.*(&worker_of::impl))(); }
        };
        worker_of::of(session->workflow_manager()->automated_spec()).post([reached] { reached->set_value(); });
        if (worker_quiet.wait_for(session_run_limit) != std::future_status::ready) return false;
        if (!eventually([&] { return !world.stage_moving(); }, session_run_limit)) return false;
        world.stage_append(2, 0.004, false);
        world.stage_commit();
        if (!eventually([&] { return !world.stage_moving(); }, session_run_limit)) return false;
        world.place_head_above_surface(5e-6);
        return true;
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
        automated.start();
        ASSERT_TRUE(
            eventually([&] { return bench.told->count("done") + bench.told->count("aborted") > 0 && automated.idle(); },
                       session_run_limit))
            << testing::PrintToString(bench.told->seen());
        ASSERT_EQ(bench.told->count("done"), 1u) << testing::PrintToString(bench.told->seen());
    }
    // What the run computed from its live lines, stored with the grid: one
    // modulus per point of the definition's 2 x 2 grid.
    const auto stored = session_run_stored_moduli(bench.folder / "default" / "scalar_data_0");
    ASSERT_EQ(stored.size(), 4u);

    // The experiment opened again by a new session, whose providers start
    // from their defaults, and the grid selected: its file is read back.
    bench.told.reset();
    bench.session.reset();
    bench.session = bench.open_session(my_ozu_session::load_existing);
    bench.session->load_existing_session();
    bench.session->connect_workflow_signals();
    auto& automated = bench.session->workflow_manager()->automated_spec();
    auto& scalar = automated.data_provider_scalar();
    ozu_test::scalar_results reloaded(scalar, &kelvora::kvostd::spectroscopy::data_provider_scalar::line_value_);
    std::atomic<int> finished{0};
    auto finished_connection = scalar.calculation_finished_.connect([&](auto, auto, auto, void*) { ++finished; });
    automated.select_grid(0);
    ASSERT_TRUE(eventually([&] { return finished.load() == 40; }, session_run_limit));
    app::my_ozu_session_test_access::wait_for_worker(*bench.session);
    EXPECT_EQ(automated.data_provider_xy().spring_constant(), bench.world.cantilever().spring_constant);

    const auto read_back = reloaded.of("Young's Modulus E", kelvora::kvostd::spectroscopy::data_set::phase::forward);
    ASSERT_EQ(read_back.size(), stored.size());
    std::vector<double> stored_values;
    for (const auto& [line, value] : stored) {
        EXPECT_EQ(read_back.at(line), value) << line;
        stored_values.push_back(value);
    }
    EXPECT_NEAR(ozu_test::median(stored_values), cluster_modulus, 0.05 * cluster_modulus);
    EXPECT_NEAR(ozu_test::median(read_back), cluster_modulus, 0.05 * cluster_modulus);
}

}  // namespace session_run
