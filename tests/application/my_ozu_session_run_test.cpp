// The process-wide core configuration is set up once per process, so this
// test runs in a program of its own.
//
// A whole two-grid measurement on the simulated instrument in a new
// experiment, with the session listening: what the measurement folder and
// the session file hold afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "application/simulated_controller_host.h"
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
#include "support/logged_records.h"
#include "support/read_file.h"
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

struct session_run_bench : ozu_test::simulated_controller_host {
    session_run_bench() {
        server->calls().enable(false);
        ozu_test::store_picture_coordinates(dir.path(), session_run_picture_system);
        fs::create_directories(folder);
        session = std::make_unique<my_ozu_session>(app_object, [](const fs::path&) { return false; });
        app::my_ozu_session_test_access::adopt_connected_manager(*session);
        session->setup_properties_.instantiation_type_.set_value(my_ozu_session::create_new, true);
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(folder, true);

        auto& manager = *session->workflow_manager();
        manager.main_workflow().set_hardware_setup((dir / "hardware").wstring(), 0);
        session->create_new_experiment();
        session->connect_workflow_signals();

        auto& automated = manager.automated_spec();
        automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
            cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)), session_run_picture_system, {0.0, 0.0}, {4e-3, 3e-3}));
        automated.measurement_image_area({0, 0, 400, 300});
        automated.properties().forward_datapoints_per_spectroscopy_.set_value(128u, true);
        automated.properties().backward_datapoints_per_spectroscopy_.set_value(128u, true);
        automated.add_grid(240.0, 60.0, session_run_picture_system);
        automated.add_grid(40.0, 60.0, session_run_picture_system);
        manager.automated_spectroscopy_setup().goto_setup_spectroscopy();
        told = std::make_unique<ozu_test::automated_spec_recorder>(automated);
    }
    ~session_run_bench() {
        told.reset();
        session.reset();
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

}  // namespace session_run
