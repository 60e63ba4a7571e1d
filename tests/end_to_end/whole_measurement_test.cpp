// The program as an operator meets it, run in this process on the simulated
// instrument: launcher, a new experiment started, the calibrations the
// per-user files and the instrument already hold, an experiment picture
// from the overview camera, two grids measured to their end, a second
// measurement aborted in its run, and the session's stop ending the
// program. And offline: kvd files imported for analysis. Pictures of the
// windows go to the test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/earlier_calibration.h"
#include "end_to_end/measurement_views.h"
#include "end_to_end/program_bench.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/kvd_fixture_writer.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_still_image_qt.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace core = kelvora::kvostd::core;
namespace sim = kelvora::simulator::instrument;
using app::my_ozu_session;
using kelvora::my_ozu::view::my_ozu_app_qt;
using ozu_end_to_end::program_bench;
using ozu_end_to_end::program_limit;
using ozu_end_to_end::program_outcome;
using ozu_end_to_end::with_instrument;
using ozu_test::process_events_until;
using top_state = app::my_ozu_workflow_common::state;
using meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using setup_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::state;

// The picture system of an earlier session's camera calibration: one
// picture pixel is 10 um on the stage, the cantilever sits at the stage
// origin and the picture's corner at (-1, -1) mm, so the grids below lie on
// the sample's glass within the stage's reach.
const core::system_key end_to_end_picture_system =
    core::system_key::from_string("3f6b9d27-81ce-4a05-b7e2-5c0d9a4e61f8");

// What an earlier session's camera calibration left in the per-user
// "application.xml".
void store_earlier_calibration(const fs::path& user_folder) {
    // The three entries depend on one another: the transformer ties picture pixels to the stage,
    // and the two positions place the cantilever and the picture in the stage system. Without the
    // picture's position the pixel scale alone would not say where on the sample a grid lies.
    ozu_end_to_end::store_coordinates(user_folder, [](core::coordinates_core& stored) {
        // The first four numbers form the matrix and the last two the shift: 1e-5 m per pixel on
        // both axes, no rotation, no offset. A step of 100 pixels is thus 1 mm on the stage.
        stored.add(end_to_end_picture_system, core::stage_setup_system_key,
                   std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                       std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
        stored.position_for(core::cantilever_element_key, core::stage_setup_system_key, {0.0, 0.0});
        stored.position_for(core::experiment_image_element_key, core::stage_setup_system_key, {-1e-3, -1e-3});
    });
}

// Waits until the run told `outcome` or its opposite and the workflow is
// idle again.
::testing::AssertionResult run_ended_with(const ozu_test::automated_spec_recorder& told,
                                          kelvora::kvostd::workflow::automated_spec_workflow& automated,
                                          const std::string& outcome) {
    // Waits for both conditions because the told ending and the idle state are separate events. A
    // caller that went on after the signal alone could meet a workflow still winding up its run.
    const bool ended = process_events_until(
        [&] { return told.count("done") + told.count("aborted") > 0 && automated.idle(); }, program_limit);
    // Both endings are counted, so a doubled or contradictory one fails as well. For "done", the
    // counts done 1 and aborted 0 pass, while done 1 with aborted 1, or done 2, fail and print all
    // that was recorded.
    if (!ended || told.count(outcome) != 1 || told.count("done") + told.count("aborted") != 1)
        return ::testing::AssertionFailure() << testing::PrintToString(told.seen());
    return ::testing::AssertionSuccess();
}

// Reads a setting back from the simulated controller itself, so the checks see what arrived there
// and not what the program believes it sent. A value that has no text form comes back as an empty
// string.
std::string controller_text(const char* object, const char* member) {
    return sim::default_server()->setting(QString::fromLatin1(object), QString::fromLatin1(member)).toString().toStdString();
}

// The main window's measurement page, once its main area shows it.
kelvora::my_ozu::view::widget_measurement_qt* shown_measurement_page(QWidget& window) {
    // The lambda writes the page it finds into this variable on each poll, as the page may be
    // created only while events are processed.
    kelvora::my_ozu::view::widget_measurement_qt* page = nullptr;
    process_events_until([&] {
        page = window.findChild<kelvora::my_ozu::view::widget_measurement_qt*>();
        return page != nullptr && page->isVisible();
    });
    // The wait's own result is dropped, so the condition is tested again here: after a timeout the
    // page may be missing or still hidden, and the caller then gets nullptr to assert on.
    return page != nullptr && page->isVisible() ? page : nullptr;
}

class WholeMeasurement : public ozu_end_to_end::whole_program_test {};

// The numbered steps build on one another in one session: the grids need the picture, the picture
// needs the calibrated workflow, and the aborted run needs the finished one behind it.
TEST_F(WholeMeasurement, ANewExperimentIsMeasuredToItsEndThenASecondMeasurementIsAborted) {
    program_bench bench(with_instrument::simulated);
    // Written before bench.run() so that the program finds the calibration when it starts.
    store_earlier_calibration(bench.user_folder);
    const fs::path experiment_folder = bench.root / "experiments" / "end_to_end";
    fs::create_directories(experiment_folder);

    // A failed ASSERT inside this lambda returns from the lambda alone, not from the test. The
    // flag reached_end, set just before the final stop(), therefore tells whether the steps were
    // walked to their end.
    const program_outcome outcome = bench.run([&](my_ozu_app_qt& application, program_outcome& result) {
        // 1. The launcher.
        auto* launcher = application.launcher();
        ASSERT_NE(launcher, nullptr);
        ASSERT_TRUE(process_events_until([&] { return launcher->isVisible(); }));
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(*launcher, "ozu_launcher"));

        // 2. A new experiment, started.
        my_ozu_session& session = *application.session();
        auto& inputs = session.setup_properties_;
        inputs.instantiation_type_.set_value(my_ozu_session::create_new, true);
        inputs.experiment_name_.set_value("End to end", true);
        inputs.save_path_.set_value(experiment_folder, true);
        inputs.hardware_setup_type_.set_value(app::session_properties::hardware_setup::motor_stage, true);
        // Checked before the launcher is used, so that a refused input shows its validation
        // message here instead of a start that fails later.
        ASSERT_TRUE(inputs.inputs_valid_.get_value()) << inputs.validation_message_.get_value();
        ASSERT_TRUE(bench.start_from_the_launcher(*launcher));
        EXPECT_TRUE(session.is_started());
        EXPECT_EQ(controller_text("Application", "CurrentParameterFilename"),
                  (bench.working_directory / "my_ozu_default_ovo.par").string());
        EXPECT_EQ(controller_text("Application", "CurrentChartArrangementFilename"),
                  (bench.working_directory / "my_ozu_default.chart").string());
        EXPECT_EQ(controller_text("Stage", "InstanceName"), "simulated stage");
        auto& window = *launcher->main_window();
        // The maximized state is one bit among several window flags, hence the mask. It has to be
        // read before showNormal() below clears it.
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_main_window"));
        // The offscreen screen is 800 x 600, and the measurement page at that
        // size takes most of a minute to draw its colour maps: a desktop's
        // size from here on.
        window.showNormal();
        window.resize(1280, 800);

        // 3. Calibrated, the picture taken, two grids placed, set up.
        auto& manager = *session.workflow_manager();
        auto& top = manager.main_workflow();
        auto& automated = manager.automated_spec();
        auto& setup = manager.automated_spectroscopy_setup();
        // The calibrations come before prepare_spectroscopy(), and the state is then polled
        // because the change may need further events to be processed.
        ozu_end_to_end::complete_the_calibrations(manager);
        top.prepare_spectroscopy();
        ASSERT_TRUE(process_events_until([&] { return top.state() == top_state::idle_spectroscopy; }))
            << static_cast<int>(top.state());

        cv::Mat frame;
        ASSERT_TRUE(process_events_until(
            [&] {
                // The camera may not have delivered a picture yet, in which case the frame is
                // empty. The last one polled stays in the outer variable for the resize below.
                frame = manager.camera_view().first_module_camera().last_frame();
                return !frame.empty();
            },
            program_limit))
            << "no frame of the overview camera";
        cv::Mat picture;
        // The pixel count has to fit the stored scale: 400 x 300 pixels at 10 um are the 4e-3 x
        // 3e-3 m given to the experiment image. Another size here would contradict the picture
        // system.
        cv::resize(frame, picture, cv::Size(400, 300), 0.0, 0.0, cv::INTER_AREA);
        automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
            picture, end_to_end_picture_system, {0.0, 0.0}, {4e-3, 3e-3}));
        // The area is given in picture pixels and covers the whole 400 x 300 picture, so both
        // grids below fall inside it.
        automated.measurement_image_area({0, 0, 400, 300});
        automated.properties().forward_datapoints_per_spectroscopy_.set_value(128u, true);
        automated.properties().backward_datapoints_per_spectroscopy_.set_value(128u, true);
        auto* image_area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
        ASSERT_NE(image_area, nullptr);
        auto& still = *image_area->still_image();
        // The widget takes over the picture while events are processed, so the grids wait until it
        // has one to lie on.
        ASSERT_TRUE(process_events_until([&] { return still.has_image(); }));
        // In picture pixels. From the corner at (-1, -1) mm, (240, 60) is 2.4 and 0.6 mm further,
        // at (1.4, -0.4) mm on the stage; the next grid, at (40, 60), comes to (-0.6, -0.4) mm.
        still.add_grid(240.0, 60.0);
        still.add_grid(40.0, 60.0);
        setup.goto_setup_spectroscopy();
        // The list of maps can be null before the set-up has built it, so it is tested before its
        // size is read.
        ASSERT_TRUE(process_events_until([&] { return automated.spec_maps() && automated.spec_maps()->size() == 2; }));
        EXPECT_EQ(setup.state(), setup_state::spectroscopy_setup);

        // 4. The measurement, to its end.
        auto told = std::make_unique<ozu_test::automated_spec_recorder>(automated);
        // The recorder above is connected before the start, so an early signal of the run is not
        // missed.
        automated.start();
        ASSERT_TRUE(run_ended_with(*told, automated, "done"));
        const auto grids = automated.spec_maps();
        ASSERT_EQ(grids->size(), 2u);
        const fs::path measurement_folder = experiment_folder / "default";
        for (std::size_t i = 0; i < grids->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(grids->at(i)->status, 2);
            EXPECT_FALSE(grids->at(i)->kvd_file.empty());
            EXPECT_TRUE(fs::is_regular_file(measurement_folder / grids->at(i)->kvd_file));
        }
        // The data files carry the grid's index, 0 and 1 for the two grids, while the last two
        // names belong to the measurement as a whole.
        for (const char* name :
             {"aggregation_data_0", "scalar_data_0", "aggregation_data_1", "scalar_data_1", "spec_maps", "measurement"})
            EXPECT_TRUE(fs::is_regular_file(measurement_folder / name)) << name;
        // Read back from disk, which shows that the name was saved and not just held in the
        // running session.
        EXPECT_EQ(app::session_properties::from_xml(experiment_folder).session_name_, "End to end");
        EXPECT_EQ(top.state(), top_state::idle_spectroscopy);
        // A finished measurement is locked against further editing; the aborted one in step 5
        // stays editable.
        EXPECT_EQ(setup.meta_state(), meta_state::read_only);
        automated.select_grid(0);
        session.post_load_selected_grid(0);
        auto* page = shown_measurement_page(window);
        ASSERT_NE(page, nullptr);
        const ozu_end_to_end::measurement_views shown(*page);
        EXPECT_TRUE(process_events_until([&] { return shown.all_shown(2, 2); }, program_limit))
            << shown.describe(2, 2);
        // The grids on the experiment picture rather than the live video.
        image_area->show_experiment_view();
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_measurement"));

        // 5. A second measurement, aborted in its run.
        session.create_measurement("second");
        // Creating the measurement and making it current are separate calls; the name is asserted
        // next, since a grid added to the wrong measurement would spoil the rest of the step.
        session.load_measurement("second");
        ASSERT_EQ(session.current_measurement_name(), "second");
        still.add_grid(240.0, 160.0);
        // The new measurement starts with no grids of its own, so the count is 1 and not 3.
        ASSERT_TRUE(process_events_until([&] { return automated.spec_maps() && automated.spec_maps()->size() == 1; }));
        // The only grid is reached first: the workflow takes a start once
        // that move has ended.
        ASSERT_TRUE(process_events_until([&] { return automated.can_start(); }, program_limit));
        // The recorder still holds the "done" of the first run. Left in, it would make the total
        // of endings 2 after the abort, and run_ended_with() would fail.
        told->clear();
        std::atomic<int> aborts{0};
        auto aborting = automated.signals_pi().on_state_changed.connect([&](auto state) {
            // Aborts from within the state signal, so the run is certain to have begun.
            // exchange(1) returns 0 just the first time, which keeps a repeated running state from
            // calling abort() again; the counter is atomic in case the signal comes from another
            // thread.
            if (state == kelvora::kvostd::workflow::automated_spec_workflow_common::state::running &&
                aborts.exchange(1) == 0)
                automated.abort();
        });
        automated.start();
        ASSERT_TRUE(run_ended_with(*told, automated, "aborted"));
        // The handler refers to local variables of this lambda, so it is detached before they go
        // out of scope.
        aborting.disconnect();
        EXPECT_EQ(aborts.load(), 1);
        EXPECT_EQ(top.state(), top_state::idle_spectroscopy);
        EXPECT_EQ(setup.meta_state(), meta_state::editable);
        // The recorder was built on the session's workflow and is given up while that workflow
        // still exists, ahead of the stop.
        told.reset();

        // 6. The session's stop ends the program.
        result.reached_end = true;
        session.stop();
    });

    ozu_end_to_end::expect_clean_end(outcome);
    EXPECT_NE(bench.log_text().find("Stopping"), std::string::npos);
}

// The offline path needs no calibration, camera or stage: the files are written first, named as
// import paths, and the start leads straight to the analysis state.
TEST_F(WholeMeasurement, KvdFilesImportedOfflineOpenForAnalysis) {
    program_bench bench(with_instrument::absent);
    const fs::path sources = bench.root / "sources";
    fs::create_directories(sources);
    std::vector<fs::path> files;
    for (const char* name : {"first.kvd", "second.kvd"}) {
        ozu_test::kvd_fixture fixture;
        // Both files get the same metadata and differ in name alone, so the import has to keep
        // them apart by file and not by content.
        fixture.meta = {ozu_test::kvd_meta_group("Cantilever", {ozu_test::kvd_meta_item("Prop0", "[0.2]*[N/m]")}),
                        ozu_test::kvd_meta_group("Inputs", {ozu_test::kvd_meta_item("In5", "Deflection,V,4e-08,m/V")}),
                        ozu_test::kvd_meta_group("Spectroscopy", {ozu_test::kvd_meta_item("SpecMode", "Map"),
                                                                  ozu_test::kvd_meta_item("Map0", "2e-5;-1e-5;3e-5;-4e-5;2;2;0;0")})};
        files.push_back(sources / name);
        ozu_test::write_kvd_fixture(files.back(), fixture);
    }
    const fs::path experiment_folder = bench.root / "imported";
    fs::create_directories(experiment_folder);

    const program_outcome outcome = bench.run([&](my_ozu_app_qt& application, program_outcome& result) {
        my_ozu_session& session = *application.session();
        auto& inputs = session.setup_properties_;
        inputs.instantiation_type_.set_value(my_ozu_session::import_measurements, true);
        inputs.experiment_name_.set_value("Imported", true);
        inputs.save_path_.set_value(experiment_folder, true);
        inputs.import_paths_.set_value(files, true);
        ASSERT_TRUE(inputs.inputs_valid_.get_value()) << inputs.validation_message_.get_value();
        auto* launcher = application.launcher();
        ASSERT_NE(launcher, nullptr);
        ASSERT_TRUE(bench.start_from_the_launcher(*launcher));
        auto& top = session.workflow_manager()->main_workflow();
        EXPECT_EQ(top.state(), top_state::offline_analysis);
        EXPECT_TRUE(session.failed_import_files().empty());
        EXPECT_TRUE(session.current_measurement_has_data());
        // One map for each imported file, two in all; files with equal metadata are not merged.
        EXPECT_EQ(session.workflow_manager()->automated_spec().spec_maps()->size(), 2u);
        auto& window = *launcher->main_window();
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
        // Legible beyond the offscreen screen's 800 x 600.
        window.showNormal();
        window.resize(1280, 800);
        EXPECT_NE(shown_measurement_page(window), nullptr);
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_offline_import"));
        result.reached_end = true;
        session.stop();
    });

    ozu_end_to_end::expect_clean_end(outcome);
    // Confirms from the log that the program really ran without the instrument, since the import
    // checks above could also pass with a simulated one present.
    EXPECT_NE(bench.log_text().find("Simulated instrument absent (OZU_INSTRUMENT=absent)"), std::string::npos);
}

}  // namespace
