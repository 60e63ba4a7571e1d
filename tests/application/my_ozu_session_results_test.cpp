// Data entering the session's experiment: kvd files imported into a new
// experiment, and the results the workflows report while it is open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_measurement.h"
#include "application/my_ozu_session.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/io/no_spec_kvd_files_error.h"
#include "kvostd/io/spec_map_parse_error.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/controller.h"
#include "support/interrupted_save.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/raw_picture_codec.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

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
// k = 0.2 N/m, s = 4e-8 m/V, which the file records in the controller's unit
// (ten times the m/V number, labelled "m/V" all the same).
std::vector<kvd_meta_node> recorded_meta(std::vector<kvd_meta_node> spectroscopy_items) {
    // The import tests compare against these two numbers: an imported entry is expected to show
    // 0.2 and, after division by ten, 4e-8. A change here has to be carried into those
    // expectations.
    return {kvd_meta_group("Cantilever", {kvd_meta_item("Prop0", "[0.2]*[N/m]")}),
            kvd_meta_group("Inputs", {kvd_meta_item("In5", "Deflection,V,4e-07,m/V")}),
            kvd_meta_group("Spectroscopy", std::move(spectroscopy_items))};
}

// Both corner pairs stand larger value first (2e-5 before -1e-5, 3e-5 before -4e-5), so a test
// that reads the grid back can tell whether the import put them in ascending order. The 8 and 4
// are the point counts in x and y.
const kvd_meta_node results_test_grid_map = kvd_meta_item("Map0", "2e-5;-1e-5;3e-5;-4e-5;8;4;0;0");

// Returns the path it was given, so a call can sit directly inside a list of import paths. Parent
// folders are made first, which lets a test use nested sources such as "first/same.kvd". With an
// empty item list the file has an empty "Spectroscopy" group and is one the import cannot use.
fs::path write_recorded_file(const fs::path& file, std::vector<kvd_meta_node> spectroscopy_items) {
    fs::create_directories(file.parent_path());
    ozu_test::kvd_fixture fixture;
    fixture.meta = recorded_meta(std::move(spectroscopy_items));
    ozu_test::write_kvd_fixture(file, fixture);
    return file;
}

// Gives each test its own temporary root, with the experiment folder and the folder of recorded
// source files kept apart beneath it. Tests open a session through the helpers here, run one
// action and then look at the session, the log and the disk. The members are initialised in the
// order they are declared, so root_ has to stay above the paths and the app that are built from
// it.
class SessionResultsTest : public ::testing::Test {
protected:
    // The simulated instrument is installed before a test can open a session. The experiment
    // folder is made here, while the source folder comes into being with the first recorded file
    // written to it.
    SessionResultsTest() {
        kelvora::simulator::instrument::install_default_instrument();
        fs::create_directories(folder_);
    }

    // Gives a session with a connected manager and the setup values filled in, but with no current
    // measurement yet: that takes create_new_experiment() or an import. The callback answers false
    // for whatever path it is handed.
    std::unique_ptr<my_ozu_session> open_session(my_ozu_session::instantiation_type type) {
        auto session = std::make_unique<my_ozu_session>(app_, [](const fs::path&) { return false; });
        app::my_ozu_session_test_access::adopt_connected_manager(*session);
        // The second argument asks for listeners to be notified, so the session's reactions to a
        // changed setup value take place here as well.
        session->setup_properties_.instantiation_type_.set_value(type, true);
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(folder_, true);
        return session;
    }

    // Hands over the paths and stops short of importing. The test calls import_spec_data() itself,
    // so that it can wrap the call to catch its log lines or its exception.
    std::unique_ptr<my_ozu_session> import_session(const std::vector<fs::path>& paths) {
        auto session = open_session(my_ozu_session::import_measurements);
        session->setup_properties_.import_paths_.set_value(paths, true);
        return session;
    }

    // Copies the vector of shared pointers. The entries are still the session's own objects, but
    // grids added to or removed from the session's list later do not show in the returned vector.
    static std::vector<std::shared_ptr<spectroscopy::spectroscopy_measurement_info>> entries(my_ozu_session& session) {
        return *session.workflow_manager()->automated_spec().spec_maps();
    }

    // Pictures the session writes and reads, without the image codecs.
    ozu_test::scoped_raw_picture_codec picture_codec_;
    // Declared before app_, and so destroyed after it: the folder outlives the app that was given
    // a path inside it.
    ozu_test::temp_dir root_;
    const fs::path folder_ = root_ / "X";
    const fs::path sources_ = root_ / "recorded";
    ozu_test::scripted_app app_{root_ / "last", session_properties::user_mode::expert, 0};
};

TEST_F(SessionResultsTest, AnImportDescribesEachUsableFileAndListsTheOthers) {
    // The middle file names the mode "Grid" but has no "Map0" item to describe the grid, so it
    // cannot become an entry. Standing between two usable files, it also shows that the import
    // carries on after a failure.
    const std::vector<fs::path> paths = {
        write_recorded_file(sources_ / "a.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "b.kvd", {kvd_meta_item("SpecMode", "Grid")}),
        write_recorded_file(sources_ / "c.kvd", {results_test_grid_map}),
    };
    auto session = import_session(paths);
    // One unusable file among usable ones must not make this call throw. The failure is kept in
    // the session and read back below.
    const auto logged = ozu_test::everything_logged_while([&] { session->import_spec_data(); });

    EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::warning),
              std::vector<std::string>{"Failed to parse spec data - Filename: " +
                                       kelvora::kvostd::util::path_to_utf8(paths[1]) + ". Skipping file"});
    // The import puts its files into a measurement named "default", under their bare file names.
    // The file that could not be described must not remain there as a copy.
    const fs::path target = folder_ / "default";
    EXPECT_TRUE(fs::exists(target / "a.kvd"));
    EXPECT_FALSE(fs::exists(target / "b.kvd"));
    EXPECT_TRUE(fs::exists(target / "c.kvd"));
    // The failed list holds the source path as it was given, not the place in the measurement
    // folder.
    EXPECT_EQ(session->failed_import_files(), std::vector<fs::path>{paths[1]});
    // The exception is kept as a pointer, so it has to be rethrown for its type to be checked.
    // std::rethrow_exception requires a non-null pointer, which means this line also relies on the
    // import having recorded a failure.
    EXPECT_THROW(std::rethrow_exception(session->import_exception()), kelvora::kvostd::io::spec_map_parse_error);

    const auto imported = entries(*session);
    // An ASSERT, because the lines below index into the vector and must not run on a shorter one.
    ASSERT_EQ(imported.size(), 2u);
    // Entries name their file relative to the measurement folder, and they keep the order of the
    // import paths with the failed file left out.
    EXPECT_EQ(imported[0]->kvd_file, fs::path("a.kvd"));
    EXPECT_EQ(imported[1]->kvd_file, fs::path("c.kvd"));
    for (const auto& entry : imported) {
        EXPECT_EQ(entry->status, 2);
        EXPECT_DOUBLE_EQ(entry->spring_constant, 0.2);
        // The entry keeps m/V, as a calibration's value.
        EXPECT_DOUBLE_EQ(entry->deflection_sensitivity, 4e-8);
    }

    // Written as a stored experiment, so that it opens like one.
    const session_properties stored = session_properties::from_xml(folder_);
    // These values come from objects newly read from disk, so they show what was written and not
    // what the session still holds in memory.
    EXPECT_EQ(stored.session_name_, "E");
    EXPECT_EQ(stored.current_measurement_, "default");
    const auto reread = spectroscopy::from_xml(target);
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->size(), 2u);
    EXPECT_EQ(reread->at(1)->kvd_file, fs::path("c.kvd"));
}

// Each case writes one recorded file with its own spectroscopy items, imports it alone and passes
// the single resulting entry to the case's check.
TEST_F(SessionResultsTest, AnImportedEntryTakesItsValuesFromTheFile) {
    struct entry_case {
        std::string name;
        std::vector<kvd_meta_node> items;
        std::function<void(const spectroscopy::spectroscopy_measurement_info&)> check;
    };
    // The same spring constant that recorded_meta() writes into each file; the stop value case
    // below multiplies with it.
    const double k = 0.2;
    // As the file records it: the stop value in V converts with it as it is.
    const double s = 4e-7;
    const entry_case cases[] = {
        {"grid corners ordered",
         {results_test_grid_map},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             // Inside a lambda a failed ASSERT leaves only the lambda. It keeps std::get from
             // throwing on the wrong alternative, and the loop then goes on to the next case.
             ASSERT_TRUE(std::holds_alternative<spectroscopy::grid_placement>(entry.placement));
             const auto& grid = std::get<spectroscopy::grid_placement>(entry.placement);
             EXPECT_EQ(grid.placement_mode, 0);
             // The file gives x as 2e-5 then -1e-5 and y as 3e-5 then -4e-5. The entry must hold
             // the smaller value of each pair as start and the larger as end.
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
             // The file names the mode "Position" but records no coordinates, so the entry gets
             // the list alternative of the variant with nothing in it, not a grid with zero
             // points.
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
             // Counts are recorded with an empty unit, as in "[1024]*[]", and must still be read
             // as plain numbers.
             EXPECT_EQ(entry.forward_ramp.datapoints, 1024u);
             EXPECT_EQ(entry.backward_ramp.datapoints, 512u);
             EXPECT_EQ(entry.forward_ramp.ramp_length, 2e-6);
             // The file has no speed item; the speed is range divided by modulation time. Forward
             // this is 2e-6 m / 0.5 s = 4e-6 m/s, backward 3e-6 m / 2 s = 1.5e-6 m/s.
             EXPECT_EQ(entry.forward_ramp.ramp_speed, 2e-6 / 0.5);
             EXPECT_EQ(entry.backward_ramp.ramp_speed, 3e-6 / 2);
             EXPECT_EQ(entry.forward_pause.pause_time, 0.1);
             EXPECT_EQ(entry.forward_pause.pause_data_points, 10u);
             // The recorded pause mode is not taken over as it stands: a 3 in the file is expected
             // as 1 in the entry, while a 0 stays 0.
             EXPECT_EQ(entry.forward_pause.pause_mode, 1);
             EXPECT_EQ(entry.backward_pause.pause_mode, 0);
         }},
        {"ramps without a usable modulation time keep their length and an unknown speed",
         {results_test_grid_map, kvd_meta_item("FwModDatapoints", "[1024]*[]"),
          kvd_meta_item("FwModRange", "[2e-6]*[m]"), kvd_meta_item("BwModRange", "[0]*[m]"),
          kvd_meta_item("BwModTime", "[0]*[s]")},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             EXPECT_EQ(entry.forward_ramp.datapoints, 1024u);
             EXPECT_EQ(entry.forward_ramp.ramp_length, 2e-6);
             // The forward ramp has a length but no time item at all. The unknown speed is held as
             // 0, and the length read from the file must survive.
             EXPECT_EQ(entry.forward_ramp.ramp_speed, 0.0);
             EXPECT_EQ(entry.backward_ramp.ramp_length, 0.0);
             // Here both range and time are recorded as 0. A plain division 0/0 would give NaN,
             // which compares unequal to everything and would fail this check; 0 is expected
             // instead.
             EXPECT_EQ(entry.backward_ramp.ramp_speed, 0.0);
         }},
        {"stop values in V and m",
         {results_test_grid_map, kvd_meta_item("FwModStopValue", "[0.5]*[V]"),
          kvd_meta_item("BwModStopValue", "[0.5]*[m]")},
         [&](const spectroscopy::spectroscopy_measurement_info& entry) {
             // A stop value in volts becomes a force through the sensitivity and the spring
             // constant: 4e-7 * 0.5 * 0.1 * 0.2 = 4e-9 N, where the 0.1 turns the controller's
             // unit back into m/V. The comparison is exact, so regrouping the factors could change
             // the last bit and fail it.
             EXPECT_EQ(entry.forward_ramp.maximum_force, s * 0.5 * 0.1 * k);
             // A stop value in metres is already a deflection and needs only the spring constant:
             // 0.2 N/m * 0.5 m = 0.1 N.
             EXPECT_EQ(entry.backward_ramp.maximum_force, k * 0.5);
         }},
        {"stop values in other units",
         {results_test_grid_map, kvd_meta_item("FwModStopValue", "[0.5]*[N]"),
          kvd_meta_item("BwModStopValue", "[0.5]*[v]")},
         [](const spectroscopy::spectroscopy_measurement_info& entry) {
             // A value in newtons is a force already and passes through unchanged. The lower-case
             // "v" in the backward item is not taken for volts either, so unit names are matched
             // with their case.
             EXPECT_EQ(entry.forward_ramp.maximum_force, 0.5);
             EXPECT_EQ(entry.backward_ramp.maximum_force, 0.5);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the file name "one.kvd", and an import keeps a file it finds in the
        // measurement folder. Without emptying the folder a later case could be described by the
        // data of an earlier one.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        auto session = import_session({write_recorded_file(sources_ / "one.kvd", c.items)});
        session->import_spec_data();
        const auto imported = entries(*session);
        // Protects the call to front() below; when it fails, the remaining cases are not run.
        ASSERT_EQ(imported.size(), 1u);
        c.check(*imported.front());
    }
}

TEST_F(SessionResultsTest, AnImportWithoutUsableFilesFailsAndOneWithoutFilesWritesNothing) {
    // With no spectroscopy items at all, the file describes neither a grid nor a position.
    const fs::path unusable = write_recorded_file(sources_ / "u.kvd", {});
    struct failure_case {
        std::string name;
        std::vector<fs::path> paths;
        std::string thrown;
        bool exception_line;
    };
    // The two cases differ in how an empty result is treated: paths that yield no entry are an
    // error, whereas an empty list of paths is a quiet no-op. "(nothing thrown)" is the text
    // expected when the call returns normally.
    const failure_case cases[] = {
        {"no usable file", {unusable}, "No compliant .kvd files found", true},
        {"no paths", {}, "(nothing thrown)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = import_session(c.paths);
        std::string thrown;
        // The exception text is caught inside the logged call, so the text and the log lines both
        // come from the same run of the import.
        const auto logged = ozu_test::everything_logged_while([&] {
            thrown = ozu_test::thrown_text<kelvora::kvostd::io::no_spec_kvd_files_error>(
                [&] { session->import_spec_data(); });
        });
        EXPECT_EQ(thrown, c.thrown);
        const auto kvostd_errors = ozu_test::messages(logged, "kvostd", log_level::error);
        const bool found = std::any_of(kvostd_errors.begin(), kvostd_errors.end(), [](const std::string& text) {
            // rfind with position 0 can match only at the very start, so it serves as a "begins
            // with" test. The type name may stand anywhere after that prefix.
            return text.rfind("Exception - ", 0) == 0 && text.find("no_spec_kvd_files_error") != std::string::npos;
        });
        EXPECT_EQ(found, c.exception_line);
        // Neither case may leave a session file. That is also why the folder need not be emptied
        // between the two: a file left by the first would show up in the second.
        EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));
        EXPECT_TRUE(entries(*session).empty());
    }

    // A file that cannot be copied ends the import before anything is saved.
    auto session = import_session({write_recorded_file(sources_ / "a.kvd", {results_test_grid_map}),
                                   sources_ / "missing.kvd"});
    // A missing source is not treated like a file that cannot be parsed: it throws instead of
    // joining the failed list. The usable "a.kvd" listed before it does not lead to a saved
    // session either.
    EXPECT_THROW(session->import_spec_data(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));
}

TEST_F(SessionResultsTest, AnImportKeepsFilesItDidNotMakeAndSkipsRepeatedNames) {
    // Already in the measurement folder and not describing a map.
    const fs::path target = folder_ / "default";
    // This file takes the name "old.kvd" before the import starts. It has no map, while the source
    // of the same name below does have one, so the outcome tells which of the two was read.
    write_recorded_file(target / "old.kvd", {});
    // The two files named "same.kvd" differ in kind, one a grid and one a position, so the
    // placement of the resulting entry shows which of them was used.
    const std::vector<fs::path> paths = {
        write_recorded_file(sources_ / "old.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "first" / "same.kvd", {results_test_grid_map}),
        write_recorded_file(sources_ / "second" / "same.kvd", {kvd_meta_item("SpecMode", "Position")}),
    };
    auto session = import_session(paths);
    const auto logged = ozu_test::everything_logged_while([&] { session->import_spec_data(); });

    // The file that was there is read and kept.
    EXPECT_TRUE(fs::exists(target / "old.kvd"));
    // The message names the source path, since the bare file name would be the same for both
    // files.
    const std::string repeated = "Import Spec Data - Filename already imported, skipping file: " +
                                 kelvora::kvostd::util::path_to_utf8(paths[2]);
    EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::warning),
              (std::vector<std::string>{"Failed to parse spec data - Filename: " +
                                            kelvora::kvostd::util::path_to_utf8(paths[0]) + ". Skipping file",
                                        repeated}));
    // The first path fails because the file already in the folder is read in its place, although
    // the source itself is usable. The third fails on its repeated name.
    EXPECT_EQ(session->failed_import_files(), (std::vector<fs::path>{paths[0], paths[2]}));
    // With two failures on the list, the stored exception is the one about the repeated name, not
    // the parse failure of the first path.
    EXPECT_EQ(ozu_test::thrown_text([&] { std::rethrow_exception(session->import_exception()); }), repeated);

    // The first file of the name stays described by its own data.
    const auto imported = entries(*session);
    // Three paths give one entry: "old.kvd" could not be described and the second "same.kvd" was
    // skipped.
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0]->kvd_file, fs::path("same.kvd"));
    EXPECT_TRUE(std::holds_alternative<spectroscopy::grid_placement>(imported[0]->placement));
    EXPECT_TRUE(fs::exists(target / "same.kvd"));
}

// An imported file takes its name in the measurement folder only whole: a
// copy that fails part-way (a full disk) ends the import and leaves no file
// of that name, and the next import copies it whole. The start of a file
// that a copy made in place once left there is not taken for the file.
TEST_F(SessionResultsTest, AnImportedFileIsCopiedWholeOrNotAtAll) {
    const fs::path source = write_recorded_file(sources_ / "a.kvd", {results_test_grid_map});
    const std::string bytes = ozu_test::read_file(source);
    const fs::path copy = folder_ / "default" / "a.kvd";
    // Each case sets up one kind of half-written file and then goes through the same import and
    // the same checks further down.
    const struct {
        const char* name;
        bool disk_fills;  // the first import's copy fails half-way
        bool start_left;  // the file's first half lies in the measurement folder
    } cases[] = {
        {"a copy the disk cut short", true, false},
        {"the start of the file an earlier copy left in place", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        if (c.disk_fills) {
            auto session = import_session({source});
            // Lets the write of "a.kvd" fail after half its bytes. The object lives until the end
            // of this block, so the import after it writes without the failure.
            const kelvora::kvostd::util::scoped_file_write_failure full_disk(bytes.size() / 2, "a.kvd");
            EXPECT_THROW(session->import_spec_data(), fs::filesystem_error);
            // Exactly one failure means that the import did not try the write again by itself.
            EXPECT_EQ(full_disk.failures(), 1u);
            // The measurement folder exists but must be empty: neither a partial "a.kvd" nor a
            // helper file under another name may stay behind.
            EXPECT_EQ(ozu_test::names_in(copy.parent_path()), std::set<std::string>{});
            EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));
        }
        if (c.start_left) {
            fs::create_directories(copy.parent_path());
            // The stream is a temporary, closed at the end of this statement, so the half file is
            // complete on disk before the import looks at it. Binary mode keeps the bytes as they
            // are.
            std::ofstream(copy, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        }
        // In the first case this is a second attempt after the failed one, made with a new session
        // on the same folder.
        auto session = import_session({source});
        session->import_spec_data();
        // Compare the test above, where a different file of the same name is kept and reported as
        // a failure. A file holding just the start of the source is replaced without being listed.
        EXPECT_TRUE(session->failed_import_files().empty());
        EXPECT_EQ(entries(*session).size(), 1u);
        EXPECT_EQ(ozu_test::read_file(copy), bytes);
        // The copy carries the write time of its source, not the time of the import.
        // get_latest_spec_kvd_file_from_folder() picks a file by that time.
        EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(source));
        // The exact set of names also rules out a leftover from the copying itself.
        EXPECT_EQ(ozu_test::names_in(copy.parent_path()), (std::set<std::string>{"a.kvd", "measurement", "spec_maps"}));
    }
}

// An experiment created or imported after a load holds nothing of the
// experiment loaded, nor of one whose load failed: not its measurements, nor
// the names of those the load left out, which its session file would
// otherwise list.
TEST_F(SessionResultsTest, AnExperimentMadeAfterALoadHoldsNothingOfIt) {
    // Writes one measurement folder per name, with a single entry in each. It writes no session
    // file; the caller adds that, and can therefore list names that have no folder.
    const auto write_experiment = [](const fs::path& folder, const std::set<std::string>& names) {
        fs::create_directories(folder);
        for (const std::string& name : names) {
            app::my_ozu_measurement measurement(name);
            auto entry = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
            entry->status = 2;
            measurement.measurement_info_list()->push_back(entry);
            measurement.to_xml(folder);
        }
    };
    // "opened": A opens, B has no folder; "not opened": C does not parse.
    const fs::path opened = root_ / "opened";
    write_experiment(opened, {"A"});
    session_properties listing;
    // "B" is listed without ever being written to disk, so the load has to leave it out. Its name
    // must not come back in the next experiment.
    listing.measurement_names_ = {"A", "B"};
    listing.current_measurement_ = "A";
    session_properties::to_xml(opened, listing);
    const fs::path unreadable = root_ / "unreadable";
    write_experiment(unreadable, {"C"});
    // Replaces the valid file that write_experiment() has just made, so it has to come after that
    // call. The text is well-formed XML, but loading it as a measurement is expected to fail.
    std::ofstream(unreadable / "C" / "measurement") << "<measurement><spring_constants_/></measurement>";
    // The same listing object is used again, so both the names and the current measurement are
    // replaced; otherwise "A" and "B" would be listed here too.
    listing.measurement_names_ = {"C"};
    listing.current_measurement_ = "C";
    session_properties::to_xml(unreadable, listing);
    const fs::path recorded = write_recorded_file(sources_ / "r.kvd", {results_test_grid_map});

    const struct {
        const char* name;
        fs::path loaded;
        my_ozu_session::instantiation_type next;
    } cases[] = {
        {"created after an experiment opened without a measurement", opened, my_ozu_session::create_new},
        {"created after a load that failed", unreadable, my_ozu_session::create_new},
        {"imported after an experiment opened without a measurement", opened, my_ozu_session::import_measurements},
        {"imported after a load that failed", unreadable, my_ozu_session::import_measurements},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // One session object does the load and then makes the new experiment. State left over from
        // the load could not show if a second session were opened in between.
        auto session = open_session(my_ozu_session::load_existing);
        // Replaces the empty folder that open_session() has set with the experiment to be loaded.
        session->setup_properties_.save_path_.set_value(c.loaded, true);
        // Two outcomes are expected: a listed measurement without a folder is tolerated, while one
        // that cannot be parsed makes the load throw.
        if (c.loaded == opened)
            session->load_existing_session();
        else
            EXPECT_ANY_THROW(session->load_existing_session());

        session->setup_properties_.instantiation_type_.set_value(c.next, true);
        session->setup_properties_.experiment_name_.set_value("N", true);
        // Points back at the emptied folder, so what is found there afterwards was written by the
        // new experiment.
        session->setup_properties_.save_path_.set_value(folder_, true);
        if (c.next == my_ozu_session::create_new) {
            session->create_new_experiment();
            session->workflow_manager()->automated_spec().spec_maps()->push_back(
                std::make_shared<spectroscopy::spectroscopy_measurement_info>());
            // A created experiment is saved explicitly here, whereas import_spec_data() in the
            // other branch writes the session file on its own.
            session->save();
        } else {
            session->setup_properties_.import_paths_.set_value({recorded}, true);
            session->import_spec_data();
        }
        // The leftovers are looked for in three places: the names in memory, those listed in the
        // session file and the entries on disk.
        EXPECT_EQ(session->measurement_names(), std::vector<std::string>{"default"});
        EXPECT_EQ(session_properties::from_xml(folder_).measurement_names_, std::set<std::string>{"default"});
        EXPECT_EQ(ozu_test::names_in(folder_), (std::set<std::string>{"default", "my_ozu_session"}));
    }
}

// The newest ".kvd" file by last-write time; the test sets the times.
TEST(SessionNewestKvdFile, TheNewestFileOfExactlyThatExtensionIsNamed) {
    using namespace std::chrono_literals;
    // An hour back, so that the offsets of up to 9 s still lie in the past and differ clearly from
    // the time at which the test writes the files.
    const auto base = fs::file_time_type::clock::now() - 1h;
    struct newest_case {
        std::string name;
        std::vector<std::pair<std::string, fs::file_time_type::duration>> files;
        std::string expected;  // "first listed" picks the first .kvd the folder lists
    };
    // For equal times no fixed name can be expected, because the order in which a folder lists its
    // files is unspecified. In the third case none of the names ends in exactly ".kvd"; a match
    // that ignored case would return "x.KVD".
    const newest_case cases[] = {
        {"newer wins", {{"a.kvd", 1s}, {"b.kvd", 5s}, {"c.kvd", 3s}}, "b.kvd"},
        {"equal times", {{"a.kvd", 2s}, {"b.kvd", 2s}}, "first listed"},
        {"other case and other extensions", {{"x.KVD", 9s}, {"y.kvdx", 9s}, {"z", 9s}}, ""},
        {"empty folder", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir folder;
        for (const auto& [name, offset] : c.files) {
            // The temporary stream is closed before the time is set on the next line. A write or
            // close after that could move the time again.
            std::ofstream(folder / name) << name;
            fs::last_write_time(folder / name, base + offset);
        }
        std::string expected = c.expected;
        // Relies on two passes over an unchanged folder giving the same order, once here and once
        // inside the function under test.
        if (expected == "first listed") {
            for (const auto& item : fs::directory_iterator(folder.path())) {
                expected = item.path().filename().string();
                break;
            }
        }
        std::vector<std::string> info;
        const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::info, [&] {
            // The result is the bare file name, or an empty path when nothing matches.
            EXPECT_EQ(my_ozu_session::get_latest_spec_kvd_file_from_folder(folder.path()), fs::path(expected));
        });
        // The line is logged even when no file was found; it then ends right after "Spec KVD ".
        EXPECT_EQ(ozu_test::messages(logged),
                  std::vector<std::string>{"get_latest_spec_kvd_file_from_folder() Spec KVD " + expected});
    }
}

// Adds a session that listens to its workflows. The tests emit the workflow signals by hand in
// place of running a measurement, then check the files, the list entries and the states that
// follow.
class SessionRecordingTest : public SessionResultsTest {
protected:
    using meta_state_type = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

    // A new experiment whose "default" holds grids of these statuses, with
    // the workflow's providers made and the session listening.
    std::unique_ptr<my_ozu_session> recording_session(const std::vector<int>& statuses) {
        // The order matters: creating the experiment provides the "default" measurement whose list
        // is filled, configure() makes the data providers, and the signals are connected last,
        // once the list is complete.
        auto session = open_session(my_ozu_session::create_new);
        session->create_new_experiment();
        auto& automated = session->workflow_manager()->automated_spec();
        automated.configure({});
        for (int status : statuses) {
            auto entry = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
            entry->status = status;
            // A recognisable name, so a test can tell an entry left alone from one given a new
            // file name and from one whose name was cleared.
            entry->kvd_file = "earlier.kvd";
            automated.spec_maps()->push_back(entry);
        }
        session->connect_workflow_signals();
        return session;
    }

    // Returned by value, yet an emit on the copy still reaches the connected session, as the tests
    // below depend on.
    static kelvora::kvostd::workflow::automated_spec_workflow::signals signals(my_ozu_session& session) {
        return session.workflow_manager()->automated_spec().signals_pi();
    }

    static meta_state_type meta(my_ozu_session& session) {
        return session.workflow_manager()->automated_spectroscopy_setup().meta_state();
    }

    // The root element of a written result file; "" when there is none.
    static std::string result_root(const fs::path& file) {
        // A missing file gives "", so a comparison fails with a readable message instead of the
        // read going wrong.
        if (!fs::exists(file)) return "";
        const std::string text = ozu_test::read_file(file);
        // Starting at "?>" steps over the '<' of an XML declaration: in <?xml
        // version="1.0"?><data_scalar> the next '<' opens the root. Without a declaration the
        // search begins at 0. It assumes that no comment stands before the root element.
        const auto open = text.find('<', text.find("?>") == std::string::npos ? 0 : text.find("?>"));
        // The name ends at a space, a slash or '>', so <data_scalar/>, <data_scalar> and a root
        // with attributes give the same result.
        const auto end = text.find_first_of(" />", open + 1);
        return text.substr(open + 1, end - open - 1);
    }
};

TEST_F(SessionRecordingTest, AMeasuredGridLeavesItsResultsAndNamesItsNewestFile) {
    auto session = recording_session({1, 1});
    const fs::path measurement = folder_ / "default";
    using namespace std::chrono_literals;
    std::ofstream(measurement / "old.kvd") << "old";
    std::ofstream(measurement / "new.kvd") << "new";
    // Files written right after one another could carry the same time, so the order is fixed by
    // setting the times an hour apart.
    fs::last_write_time(measurement / "old.kvd", fs::file_time_type::clock::now() - 2h);
    fs::last_write_time(measurement / "new.kvd", fs::file_time_type::clock::now() - 1h);
    auto& list = *session->workflow_manager()->automated_spec().spec_maps();

    // Emits the index of the second grid. Only the files with suffix 1 and the second entry may
    // change; the first grid serves as the control.
    signals(*session).on_grid_done.emit(1);
    EXPECT_EQ(result_root(measurement / "aggregation_data_1"), "aggregation_results");
    EXPECT_EQ(result_root(measurement / "scalar_data_1"), "data_scalar");
    EXPECT_FALSE(fs::exists(measurement / "aggregation_data_0"));
    EXPECT_EQ(list[1]->kvd_file, fs::path("new.kvd"));
    EXPECT_EQ(list[0]->kvd_file, fs::path("earlier.kvd"));

    // A grid the measurement does not hold still gets its result files.
    signals(*session).on_grid_done.emit(7);
    // The list has two entries, so index 7 has none to take a file name. The result files are
    // named after the index alone and are written all the same.
    EXPECT_EQ(result_root(measurement / "scalar_data_7"), "data_scalar");

    // Skipping a grid clears its file name again. For index 7 there is nothing to compare; the
    // call just has to get through without an entry.
    signals(*session).on_grid_skipped.emit(1);
    EXPECT_EQ(list[1]->kvd_file, fs::path());
    signals(*session).on_grid_skipped.emit(7);

    // All lines of the selected grid loaded: its results, but no file name.
    auto& automated = session->workflow_manager()->automated_spec();
    // Compares folder contents by name, so it notices an added or removed file but not one that
    // was rewritten.
    const auto listing = [&] {
        std::set<fs::path> names;
        for (const auto& item : fs::directory_iterator(measurement)) names.insert(item.path().filename());
        return names;
    };
    const auto before = listing();
    // No grid is selected yet, so there is no index to file the results under and nothing may be
    // written.
    automated.data_set().data_completed_.emit();
    EXPECT_EQ(listing(), before);
    // From here on the completed data belongs to grid 0, and the same signal writes the files with
    // suffix 0.
    automated.select_grid(0);
    automated.data_set().data_completed_.emit();
    EXPECT_EQ(result_root(measurement / "aggregation_data_0"), "aggregation_results");
    EXPECT_EQ(result_root(measurement / "scalar_data_0"), "data_scalar");
    EXPECT_EQ(list[0]->kvd_file, fs::path("earlier.kvd"));
}

TEST_F(SessionRecordingTest, DefinitionChangesAreSavedOnlyWhileANewExperimentIsEditable) {
    struct save_case {
        std::string signal;
        my_ozu_session::instantiation_type type;
        meta_state_type meta;
        bool written;
    };
    const auto editable = meta_state_type::editable;
    const auto read_only = meta_state_type::read_only;
    // The grid list and the picture need both conditions, a new experiment and an editable setup,
    // and each is switched off once on its own. A started measurement is saved whatever the type,
    // even when read-only.
    const save_case cases[] = {
        {"grid list", my_ozu_session::create_new, editable, true},
        {"grid list", my_ozu_session::create_new, read_only, false},
        {"grid list", my_ozu_session::load_existing, editable, false},
        {"picture", my_ozu_session::create_new, editable, true},
        {"picture", my_ozu_session::create_new, read_only, false},
        {"picture", my_ozu_session::load_existing, editable, false},
        {"started", my_ozu_session::create_new, read_only, true},
        {"started", my_ozu_session::load_existing, read_only, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal + " type " + std::to_string(c.type) + " meta " + std::to_string(int(c.meta)));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        auto session = recording_session({0});
        auto& automated = session->workflow_manager()->automated_spec();
        // A picture has to be present for the "picture" cases to have something to write. cv::Mat
        // takes rows before columns, so this one is 6 wide and 4 high.
        automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
            cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)), {}, {0.0, 0.0}, {1e-3, 1e-3}));
        // Setting up may already have written these files. They are removed so that one found at
        // the end can come only from the signal emitted below; fs::remove does not fail when a
        // file is absent.
        fs::remove(folder_ / "default" / "experiment.png");
        fs::remove(folder_ / "my_ozu_session");
        // Set without notification: the launcher's follow-ups do not matter here.
        session->setup_properties_.instantiation_type_.set_value(c.type, false);
        session->workflow_manager()->automated_spectroscopy_setup().meta_state(c.meta);

        // The picture goes into the measurement folder, while the other two signals write the
        // session file in the experiment folder.
        const fs::path written =
            c.signal == "picture" ? folder_ / "default" / "experiment.png" : folder_ / "my_ozu_session";
        if (c.signal == "grid list") signals(*session).on_spec_map_list_changed.emit();
        if (c.signal == "picture") signals(*session).on_experiment_image_changed.emit();
        if (c.signal == "started") signals(*session).on_measurement_started.emit();
        EXPECT_EQ(fs::exists(written), c.written);
    }
}

TEST_F(SessionRecordingTest, AnEndedRunIsSavedAndSetsTheSetUpsMetaState) {
    struct end_case {
        std::string signal;
        meta_state_type before;
        std::string line;
        meta_state_type after;
    };
    // Each case starts in the state opposite to the one expected, so an unchanged state cannot
    // pass. A finished run locks the setup; an aborted one makes it editable again.
    const end_case cases[] = {
        {"done", meta_state_type::editable, "spec_wf.signals_pi().on_done store_fct(true)", meta_state_type::read_only},
        {"aborted", meta_state_type::read_only, "spec_wf.signals_pi().on_aborted store_fct(false)",
         meta_state_type::editable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        auto session = recording_session({2});
        // Removes the session file left by the setup or by the previous case, so that its return
        // proves a save by the signal.
        fs::remove(folder_ / "my_ozu_session");
        session->workflow_manager()->automated_spectroscopy_setup().meta_state(c.before);
        const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::debug, [&] {
            if (c.signal == "done")
                signals(*session).on_done.emit();
            else
                signals(*session).on_aborted.emit();
        });
        // Only the first debug line is compared; what is logged after it does not matter here.
        EXPECT_EQ(ozu_test::messages(logged).front(), c.line);
        EXPECT_TRUE(fs::exists(folder_ / "my_ozu_session"));
        EXPECT_EQ(meta(*session), c.after);
    }
}

TEST_F(SessionRecordingTest, NewCalibrationsReachTheForceConversionAndTheGridsStillToBeMeasured) {
    namespace workflow = kelvora::kvostd::workflow;
    // One row per calibration, so both go through the same loop. The row says how to report a
    // result, how to read it from the force conversion and which entry field should receive it.
    struct calibration_case {
        std::string name;
        double value;
        // The force conversion takes the sensitivity in the controller's
        // unit, ten times the m/V the grids keep.
        double provider_expected;
        // A pointer to member: the loop reads and writes either the spring constant or the
        // deflection sensitivity through the same expression.
        double spectroscopy::spectroscopy_measurement_info::*field;
        std::function<double(spectroscopy::data_provider_xy&)> provider_value;
        std::function<void(app::my_ozu_workflow_manager&)> report;
    };
    // The spring constant reaches the provider unchanged as 0.3, while the sensitivity is
    // multiplied by ten on its way there: 6e-8 becomes 6e-7. The grids keep 6e-8.
    const calibration_case cases[] = {
        {"thermal tune", 0.3, 0.3, &spectroscopy::spectroscopy_measurement_info::spring_constant,
         [](spectroscopy::data_provider_xy& provider) { return provider.spring_constant(); },
         [](app::my_ozu_workflow_manager& manager) {
             // The thermal tune result travels as the argument of the signal.
             workflow::thermal_tune_workflow_common::results results;
             results.spring_constant_sader_.set_value(0.3, false);
             manager.thermal_tune().signals_pi().on_results.target().emit(results);
         }},
        {"deflection sensitivity", 6e-8, 6e-7, &spectroscopy::spectroscopy_measurement_info::deflection_sensitivity,
         [](spectroscopy::data_provider_xy& provider) { return provider.deflection_sensitivity(); },
         [](app::my_ozu_workflow_manager& manager) {
             auto& workflow = manager.deflection_sensitivity();
             // This signal has no argument, so the value has to be in the workflow's properties
             // before the emit for the session to find it.
             workflow.properties().deflection_sensitivity_result_.average_deflection.set_value(6e-8, false);
             workflow.signals_pi().on_results.target().emit();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The middle grid, with status 2, counts as measured and must keep its calibration. The
        // grids with status 0 and 3 must take the new one.
        auto session = recording_session({0, 2, 3});
        auto& manager = *session->workflow_manager();
        auto& list = *manager.automated_spec().spec_maps();
        (*list[1]).*c.field = 0.05;
        c.report(manager);
        // The provider's value may come from a multiplication by ten, so it is compared with a
        // tolerance. The grids receive the reported number itself and are compared exactly.
        EXPECT_DOUBLE_EQ(c.provider_value(manager.automated_spec().data_provider_xy()), c.provider_expected);
        EXPECT_EQ((*list[0]).*c.field, c.value);
        EXPECT_EQ((*list[1]).*c.field, 0.05);
        EXPECT_EQ((*list[2]).*c.field, c.value);

        // Without a current measurement only the conversion changes.
        auto bare = open_session(my_ozu_session::create_new);
        // No create_new_experiment() here, so there is no measurement whose grids could be
        // updated. configure() is still needed, because it makes the provider that is read below.
        auto& bare_manager = *bare->workflow_manager();
        bare_manager.automated_spec().configure({});
        bare->connect_workflow_signals();
        c.report(bare_manager);
        EXPECT_DOUBLE_EQ(c.provider_value(bare_manager.automated_spec().data_provider_xy()), c.provider_expected);
    }
}

}  // namespace
