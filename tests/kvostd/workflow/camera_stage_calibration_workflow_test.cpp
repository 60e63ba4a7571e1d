// The camera/stage calibration wizard over its four real step workflows on
// the simulated controller and overview camera: the page moves with their
// guards, and the steps followed while their workflows run.

#include "kvostd/workflow/camera_stage_calibration_workflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera_stage_wizard_rig.h"
#include "kvostd/util/log.h"
#include "support/eventually.h"
#include "support/logged_records.h"

namespace camera_stage_wizard_test {

using kelvora::kvostd::util::log_level;

using page_operation = std::function<void(camera_stage_wizard_rig&)>;

const std::map<std::string, page_operation>& page_operations() {
    static const std::map<std::string, page_operation> all = {
        {"next", [](camera_stage_wizard_rig& r) { r.wizard.next(); }},
        {"back", [](camera_stage_wizard_rig& r) { r.wizard.back(); }},
        {"abort", [](camera_stage_wizard_rig& r) { r.wizard.abort(); }},
        {"goto_start", [](camera_stage_wizard_rig& r) { r.wizard.goto_start(); }},
        {"goto_referencing", [](camera_stage_wizard_rig& r) { r.wizard.goto_referencing(); }},
        {"goto_lens_correction", [](camera_stage_wizard_rig& r) { r.wizard.goto_lens_correction(); }},
        {"goto_lens_stage_correlation", [](camera_stage_wizard_rig& r) { r.wizard.goto_lens_stage_correlation(); }},
        {"goto_cantilever_stage_correlation",
         [](camera_stage_wizard_rig& r) { r.wizard.goto_cantilever_stage_correlation(); }},
    };
    return all;
}

const std::map<int, std::string>& page_paths() {
    static const std::map<int, std::string> all = {
        {1, "goto_referencing"},
        {3, "goto_lens_correction"},
        {5, "goto_lens_stage_correlation"},
        {7, "goto_cantilever_stage_correlation"},
    };
    return all;
}

void walk_to_page(camera_stage_wizard_rig& rig, int value) {
    if (value != 0) page_operations().at(page_paths().at(value))(rig);
    ASSERT_EQ(rig.status(), value);
}

struct page_case {
    const char* name;
    int start;
    std::function<void(camera_stage_wizard_rig&)> setup;  // after reaching the start
    std::string operation;
    page_entries expected;
    int end;
    const char* rejected = nullptr;  // the guard that refuses
};

}  // namespace camera_stage_wizard_test

namespace camera_stage_wizard_test {

TEST(camera_stage_calibration_workflow, pages_move_by_the_operations_and_the_guards_ask_the_steps) {
    const auto nothing = [](camera_stage_wizard_rig&) {};
    // The wizard's page is current before its slots are told: the set-ups
    // wait until it is told, or the case's record could get it.
    const auto referencing_runs = [](camera_stage_wizard_rig& r) {
        page_recorder told(r.wizard);
        r.rig.world.set_stage_reference_duration(1000.0);
        r.stage_referencing.start();
        ASSERT_TRUE(eventually([&] { return told.entries() == page_entries{"2"}; }));
    };
    const auto referenced = [](camera_stage_wizard_rig& r) {
        page_recorder told(r.wizard);
        r.stage_referencing.start();
        ASSERT_TRUE(eventually([&] { return told.entries() == page_entries{"2", "1"}; }));
        ASSERT_TRUE(r.stage_referencing.calibrated());
    };
    const auto correlation_waits = [](camera_stage_wizard_rig& r) { r.manual_correlation_waits(); };
    const auto correlation_waits_then_next = [](camera_stage_wizard_rig& r) {
        r.manual_correlation_waits();
        r.wizard.next();
        ASSERT_EQ(r.status(), 5);
    };
    const auto camera_without_maps = [](camera_stage_wizard_rig& r) { r.use_camera(false); };
    const auto camera_with_maps = [](camera_stage_wizard_rig& r) { r.use_camera(true); };

    const std::vector<page_case> cases = {
        {"next on the start page", 0, nothing, "next", {}, 0},
        {"abort on the start page", 0, nothing, "abort", {}, 0},
        {"goto_lens_correction from the referencing", 1, nothing, "goto_lens_correction", {"0", "3"}, 3},
        {"goto_referencing while the referencing runs", 1, referencing_runs, "goto_referencing", {}, 2},
        {"next while the stage is not referenced", 1, nothing, "next", {}, 1, "stage_referenced_g"},
        {"next once a referencing run has referenced the stage", 1, referenced, "next", {"3"}, 3},
        {"back at the referencing", 1, nothing, "back", {}, 1},
        {"back at the lens correction while a lens/stage correlation runs",
         3,
         correlation_waits,
         "back",
         {},
         3,
         "lens_corrected_g"},
        {"back at the lens correction", 3, nothing, "back", {"1"}, 1},
        {"next at the lens correction, without a guard", 3, nothing, "next", {"5"}, 5},
        {"abort at the lens correction", 3, nothing, "abort", {"0"}, 0},
        {"next while the lens/stage correlation runs",
         3,
         correlation_waits_then_next,
         "next",
         {},
         5,
         "lens_stage_correlated_g"},
        {"next with a ready camera and no lens correlated",
         5,
         camera_without_maps,
         "next",
         {},
         5,
         "lens_stage_correlated_g"},
        {"next with the camera's lens correlated", 5, camera_with_maps, "next", {"7"}, 7},
        {"next without a ready camera", 5, nothing, "next", {"7"}, 7},
        {"goto_start at the lens/stage correlation", 5, nothing, "goto_start", {"0"}, 0},
        {"next at the cantilever position completes the wizard", 7, nothing, "next", {"0", "done"}, 0},
        {"back at the cantilever position", 7, nothing, "back", {"5"}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera_stage_wizard_rig rig;
        walk_to_page(rig, c.start);
        c.setup(rig);
        page_recorder recorder(rig.wizard);

        const auto records = ozu_test::everything_logged_while([&] { page_operations().at(c.operation)(rig); });

        EXPECT_EQ(recorder.entries(), c.expected);
        EXPECT_EQ(rig.status(), c.end);
        EXPECT_TRUE(recorder.mismatches().empty()) << ::testing::PrintToString(recorder.mismatches());
        bool rejected = false;
        for (const auto& line : ozu_test::messages(records, "StateMachine", log_level::debug))
            rejected |= line.find(" Result: [Reject]") != std::string::npos;
        EXPECT_EQ(rejected, c.rejected != nullptr);
        if (c.rejected) {
            bool named = false;
            for (const auto& line : ozu_test::messages(records, "StateMachine", log_level::debug))
                named |= line.find(std::string("Guard: \"") + c.rejected + "\"") != std::string::npos &&
                         line.find("[Reject]") != std::string::npos;
            EXPECT_TRUE(named) << c.rejected;
        }
        if (c.operation == "next" || c.operation == "back" || c.operation == "abort") {
            EXPECT_EQ(ozu_test::messages(records, "camera_stage_calibration_workflow_impl", log_level::debug),
                      std::vector<std::string>{c.operation + "()"});
        }
    }
}

struct following_step_case {
    const char* name;
    int start;
    std::function<void(camera_stage_wizard_rig&)> run;  // a step workflow runs and ends
    page_entries expected;
};

TEST(camera_stage_calibration_workflow, steps_show_as_running_while_their_workflows_run_and_only_there) {
    const auto referencing_run = [](camera_stage_wizard_rig& r) {
        r.rig.world.set_stage_reference_duration(0.45);
        r.stage_referencing.start();
        EXPECT_TRUE(eventually([&] { return r.stage_referencing.calibrated(); }));
    };
    const auto lens_correction_run = [](camera_stage_wizard_rig& r) {
        r.camera = r.rig.overview_camera(wide_overview_optics());
        r.lens_correction.start(r.camera);
        EXPECT_TRUE(eventually([&] { return !r.lens_correction.idle(); }));
        r.lens_correction.abort();
        EXPECT_TRUE(eventually([&] { return r.lens_correction.idle(); }));
    };
    const auto manual_correlation_run = [](camera_stage_wizard_rig& r) {
        r.manual_correlation_waits();
        r.lens_correlation.abort();
        EXPECT_TRUE(eventually([&] { return r.lens_correlation.idle(); }));
    };
    const auto relative_procedure = [](camera_stage_wizard_rig& r) {
        r.use_camera(true);
        using cstate = wf::cantilever_stage_correlation_workflow_common::state;
        auto& c = r.cantilever_correlation;
        c.start(r.camera, true);
        ASSERT_TRUE(eventually([&] { return c.state() == cstate::select_marker; }));
        c.set_reference_marker_position({1500, 800}, r.camera.current_lens().uid());
        ASSERT_TRUE(eventually([&] { return c.state() == cstate::select_marker; }));
        c.cantilever_marker_selected();
        ASSERT_TRUE(eventually([&] { return c.state() == cstate::move_to_marker; }));
        c.store_cantilever_position();
        EXPECT_TRUE(eventually([&] { return c.idle() && c.has_cantilever_position(); }));
    };
    const std::vector<following_step_case> cases = {
        {"a referencing run at its step", 1, referencing_run, {"2", "1"}},
        {"a referencing run on the start page", 0, referencing_run, {}},
        {"a lens correction at its step", 3, lens_correction_run, {"4", "3"}},
        {"a lens correction on the start page", 0, lens_correction_run, {}},
        {"a manual lens/stage correlation at its step", 5, manual_correlation_run, {"6", "5"}},
        {"a manual lens/stage correlation at the lens correction", 3, manual_correlation_run, {}},
        // The stored position ends the wizard: its abort is dropped while the
        // step runs, done is told, and the step is idle again at the end.
        {"a relative cantilever procedure at its step", 7, relative_procedure, {"8", "done", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera_stage_wizard_rig rig;
        walk_to_page(rig, c.start);
        page_recorder recorder(rig.wizard);
        c.run(rig);
        EXPECT_TRUE(recorder.has(c.expected.size()));
        // Late reports of a step that ended would show up by now.
        EXPECT_TRUE(eventually([&] { return rig.wizard.idle(); }));
        EXPECT_EQ(recorder.entries(), c.expected);
        EXPECT_EQ(rig.status(), c.start);
        EXPECT_TRUE(recorder.mismatches().empty()) << ::testing::PrintToString(recorder.mismatches());
    }
}

TEST(camera_stage_calibration_workflow, the_correlations_reports_keep_the_cantilever_position_and_the_picture_current) {
    struct report_case {
        const char* name;
        int start;
        page_entries expected;
    };
    for (const auto& c : {report_case{"a stored cantilever position at the cantilever step", 7, {"0", "done"}},
                          report_case{"a stored cantilever position on the start page", 0, {"done"}}}) {
        SCOPED_TRACE(c.name);
        camera_stage_wizard_rig rig;
        walk_to_page(rig, c.start);
        page_recorder recorder(rig.wizard);
        rig.cantilever_correlation.signals_pi().on_done.target().emit();
        EXPECT_EQ(recorder.entries(), c.expected);
        EXPECT_EQ(rig.status(), 0);
    }

    // A new lens/stage map removes the stored cantilever position at any
    // step; a new picture is passed on.
    camera_stage_wizard_rig rig;
    page_recorder recorder(rig.wizard);
    rig.rig.coordinates.position_for(core::cantilever_element_key, rig.stage_key, {1e-3, 2e-3});
    ASSERT_TRUE(rig.wizard.stage_cantilever_correlated());
    const auto lines = ozu_test::records_logged_while("camera_stage_calibration_workflow_impl", log_level::debug, [&] {
        rig.lens_correlation.signals_pi().on_done.target().emit();
    });
    EXPECT_EQ(
        ozu_test::messages(lines),
        std::vector<std::string>{"lens_correlation_.signals_pi().on_done() call to remove_cantilever_position()"});
    EXPECT_FALSE(rig.wizard.stage_cantilever_correlated());
    rig.cantilever_correlation.signals_pi().on_experiment_picture.target().emit();
    EXPECT_EQ(recorder.entries(), page_entries{"picture"});
    EXPECT_EQ(rig.status(), 0);
    EXPECT_TRUE(rig.wizard.lens_stage_correlated());
    EXPECT_EQ(&rig.wizard.stage_referencing(), &rig.stage_referencing);
    EXPECT_EQ(&rig.wizard.cantilever_stage_correlation(), &rig.cantilever_correlation);
    EXPECT_EQ(rig.wizard.experiment_picture(), rig.cantilever_correlation.experiment_picture());
}

}  // namespace camera_stage_wizard_test
