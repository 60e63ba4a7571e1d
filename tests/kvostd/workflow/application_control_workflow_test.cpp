// The application-control workflow on the simulated controller, through the
// real COM core and accessors. Files live in temporary folders; the process
// kill is a recorder.

#include "kvostd/workflow/application_control_workflow.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/util/utf8.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace util = kelvora::kvostd::util;
using kelvora::kvostd::workflow::application_control_workflow;

// Stands in for the process kill of a reconnect.
struct app_control_kill_recorder {
    // The returned function captures this recorder by pointer, so the recorder has to outlive
    // whoever keeps the function. The rig meets this by declaring the recorder ahead of the core.
    core::com_core::kill_function function() {
        return [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        };
    }
    std::vector<std::string> snapshot() {
        // Returns a copy made under the lock, so a test can compare the names while another thread
        // may still be adding one.
        std::lock_guard<std::mutex> lock(mutex);
        return names;
    }

    std::mutex mutex;
    std::vector<std::string> names;
};

// A simulated controller, a COM core on it and the workflow over the core.
struct app_control_rig {
    // With false the core is built but connect() is not called, which gives the tests a workflow
    // over a core that was never connected.
    explicit app_control_rig(bool connected = true) {
        if (connected) com.connect();
    }

    std::filesystem::path write(const std::filesystem::path& name, const std::string& content) {
        const auto file = folder / name;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is handed out. Binary mode keeps the bytes as given on Windows,
        // where text mode would change line ends.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    ozu_test::sim_controller controller;
    app_control_kill_recorder kills;
    // Members are built in declaration order and destroyed in reverse: the core needs the recorder
    // for its kill function, and the workflow keeps to the core. Moving the core above the
    // recorder would call function() on an object not yet built.
    core::com_core com{kills.function()};
    application_control_workflow workflow{com};
    ozu_test::temp_dir folder;
};

// The messages of the "Exception - " lines logged under "kvostd" at error level.
std::vector<std::string> app_control_throw_sites(const std::vector<ozu_test::log_record>& records) {
    std::vector<std::string> sites;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // a line that merely contains the words further on is not counted.
    for (const auto& m : ozu_test::messages(records, "kvostd", util::log_level::error))
        if (m.rfind("Exception - ", 0) == 0) sites.push_back(m);
    return sites;
}

// The loads, each with the controller's member and the text of its refusal.
struct app_control_load_case {
    const char* member;
    // Takes the workflow as an argument instead of capturing one, so the same table serves the rig
    // of whichever test runs it.
    std::function<void(application_control_workflow&, const std::filesystem::path&)> load;
    // Only the part before the path; the tests append the file's path in UTF-8 to get the whole
    // message.
    const char* refusal;
};

// The table is built on the first call and shared from then on. It is handed out as const, so a
// test that wants another case has to extend a copy.
const std::vector<app_control_load_case>& app_control_file_loads() {
    static const std::vector<app_control_load_case> cases{
        {"LoadParameter", [](auto& w, const auto& p) { w.load_parameter(p); }, "Could not load parameter file "},
        // The calibration's refusal carries the parameter file's text.
        {"LoadCalibration", [](auto& w, const auto& p) { w.load_calibration(p); }, "Could not load parameter file "},
        {"LoadChartArrangement", [](auto& w, const auto& p) { w.load_chart_arrangement(p); },
         "Could not load chart arrangement file "},
    };
    return cases;
}

TEST(application_control_workflow, never_connected_every_load_throws_and_queries_answer_empty) {
    app_control_rig rig(false);
    EXPECT_STREQ(rig.workflow.module_name(), "application_control_workflow");
    // The file really exists, so a missing file cannot be the reason for the refusals below.
    const auto file = rig.write("existing.par", "parameters");

    // auto drops the reference and the const, which makes this a copy: the stage case added here
    // does not show up in the other test that walks the table.
    auto cases = app_control_file_loads();
    cases.push_back({"SetupInstance", [](auto& w, const auto& p) { w.load_stage_configuration(p); },
                     "Could not setup instance for stage "});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { c.load(rig.workflow, file); }),
                  c.refusal + util::path_to_utf8(file));
    }
    EXPECT_FALSE(rig.workflow.has_stage_instance());
    EXPECT_EQ(rig.workflow.current_parameter_file(), std::filesystem::path());
    EXPECT_EQ(rig.workflow.current_chart_arrangement_file(), std::filesystem::path());
    // This answers true although the core is not connected, so the two queries are not
    // interchangeable.
    EXPECT_TRUE(rig.workflow.controller_available());
    EXPECT_FALSE(rig.com.is_connected());
    // No call reached the simulated server: the refusals above come about without asking the
    // controller.
    EXPECT_TRUE(rig.controller.server->calls().entries().empty());
}

TEST(application_control_workflow, loads_that_the_controller_accepts_return_and_the_current_files_follow) {
    app_control_rig rig;
    const auto parameters = rig.write("my_ozu_default_ovo.par", "parameters");
    const auto chart = rig.write("my_ozu_default.chart", "chart");
    const auto calibration = rig.write("head.cal", "calibration");

    rig.workflow.load_parameter(parameters);
    rig.workflow.load_chart_arrangement(chart);
    rig.workflow.load_calibration(calibration);
    // A calibration is no parameter file: the current one stays.
    EXPECT_EQ(rig.workflow.current_parameter_file(), parameters);
    EXPECT_EQ(rig.workflow.current_chart_arrangement_file(), chart);
    EXPECT_TRUE(rig.workflow.controller_available());
}

TEST(application_control_workflow, a_refused_load_throws_its_text_with_the_path_in_utf8_after_the_throw_line) {
    app_control_rig rig;
    // An existing, readable file: only the controller's answer refuses it.
    const auto file = rig.write(util::utf8_to_path("Pr\xc3\xbc"
                                                   "fung_\xc2\xb5.par"),
                                "parameters");
    const std::string utf8_path = util::path_to_utf8(file);
    // Guards the comparisons below: if the conversion lost the non-ASCII letters, expected and
    // thrown text could both be wrong in the same way and still agree.
    ASSERT_NE(utf8_path.find("Pr\xc3\xbc"
                             "fung_\xc2\xb5.par"),
              std::string::npos);

    for (const auto& c : app_control_file_loads()) {
        SCOPED_TRACE(c.member);
        // Scripted anew for each case under that case's own member, so one load's refusal is not
        // what makes the next one fail.
        rig.controller.server->faults().script_answers("Application", c.member, {false});
        std::string thrown;
        const auto records = ozu_test::everything_logged_while(
            [&] { thrown = ozu_test::thrown_text<std::runtime_error>([&] { c.load(rig.workflow, file); }); });
        EXPECT_EQ(thrown, c.refusal + utf8_path);
        // One refusal leaves exactly one throw line; a second would mean the error was logged
        // again on its way out.
        EXPECT_EQ(app_control_throw_sites(records).size(), 1u);
        // The load is the last thing asked of this object, so nothing more is called on it after
        // the refusal.
        EXPECT_EQ(rig.controller.members_called_on("Application").back(), c.member);
    }
}

TEST(application_control_workflow, the_file_location_and_auto_capture_reach_the_controller) {
    app_control_rig rig;
    // Only a path, with a space, a non-ASCII letter and two levels; the test does not create the
    // folder.
    const auto data_folder = rig.folder / util::utf8_to_path("Experiment \xc3\xa4/measurement 1");
    rig.workflow.set_file_location(data_folder);
    EXPECT_EQ(rig.com.application().gallery_history_directory_path(), data_folder);
    EXPECT_EQ(rig.controller.server->setting("Application", "GalleryHistoryDirectoryPath").toString().toStdString(),
              util::path_to_utf8(data_folder));

    // Whatever the setting was at first, this order covers both changes, false to true and true to
    // false, so an accessor stuck on one value fails.
    for (const bool value : {false, true, false}) {
        rig.workflow.auto_capture(value);
        EXPECT_EQ(rig.com.spectroscopy().auto_capture(), value);
    }
}

TEST(application_control_workflow, a_stage_file_sets_up_the_instance_and_only_a_missing_instance_throws) {
    struct stage_case {
        const char* what;
        const char* file_name;
        const char* content;  // nullptr: no file
        // Left empty, nothing is scripted and the simulated controller gives its own answer.
        QVariantList has_instance_answers;
        const char* instance_after;  // nullptr: the load throws
    };
    const std::vector<stage_case> cases{
        {"named root", "named.stagex", R"(<?xml version="1.0"?><Stage Name="A"><Axis/></Stage>)", {}, "A"},
        // The controller takes a file without a name under its own.
        {"root without a name", "unnamed.stagex", R"(<Stage><Axis/></Stage>)", {}, "simulated stage"},
        {"controller reports no instance", "refused.stagex", R"(<Stage Name="A"/>)", {false, false}, nullptr},
        {"no file at all", "missing.stagex", nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_control_rig rig;
        // Without content the path is only put together, so the load gets a file that does not
        // exist.
        const auto file = c.content ? rig.write(c.file_name, c.content) : rig.folder / c.file_name;
        if (!c.has_instance_answers.empty())
            rig.controller.server->faults().script_answers("Stage", "HasInstance", c.has_instance_answers);

        std::string thrown;
        const auto records = ozu_test::everything_logged_while([&] {
            thrown = ozu_test::thrown_text<std::runtime_error>([&] { rig.workflow.load_stage_configuration(file); });
        });
        // Taken before the queries below, so their own calls to the stage are not in the list.
        const auto stage_members = rig.controller.members_called_on("Stage");
        // Holds for the missing file too: the workflow passes the path on to the controller, and
        // the failure shows only afterwards.
        EXPECT_EQ(std::count(stage_members.begin(), stage_members.end(), "SetupInstance"), 1);
        if (c.instance_after) {
            // The text thrown_text gives when the call returns normally.
            EXPECT_EQ(thrown, "(nothing thrown)");
            EXPECT_TRUE(app_control_throw_sites(records).empty());
            EXPECT_TRUE(rig.workflow.has_stage_instance());
            EXPECT_EQ(rig.controller.server->setting("Stage", "InstanceName").toString().toStdString(),
                      c.instance_after);
        } else {
            EXPECT_EQ(thrown, "Could not setup instance for stage " + util::path_to_utf8(file));
            EXPECT_EQ(app_control_throw_sites(records).size(), 1u);
        }
    }
}

TEST(application_control_workflow, reconnect_ends_the_controller_and_connects_again_and_video_reaches_the_controller) {
    app_control_rig rig;
    rig.workflow.reconnect_controller();
    // Exactly one kill is expected, and it is only recorded: no process ends.
    EXPECT_EQ(rig.kills.snapshot(), std::vector<std::string>{"V2700.exe"});
    EXPECT_TRUE(rig.com.is_connected());

    // Drops what connecting and reconnecting called, so the list below holds just the two video
    // calls, in order.
    rig.controller.server->calls().clear();
    rig.workflow.shutdown_video();
    rig.workflow.start_video();
    EXPECT_EQ(rig.controller.members_called_on("Video"), (std::vector<QString>{"Shutdown", "Start"}));
}

}  // namespace
