/*
 * Exercises the workflow manager from outside and checks which modules it creates, in what order,
 * and how it releases them. Three sources of evidence are compared: the manager's own
 * creation_record(), the process-wide module graph record, and the log captured while a piece of
 * code runs. The accessor table lets a test call an accessor by its name and compare the returned
 * addresses, while the log helpers reduce captured records to text that is the same on each run.
 * The expected lists are exact in order, so a change to the constructor dependencies of a workflow
 * shows up here.
 */
#include "application/my_ozu_workflow_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/my_ozu_workflow.h"
#include "kvostd/app_framework/module_graph_record.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::app_framework::module_graph_record;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::my_ozu_workflow_manager;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the top-level workflow needs, in the order it is created.
const std::vector<std::string> main_workflow_graph = {
    "com_core",
    "scan_head_core",
    "comp_dc_workflow",
    "stage_core",
    "approach_core",
    "deflection_sensitivity_workflow",
    "cantilever_core",
    "measurement_environment_core",
    "thermal_tune_workflow",
    "laser_align_workflow",
    "cantilever_environment_workflow",
    "imaging_core",
    "positioning_core",
    "coordinates_core",
    "lens_stage_correlation_workflow",
    "cantilever_calibration_workflow",
    "camera_core",
    "cantilever_stage_correlation_workflow",
    "lens_correction_workflow",
    "stage_referencing_workflow",
    "camera_stage_calibration_workflow",
    "spec_core",
    "sanity_check_setpoint_workflow",
    "sanity_check_approached_workflow",
    "zcontroller_core",
    "controller_core",
    "automated_spec_workflow",
    "automated_spectroscopy_setup_workflow",
    "application_control_workflow",
    "my_ozu_workflow",
};

// One accessor with its return type erased. The accessors return references to different types, so
// each is reduced to an address; that is enough to tell whether two calls gave the same module.
struct manager_accessor {
    std::string name;
    std::function<const void*(my_ozu_workflow_manager&)> ask;
};

const std::vector<manager_accessor>& manager_accessors() {
    // Built on the first call and kept until the program ends, so references to its elements, such
    // as those manager_accessor_named returns, stay valid.
    static const std::vector<manager_accessor> accessors = {
        {"main_workflow", [](my_ozu_workflow_manager& m) -> const void* { return &m.main_workflow(); }},
        {"application_control", [](my_ozu_workflow_manager& m) -> const void* { return &m.application_control(); }},
        {"automated_spec", [](my_ozu_workflow_manager& m) -> const void* { return &m.automated_spec(); }},
        {"automated_spectroscopy_setup",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.automated_spectroscopy_setup(); }},
        {"camera_stage_calibration",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.camera_stage_calibration(); }},
        {"camera_view", [](my_ozu_workflow_manager& m) -> const void* { return &m.camera_view(); }},
        {"cantilever_calibration",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.cantilever_calibration(); }},
        {"cantilever_stage_correlation",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.cantilever_stage_correlation(); }},
        {"deflection_sensitivity",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.deflection_sensitivity(); }},
        {"lens_correction", [](my_ozu_workflow_manager& m) -> const void* { return &m.lens_correction(); }},
        {"lens_stage_correlation",
         [](my_ozu_workflow_manager& m) -> const void* { return &m.lens_stage_correlation(); }},
        {"stage_referencing", [](my_ozu_workflow_manager& m) -> const void* { return &m.stage_referencing(); }},
        {"thermal_tune", [](my_ozu_workflow_manager& m) -> const void* { return &m.thermal_tune(); }},
    };
    return accessors;
}

// The name must be one from the table, because the search result is dereferenced without a test
// for end().
const manager_accessor& manager_accessor_named(const std::string& name) {
    const auto& all = manager_accessors();
    return *std::find_if(all.begin(), all.end(), [&](const manager_accessor& a) { return a.name == name; });
}

// Keeps the order of the log, so the result shows how the manager's lines interleave with the
// shutdown of a COM core.
std::vector<std::string> manager_lines(const std::vector<ozu_test::log_record>& records) {
    std::vector<std::string> lines;
    for (const auto& r : records) {
        const bool manager = r.logger_name == "my_ozu_workflow_manager" || r.logger_name == "user_property_store";
        // The level test applies only to the two manager loggers; the COM core line is taken from
        // whichever logger and level it comes. The text is cut at the first "0x" because an
        // address differs from run to run: "user_property_store()  this: 0x1234" becomes
        // "user_property_store()  this: ". Without "0x", find gives npos and substr keeps the
        // whole message.
        if ((manager && r.level == log_level::debug) || r.message == "~com_core() shutting down")
            lines.push_back(r.message.substr(0, r.message.find("0x")));
    }
    return lines;
}

// Counts exact matches of the whole message, whatever the logger or level.
std::size_t manager_log_count(const std::vector<ozu_test::log_record>& records, const std::string& message) {
    return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == message; });
}

// Construction builds and releases the top-level workflow's graph in a
// throw-away container and keeps only the script core; an unused manager
// then releases nothing else.
TEST(my_ozu_workflow_manager, construction_keeps_only_the_script_core) {
    // The record is shared by the whole process and may already hold entries from earlier tests,
    // so only those from this index on belong to the manager built below.
    const std::size_t recorded_before = module_graph_record::process_wide().entries().size();
    std::vector<std::string> record;
    // The manager lives and dies inside the lambda, so its shutdown lines are captured too. Its
    // creation record has to be carried out in a variable declared outside.
    const auto records = ozu_test::everything_logged_while([&] {
        my_ozu_workflow_manager manager;
        record = manager.creation_record();
    });
    EXPECT_THAT(record, ElementsAre("script_core"));
    // The workflow is missing from the creation record above, yet its message was logged once: the
    // graph was built, but not in the manager's lasting container.
    EXPECT_EQ(manager_log_count(records, "cantilever_stage_correlation_workflow()"), 1u);
    // The COM core shuts down before the manager does, which shows that the temporary graph is
    // already gone while the manager is still alive.
    EXPECT_THAT(manager_lines(records),
                ElementsAre("user_property_store()  this: ", "~com_core() shutting down",
                            "~my_ozu_workflow_manager shutdown", "~user_property_store()  this: "));

    const auto entries = module_graph_record::process_wide().entries();
    // Must stop the test on failure, since the next check indexes the first new entry.
    ASSERT_GT(entries.size(), recorded_before);
    // The graph record starts at the workflow that was asked for, whereas the creation order ends
    // with it.
    EXPECT_EQ(entries[recorded_before].type_name, "class kelvora::my_ozu::application::my_ozu_workflow");
    // A set, so a type entered more than once counts once. The 30 names of main_workflow_graph
    // plus the configuration give 31 types.
    std::set<std::string> types;
    for (std::size_t i = recorded_before; i < entries.size(); ++i) types.insert(entries[i].type_name);
    EXPECT_EQ(types.size(), main_workflow_graph.size() + 1);  // and the core configuration
    EXPECT_EQ(types.count("class kelvora::kvostd::core::core_config"), 1u);
}

// What each accessor creates after the ones before it, and that a second
// call returns the same module.
TEST(my_ozu_workflow_manager, accessors_create_missing_modules_once_and_share_them) {
    // Each step pairs an accessor's name with the modules its first call should add; an empty list
    // means that everything it needs already exists.
    struct sequence {
        std::string what;
        std::vector<std::pair<std::string, std::vector<std::string>>> steps;
    };
    const std::set<std::string> deflection_graph = {"com_core", "stage_core", "scan_head_core", "approach_core",
                                                    "deflection_sensitivity_workflow"};
    // The full list without the five modules that deflection_sensitivity has already made, in
    // unchanged relative order: 25 names, beginning with comp_dc_workflow.
    std::vector<std::string> main_after_deflection;
    for (const auto& name : main_workflow_graph)
        if (!deflection_graph.count(name)) main_after_deflection.push_back(name);
    // The same accessor adds different modules depending on what came before. After the top-level
    // workflow, camera_view adds two modules; on a new manager it adds five, because the COM, scan
    // head and camera cores are missing as well.
    const std::vector<sequence> sequences = {
        {"top-level workflow first",
         {{"main_workflow", main_workflow_graph},
          {"camera_view", {"illumination_core", "camera_view_workflow"}},
          {"automated_spec", {}}}},
        {"deflection sensitivity first",
         {{"deflection_sensitivity",
           {"com_core", "stage_core", "scan_head_core", "approach_core", "deflection_sensitivity_workflow"}},
          {"main_workflow", main_after_deflection}}},
        {"camera view first",
         {{"camera_view", {"com_core", "scan_head_core", "illumination_core", "camera_core", "camera_view_workflow"}},
          {"lens_correction", {"stage_core", "lens_correction_workflow"}}}},
    };

    for (const auto& s : sequences) {
        SCOPED_TRACE(s.what);
        // Each sequence gets its own manager, whose record starts with the script core that
        // construction leaves behind.
        std::vector<std::string> created = {"script_core"};
        my_ozu_workflow_manager manager;
        for (const auto& [accessor, expected] : s.steps) {
            SCOPED_TRACE(accessor);
            const auto& ask = manager_accessor_named(accessor).ask;
            const void* first = ask(manager);
            // The second call comes before the record is compared, so an extra module made by it
            // would also fail the check below.
            EXPECT_EQ(ask(manager), first);
            // The expectation grows with each step and is compared whole, so earlier entries must
            // keep their place.
            created.insert(created.end(), expected.begin(), expected.end());
            EXPECT_THAT(manager.creation_record(), ElementsAreArray(created));
        }
    }

    // One manager serves all the accessors here, so later ones mostly meet modules that earlier
    // ones made; only the identity of two successive calls is checked.
    my_ozu_workflow_manager manager;
    for (const auto& accessor : manager_accessors()) {
        SCOPED_TRACE(accessor.name);
        EXPECT_EQ(accessor.ask(manager), accessor.ask(manager));
    }
}

// The manager's own lines come first; then every module goes before the
// modules it was given, so the COM core goes last.
TEST(my_ozu_workflow_manager, destruction_releases_in_reverse_order_of_creation) {
    auto manager = std::make_unique<my_ozu_workflow_manager>();
    // Creation stays outside the capture. Building the manager also logs a COM core shutdown,
    // which would match the last marker and add an entry to the list.
    manager->main_workflow();
    const auto records = ozu_test::everything_logged_while([&] { manager.reset(); });

    // A selection of the modules, not all of them. The markers are searched as substrings because
    // a message may carry more text after them.
    const std::vector<std::string> markers = {
        "~my_ozu_workflow_manager shutdown", "~user_property_store()", "~automated_spectroscopy_setup_workflow()",
        "~automated_spec_workflow()",        "~coordinates_core() ",   "~laser_align_workflow()",
        "~com_core() shutting down"};
    std::vector<std::string> seen;
    for (const auto& r : records)
        for (const auto& marker : markers)
            if (r.message.find(marker) != std::string::npos) seen.push_back(marker);
    // Compares number as well as order: a marker that was logged twice, or not at all, fails here.
    EXPECT_THAT(seen, ElementsAreArray(markers));
    EXPECT_EQ(ozu_test::messages(records, "my_ozu_workflow_manager", log_level::debug),
              std::vector<std::string>{"~my_ozu_workflow_manager shutdown"});
}

}  // namespace
