// Data entering the session's experiment: kvd files imported into a new
// experiment, and the results the workflows report while it is open.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/io/no_spec_kvd_files_error.h"
#include "kvostd/io/spec_map_parse_error.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "platform/instrument_sim/install_default_instrument.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace kelvora::my_ozu::application {

struct my_ozu_session_results_test_access {
    // As a start job does.
    static void adopt_manager(my_ozu_session& session) {
        session.workflow_manager_ = std::make_unique<my_ozu_workflow_manager>();
        session.workflow_manager_->main_workflow().connect_controller();
    }
    // Tasks run in posting order: this one ends after those posted before.
    static void wait_for_worker(my_ozu_session& session) {
        std::promise<void> reached;
        auto future = reached.get_future();
        session.worker_.post([&reached] { reached.set_value(); });
        future.wait();
    }
};

}  // namespace kelvora::my_ozu::application

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;
using app::my_ozu_session;
using app::session_properties;
using ozu_test::kvd_meta_group;
using ozu_test::kvd_meta_item;
using ozu_test::kvd_meta_node;

// The cantilever and deflection input every usable recorded file carries:
// k = 0.2 N/m, s = 4e-8 m/V.
std::vector<kvd_meta_node> recorded_meta(std::vector<kvd_meta_node> spectroscopy_items) {
    return {kvd_meta_group("Cantilever", {kvd_meta_item("Prop0", "[0.2]*[N/m]")}),
            kvd_meta_group("Inputs", {kvd_meta_item("In5", "Deflection,V,4e-08,m/V")}),
            kvd_meta_group("Spectroscopy", std::move(spectroscopy_items))};
}

const kvd_meta_node results_test_grid_map = kvd_meta_item("Map0", "2e-5;-1e-5;3e-5;-4e-5;8;4;0;0");

fs::path write_recorded_file(const fs::path& file, std::vector<kvd_meta_node> spectroscopy_items) {
    fs::create_directories(file.parent_path());
    ozu_test::kvd_fixture fixture;
    fixture.meta = recorded_meta(std::move(spectroscopy_items));
    ozu_test::write_kvd_fixture(file, fixture);
    return file;
}

class SessionResultsTest : public ::testing::Test {
protected:
    SessionResultsTest() {
        kelvora::platform::instrument_sim::install_default_instrument();
        fs::create_directories(folder_);
    }

    std::unique_ptr<my_ozu_session> open_session(my_ozu_session::instantiation_type type) {
        auto session = std::make_unique<my_ozu_session>(app_, [](const fs::path&) { return false; });
        app::my_ozu_session_results_test_access::adopt_manager(*session);
        session->setup_properties_.instantiation_type_.set_value(type, true);
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(folder_, true);
        return session;
    }

    std::unique_ptr<my_ozu_session> import_session(const std::vector<fs::path>& paths) {
        auto session = open_session(my_ozu_session::import_measurements);
        session->setup_properties_.import_paths_.set_value(paths, true);
        return session;
    }

    static std::vector<std::shared_ptr<spectroscopy::spectroscopy_measurement_info>> entries(my_ozu_session& session) {
        return *session.workflow_manager()->automated_spec().spec_maps();
    }

    ozu_test::temp_dir root_;
    const fs::path folder_ = root_ / "X";
    const fs::path sources_ = root_ / "recorded";
    ozu_test::scripted_app app_{root_ / "last", session_properties::user_mode::expert, 0};
};

TEST_F(SessionResultsTest, AnImportDescribesEachUsableFileAndListsTheOthers) {
    const std::vector<fs::path> paths = {
        write_recorded_file(sources_ / "a.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "b.kvd", {kvd_meta_item("SpecMode", "Grid")}),
        write_recorded_file(sources_ / "c.kvd", {results_test_grid_map}),
    };
    auto session = import_session(paths);
    const auto logged = ozu_test::everything_logged_while([&] { session->import_spec_data(); });

    EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::warning),
              std::vector<std::string>{"Failed to parse spec data - Filename: " +
                                       kelvora::kvostd::util::path_to_utf8(paths[1]) + ". Skipping file"});
    const fs::path target = folder_ / "default";
    EXPECT_TRUE(fs::exists(target / "a.kvd"));
    EXPECT_FALSE(fs::exists(target / "b.kvd"));
    EXPECT_TRUE(fs::exists(target / "c.kvd"));
    EXPECT_EQ(session->failed_import_files(), std::vector<fs::path>{paths[1]});
    EXPECT_THROW(std::rethrow_exception(session->import_exception()), kelvora::kvostd::io::spec_map_parse_error);

    const auto imported = entries(*session);
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0]->kvd_file, fs::path("a.kvd"));
    EXPECT_EQ(imported[1]->kvd_file, fs::path("c.kvd"));
    for (const auto& entry : imported) {
        EXPECT_EQ(entry->status, 2);
        EXPECT_DOUBLE_EQ(entry->spring_constant, 0.2);
        EXPECT_DOUBLE_EQ(entry->deflection_sensitivity, 4e-8);
    }

    // Written as a stored experiment, so that it opens like one.
    const session_properties stored = session_properties::from_xml(folder_);
    EXPECT_EQ(stored.session_name_, "E");
    EXPECT_EQ(stored.current_measurement_, "default");
    const auto reread = spectroscopy::from_xml(target);
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->size(), 2u);
    EXPECT_EQ(reread->at(1)->kvd_file, fs::path("c.kvd"));
}

TEST_F(SessionResultsTest, AnImportedEntryTakesItsValuesFromTheFile) {
    struct entry_case {
        std::string name;
        std::vector<kvd_meta_node> items;
        std::function<void(const spectroscopy::spectroscopy_measurement_info&)> check;
    };
    const double k = 0.2;
    const double s = 4e-8;
    const entry_case cases[] = {
        {"grid corners ordered",
         {results_test_grid_map},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             ASSERT_TRUE(std::holds_alternative<spectroscopy::grid_placement>(entry.placement));
             const auto& grid = std::get<spectroscopy::grid_placement>(entry.placement);
             EXPECT_EQ(grid.placement_mode, 0);
             EXPECT_EQ(grid.start.x, -1e-5);
             EXPECT_EQ(grid.end.x, 2e-5);
             EXPECT_EQ(grid.start.y, -4e-5);
             EXPECT_EQ(grid.end.y, 3e-5);
             EXPECT_EQ(grid.x_point_count, 8u);
             EXPECT_EQ(grid.y_point_count, 4u);
             EXPECT_EQ(grid.rotation, 0.0);
             EXPECT_FALSE(entry.image_position);
         }},
        {"single position",
         {kvd_meta_item("SpecMode", "Position")},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             ASSERT_TRUE(std::holds_alternative<spectroscopy::position_list>(entry.placement));
             EXPECT_TRUE(std::get<spectroscopy::position_list>(entry.placement).empty());
         }},
        {"ramps and pauses",
         {results_test_grid_map, kvd_meta_item("FwModDatapoints", "[1024]*[]"),
          kvd_meta_item("BwModDatapoints", "[512]*[]"), kvd_meta_item("FwModRange", "[2e-6]*[m]"),
          kvd_meta_item("BwModRange", "[3e-6]*[m]"), kvd_meta_item("FwModTime", "[0.5]*[s]"),
          kvd_meta_item("BwModTime", "[2]*[s]"), kvd_meta_item("FwPauseTime", "[0.1]*[s]"),
          kvd_meta_item("FwPauseDatapoints", "[10]*[]"), kvd_meta_item("FwPauseMode", "[3]*[]"),
          kvd_meta_item("BwPauseMode", "[0]*[]")},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             EXPECT_EQ(entry.forward_ramp.datapoints, 1024u);
             EXPECT_EQ(entry.backward_ramp.datapoints, 512u);
             EXPECT_EQ(entry.forward_ramp.ramp_length, 2e-6);
             EXPECT_EQ(entry.forward_ramp.ramp_speed, 2e-6 / 0.5);
             EXPECT_EQ(entry.backward_ramp.ramp_speed, 3e-6 / 2);
             EXPECT_EQ(entry.forward_pause.pause_time, 0.1);
             EXPECT_EQ(entry.forward_pause.pause_data_points, 10u);
             EXPECT_EQ(entry.forward_pause.pause_mode, 1);
             EXPECT_EQ(entry.backward_pause.pause_mode, 0);
         }},
        {"stop values in V and m",
         {results_test_grid_map, kvd_meta_item("FwModStopValue", "[0.5]*[V]"),
          kvd_meta_item("BwModStopValue", "[0.5]*[m]")},
         [&](const spectroscopy::spectroscopy_measurement_info& entry) {
             EXPECT_EQ(entry.forward_ramp.maximum_force, s * 0.5 * 0.1 * k);
             EXPECT_EQ(entry.backward_ramp.maximum_force, k * 0.5);
         }},
        {"stop values in other units",
         {results_test_grid_map, kvd_meta_item("FwModStopValue", "[0.5]*[N]"),
          kvd_meta_item("BwModStopValue", "[0.5]*[v]")},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             EXPECT_EQ(entry.forward_ramp.maximum_force, 0.5);
             EXPECT_EQ(entry.backward_ramp.maximum_force, 0.5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        auto session = import_session({write_recorded_file(sources_ / "one.kvd", c.items)});
        session->import_spec_data();
        const auto imported = entries(*session);
        ASSERT_EQ(imported.size(), 1u);
        c.check(*imported.front());
    }
}

TEST_F(SessionResultsTest, AnImportWithoutUsableFilesFailsAndOneWithoutFilesWritesNothing) {
    const fs::path unusable = write_recorded_file(sources_ / "u.kvd", {});
    struct failure_case {
        std::string name;
        std::vector<fs::path> paths;
        std::string thrown;
        bool exception_line;
    };
    const failure_case cases[] = {
        {"no usable file", {unusable}, "No compliant .kvd files found", true},
        {"no paths", {}, "(nothing thrown)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = import_session(c.paths);
        std::string thrown;
        const auto logged = ozu_test::everything_logged_while([&] {
            thrown = ozu_test::thrown_text<kelvora::kvostd::io::no_spec_kvd_files_error>(
                [&] { session->import_spec_data(); });
        });
        EXPECT_EQ(thrown, c.thrown);
        const auto kvostd_errors = ozu_test::messages(logged, "kvostd", log_level::error);
        const bool found = std::any_of(kvostd_errors.begin(), kvostd_errors.end(), [](const std::string& text) {
            return text.rfind("Exception - ", 0) == 0 && text.find("no_spec_kvd_files_error") != std::string::npos;
        });
        EXPECT_EQ(found, c.exception_line);
        EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));
        EXPECT_TRUE(entries(*session).empty());
    }

    // A file that cannot be copied ends the import before anything is saved.
    auto session = import_session({write_recorded_file(sources_ / "a.kvd", {results_test_grid_map}),
                                   sources_ / "missing.kvd"});
    EXPECT_THROW(session->import_spec_data(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));
}

TEST_F(SessionResultsTest, AnImportKeepsFilesItDidNotMakeAndSkipsRepeatedNames) {
    // Already in the measurement folder and not describing a map.
    const fs::path target = folder_ / "default";
    write_recorded_file(target / "old.kvd", {});
    const std::vector<fs::path> paths = {
        write_recorded_file(sources_ / "old.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "first" / "same.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "second" / "same.kvd", {kvd_meta_item("SpecMode", "Position")}),
    };
    auto session = import_session(paths);
    const auto logged = ozu_test::everything_logged_while([&] { session->import_spec_data(); });

    // The file that was there is read and kept.
    EXPECT_TRUE(fs::exists(target / "old.kvd"));
    const std::string repeated = "Import Spec Data - Filename already imported, skipping file: " +
                                 kelvora::kvostd::util::path_to_utf8(paths[2]);
    EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::warning),
              (std::vector<std::string>{"Failed to parse spec data - Filename: " +
                                            kelvora::kvostd::util::path_to_utf8(paths[0]) + ". Skipping file",
                                        repeated}));
    EXPECT_EQ(session->failed_import_files(), (std::vector<fs::path>{paths[0], paths[2]}));
    EXPECT_EQ(ozu_test::thrown_text([&] { std::rethrow_exception(session->import_exception()); }), repeated);

    // The first file of the name stays described by its own data.
    const auto imported = entries(*session);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0]->kvd_file, fs::path("same.kvd"));
    EXPECT_TRUE(std::holds_alternative<spectroscopy::grid_placement>(imported[0]->placement));
    EXPECT_TRUE(fs::exists(target / "same.kvd"));
}

}  // namespace
