// One whole calibration through the camera/stage calibration wizard, on the
// simulated instrument's default sample in the inverted-microscope set-up:
// the stage referenced, the lens correction passed by, the microscope
// camera's one lens correlated by hand (a cell clicked after each stage
// step), the tip clicked and the experiment picture taken. The picture is
// saved for a look by eye, so this test runs in the program that loads the
// image codecs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_stage_wizard_rig.h"
#include "kvostd/util/experiment_image.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/microscope_view.h"

namespace camera_stage_wizard_test {

using kelvora::kvostd::util::log_level;
using lens_state = wf::lens_stage_correlation_workflow_common::state;
using cantilever_state = wf::cantilever_stage_correlation_workflow_common::state;

using ozu_test::brightness_against_glass;
using ozu_test::cell_near_origin;
using ozu_test::microscope_view;

TEST(camera_stage_calibration_workflow, whole_pass_on_the_inverted_microscope_gives_a_picture_of_the_microscope_field) {
    // Program time at real time: the picture waits for frames within a bound
    // of program time, which a loaded machine must not make it miss.
    camera_stage_wizard_rig w(1.0, camera_stage_wizard_rig::set_up::inverted_microscope, sim::default_sample());
    auto& world = w.rig.world;
    const microscope_view view;
    const auto tip_now = [&] {
        const auto p = world.tip_sample_point();
        return image_point{p.x, p.y};
    };
    const auto stage_now = [&] {
        const auto p = world.stage_position();
        return image_point{p.x, p.y};
    };
    const image_point tip_offset = tip_now() - stage_now();
    // Where the stage must stand for the tip to be over sample point `p`.
    const auto stage_for_tip_over = [&](const image_point& p) { return p - tip_offset; };
    const auto drive_stage_to = [&](const image_point& p) {
        w.rig.stage.goto_position({p.x, p.y, w.rig.stage.position_z()}, false);
    };

    w.camera = w.rig.microscope_camera("UMV 10x");
    ASSERT_EQ(w.camera.lenses().size(), 1u);
    const core::system_key lens = w.camera.current_lens().uid();
    ASSERT_FALSE(lens.is_nil());
    ASSERT_EQ(w.camera.last_frame().cols, static_cast<int>(microscope_view::kept_columns));
    ASSERT_EQ(w.camera.last_frame().rows, static_cast<int>(microscope_view::rows));
    // A cantilever position of an earlier calibration, which the new lens
    // correlation makes void.
    w.rig.coordinates.position_for(core::cantilever_element_key, w.stage_key, {1e-3, 1e-3});
    const auto cantilever_stored = [&] {
        return w.rig.coordinates.has_position_for(core::cantilever_element_key, w.stage_key);
    };

    // What the wizard has told so far, and the page it shows at the end.
    page_recorder pages(w.wizard);
    page_entries told;
    const auto wizard_reaches = [&](std::initializer_list<const char*> entries, int status) {
        told.insert(told.end(), entries.begin(), entries.end());
        if (pages.has(told.size()) && pages.entries() == told && eventually([&] { return w.status() == status; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "told " << ::testing::PrintToString(pages.entries()) << ", status " << w.status();
    };

    // Stage referencing, then on past the lens correction.
    w.wizard.goto_referencing();
    w.stage_referencing.start();
    ASSERT_TRUE(wizard_reaches({"1", "2", "1"}, 1));
    ASSERT_TRUE(w.wizard.stage_referenced());
    w.wizard.next();
    w.wizard.next();
    ASSERT_TRUE(wizard_reaches({"3", "5"}, 5));

    // The operator brings a cell into the lower left of the picture, so that
    // it stays in sight over a step up and a step to the right.
    const auto cell = cell_near_origin(world);
    const image_point cell_centre{cell.centre_x, cell.centre_y};
    const image_point first_pixel{500.0, 950.0};
    drive_stage_to(stage_for_tip_over(view.tip_showing(cell_centre, first_pixel)));
    {
        const image_point tip = tip_now();
        const image_point seen = view.pixel_of(cell_centre, tip);
        ASSERT_NEAR(seen.x, first_pixel.x, 1.0);
        ASSERT_NEAR(seen.y, first_pixel.y, 1.0);
    }

    // The manual correlation: at each stop the cell's centre is clicked
    // where the camera shows it, and confirmed.
    std::atomic<int> positions{0};
    std::atomic<int> correlations_done{0};
    tolvo::sigslot_scoped_connections lens_watch;
    lens_watch.add(w.lens_correlation.signals_pi().on_next_position.connect([&](std::uint64_t) { ++positions; }));
    lens_watch.add(w.lens_correlation.signals_pi().on_done.connect([&] { ++correlations_done; }));
    w.lens_correlation.camera(w.camera);
    w.lens_correlation.start_maual();
    std::vector<image_point> clicks;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("position " + std::to_string(i));
        ASSERT_TRUE(eventually([&] {
            return positions.load() == i + 1 && w.lens_correlation.state() == lens_state::waiting_for_position;
        }));
        const image_point click = view.pixel_of(cell_centre, tip_now());
        // The camera shows the cell there once a frame of this stop has come.
        EXPECT_TRUE(eventually([&] { return brightness_against_glass(w.camera.last_frame(), click) > 1.25; }))
            << click.x << ", " << click.y;
        clicks.push_back(click);
        w.lens_correlation.properties().selected_image_position = click;
        w.lens_correlation.confirm_image_position();
    }
    ASSERT_TRUE(eventually([&] { return correlations_done.load() == 1 && w.lens_correlation.idle(); }));
    ASSERT_TRUE(wizard_reaches({"6", "5"}, 5));
    // Up by one step of 100 µm (480 pixels), then right by one.
    const double step = 100e-6 * view.pixels_per_metre();
    EXPECT_NEAR(clicks[1].x - clicks[0].x, 0.0, 1.0);
    EXPECT_NEAR(clicks[1].y - clicks[0].y, -step, 1.0);
    EXPECT_NEAR(clicks[2].x - clicks[1].x, step, 1.0);
    EXPECT_NEAR(clicks[2].y - clicks[1].y, 0.0, 1.0);
    ASSERT_TRUE(w.rig.coordinates.has_transformation(lens, w.stage_key));
    EXPECT_TRUE(eventually([&] { return !cantilever_stored(); }));

    // The cantilever position: the camera sees the tip at the picture's
    // centre (the dark cantilever ends there), where the operator clicks it.
    w.wizard.next();
    ASSERT_TRUE(wizard_reaches({"7"}, 7));
    {
        const cv::Mat frame = w.camera.last_frame();
        EXPECT_LT(brightness_against_glass(frame, view.centre() - image_point{20.0, 0.0}), 0.5);
        EXPECT_GT(brightness_against_glass(frame, view.centre() + image_point{20.0, 0.0}), 0.5);
    }
    w.cantilever_correlation.start(w.camera, w.cantilever_correlation.reference_marker_value() == 0);
    ASSERT_EQ(w.cantilever_correlation.state(), cantilever_state::select_absolute_marker);
    ASSERT_TRUE(wizard_reaches({"8"}, 8));
    // While a step runs the wizard is not calibrated, and says so first.
    const auto asked = ozu_test::records_logged_while("camera_stage_calibration_workflow_impl", log_level::debug,
                                                      [&] { EXPECT_FALSE(w.wizard.calibrated()); });
    EXPECT_EQ(ozu_test::messages(asked), std::vector<std::string>{"calibrated() false, not idle"});
    ozu_test::log_watch log;
    w.cantilever_correlation.set_reference_marker_position(view.centre(), lens);
    // The click has a picture taken at once; without a cantilever position
    // yet it cannot be placed.
    ASSERT_TRUE(log.wait_for("cantilever_stage_correlation_workflow_impl", log_level::error,
                             "take_experiment_picture() cannot transform coordiantes"));
    EXPECT_FALSE(w.wizard.experiment_picture());
    // The confirmed tip ends the wizard: the step is idle again, and the
    // stored position takes it to the start page with done.
    w.cantilever_correlation.cantilever_marker_selected();
    ASSERT_TRUE(wizard_reaches({"7", "0", "done"}, 0));
    ASSERT_TRUE(w.wizard.stage_cantilever_correlated());
    // The stored position is where the stage puts the tip over the cell
    // (within 1 µm, 5 pixels).
    const image_point cantilever = w.cantilever_correlation.cantilever_position(w.stage_key);
    const image_point tip_over = stage_for_tip_over(cell_centre);
    EXPECT_NEAR(cantilever.x, tip_over.x, 1e-6);
    EXPECT_NEAR(cantilever.y, tip_over.y, 1e-6);

    // The experiment picture, through the wizard, from where the stage stands.
    const image_point tip_at_picture = tip_now();
    w.wizard.take_experiment_picture(w.camera);
    ASSERT_TRUE(wizard_reaches({"picture"}, 0));
    const auto picture = w.wizard.experiment_picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->system_key(), lens);
    EXPECT_EQ(picture->frame().cols, static_cast<int>(microscope_view::kept_columns));
    EXPECT_EQ(picture->frame().rows, static_cast<int>(microscope_view::rows));
    const double metres_per_pixel = 1.0 / view.pixels_per_metre();
    EXPECT_NEAR(picture->meter_per_pixel().x, metres_per_pixel, 0.02 * metres_per_pixel);
    EXPECT_NEAR(picture->meter_per_pixel().y, metres_per_pixel, 0.02 * metres_per_pixel);
    // Its corners are where the stage puts the tip over what the picture
    // shows there.
    const image_point far_corner{microscope_view::kept_columns, microscope_view::rows};
    for (const auto& [corner, pixel] :
         {std::pair{picture->origin(), image_point{0.0, 0.0}}, std::pair{picture->end(), far_corner}}) {
        const image_point expected = stage_for_tip_over(view.sample_at(pixel, tip_at_picture));
        EXPECT_NEAR(corner.x, expected.x, 1e-6) << pixel.x;
        EXPECT_NEAR(corner.y, expected.y, 1e-6) << pixel.y;
    }

    // Back at the cantilever position the wizard is completed by next().
    w.wizard.goto_cantilever_stage_correlation();
    w.wizard.next();
    ASSERT_TRUE(wizard_reaches({"7", "0", "done"}, 0));
    EXPECT_TRUE(w.wizard.calibrated());
    EXPECT_EQ(pages.entries(), told);
    EXPECT_TRUE(pages.mismatches().empty()) << ::testing::PrintToString(pages.mismatches());

    const std::filesystem::path folder(OZU_TEST_PICTURES_DIR);
    std::filesystem::create_directories(folder);
    cv::Mat bgr;
    cv::cvtColor(picture->frame(), bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(cv::imwrite((folder / "camera_stage_calibration_experiment_picture.png").string(), bgr,
                            {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

}  // namespace camera_stage_wizard_test
