// Whole calibrations through the camera/stage calibration wizard on the
// simulated instrument's default sample holder. In the inverted-microscope
// set-up: the stage referenced, the lens correction passed by, the
// microscope camera's one lens correlated by hand (a cell clicked after each
// stage step), the tip clicked and the experiment picture taken. On the
// motor stage with the default overview optics: the stage referenced, the
// lens calibrated on the holder's slide, the lens correlated automatically
// on the holder's mark, and a gel pad clicked in the picture brought under
// the tip. Pictures are saved for a look by eye, so these tests run in the
// program that loads the image codecs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_stage_wizard_rig.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/util/experiment_image.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/microscope_view.h"
#include "support/program_pace.h"

namespace camera_stage_wizard_test {

using kelvora::kvostd::util::log_level;
using lens_state = wf::lens_stage_correlation_workflow_common::state;
using cantilever_state = wf::cantilever_stage_correlation_workflow_common::state;

using ozu_test::brightness_against_glass;
using ozu_test::cell_near_origin;
using ozu_test::microscope_view;

// A step of the wizard runs a whole procedure (the lens correction over the
// stage's travel at twice the wall clock's pace, the automatic correlation
// at half of it); that takes long on a loaded machine.
constexpr std::chrono::seconds step_limit{180};

// What the wizard has told so far: each step adds the pages it should show
// and the status the workflow must then reach.
struct wizard_story {
    explicit wizard_story(camera_stage_wizard_rig& rig) : w(rig), pages(rig.wizard) {}

    ::testing::AssertionResult reaches(std::initializer_list<const char*> entries, int status) {
        told.insert(told.end(), entries.begin(), entries.end());
        if (pages.has(told.size(), step_limit) && pages.entries() == told &&
            eventually([&] { return w.status() == status; }, step_limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "told " << ::testing::PrintToString(pages.entries()) << ", status " << w.status();
    }

    camera_stage_wizard_rig& w;
    page_recorder pages;
    page_entries told;
};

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

    wizard_story story{w};

    // Stage referencing, then on past the lens correction.
    w.wizard.goto_referencing();
    w.stage_referencing.start();
    ASSERT_TRUE(story.reaches({"1", "2", "1"}, 1));
    ASSERT_TRUE(w.wizard.stage_referenced());
    w.wizard.next();
    w.wizard.next();
    ASSERT_TRUE(story.reaches({"3", "5"}, 5));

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
    ASSERT_TRUE(story.reaches({"6", "5"}, 5));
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
    ASSERT_TRUE(story.reaches({"7"}, 7));
    {
        const cv::Mat frame = w.camera.last_frame();
        EXPECT_LT(brightness_against_glass(frame, view.centre() - image_point{20.0, 0.0}), 0.5);
        EXPECT_GT(brightness_against_glass(frame, view.centre() + image_point{20.0, 0.0}), 0.5);
    }
    w.cantilever_correlation.start(w.camera, w.cantilever_correlation.reference_marker_value() == 0);
    ASSERT_EQ(w.cantilever_correlation.state(), cantilever_state::select_absolute_marker);
    ASSERT_TRUE(story.reaches({"8"}, 8));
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
    ASSERT_TRUE(story.reaches({"7", "0", "done"}, 0));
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
    ASSERT_TRUE(story.reaches({"picture"}, 0));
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
    ASSERT_TRUE(story.reaches({"7", "0", "done"}, 0));
    EXPECT_TRUE(w.wizard.calibrated());
    EXPECT_EQ(story.pages.entries(), story.told);
    EXPECT_TRUE(story.pages.mismatches().empty()) << ::testing::PrintToString(story.pages.mismatches());

    const std::filesystem::path folder(OZU_TEST_PICTURES_DIR);
    std::filesystem::create_directories(folder);
    cv::Mat bgr;
    cv::cvtColor(picture->frame(), bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(cv::imwrite((folder / "camera_stage_calibration_experiment_picture.png").string(), bgr,
                            {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

// How the default overview draws the world before its lens bends it: the
// field spans the 2592 columns of its first format, centred on the tip; a
// sample point further +x shows further left, one further +y further down.
struct overview_view {
    static constexpr double columns = 2592.0;
    static constexpr double rows = 1944.0;

    double pixels_per_metre() const { return columns / field_width; }
    image_point centre() const { return {(columns - 1) / 2, (rows - 1) / 2}; }
    image_point pixel_of(const image_point& p, const image_point& tip) const {
        const double ppm = pixels_per_metre();
        return {centre().x + (tip.x - p.x) * ppm, centre().y + (p.y - tip.y) * ppm};
    }
    // Where the tip must be for pixel `pixel` to show sample point `p`.
    image_point tip_showing(const image_point& p, const image_point& pixel) const {
        const double ppm = pixels_per_metre();
        return {p.x + (pixel.x - centre().x) / ppm, p.y - (pixel.y - centre().y) / ppm};
    }

    double field_width = wc::default_optics(wc::camera_view::overview).field_width;
};

TEST(camera_stage_calibration_workflow, whole_pass_on_the_motor_stage_calibrates_the_default_overview_on_the_holder) {
    // Four times real time; the lens correction and the correlation run
    // slower below.
    constexpr double pace = 4.0;
    camera_stage_wizard_rig w(pace, camera_stage_wizard_rig::set_up::motor_stage, sim::default_sample());
    auto& world = w.rig.world;
    const overview_view view;
    const auto& specimen = world.specimen();
    // The holder's mark: the one disc large enough for the overview to see
    // (the microscope's finder mark is a speck there).
    std::vector<sim::disc_print> marks;
    std::copy_if(specimen.discs().begin(), specimen.discs().end(), std::back_inserter(marks),
                 [](const sim::disc_print& d) { return d.radius >= 1e-3; });
    ASSERT_EQ(marks.size(), 1u);
    const image_point mark{marks[0].centre_x, marks[0].centre_y};
    const auto tip_now = [&] {
        const auto p = world.tip_sample_point();
        return image_point{p.x, p.y};
    };

    // The program's overview device, its lenses not correcting yet.
    w.camera = w.rig.overview_camera(wc::default_optics(wc::camera_view::overview));
    ASSERT_EQ(w.camera.last_frame().cols, static_cast<int>(overview_view::columns));
    const core::system_key lens = w.camera.current_lens().uid();
    ASSERT_FALSE(lens.is_nil());

    wizard_story story{w};

    w.wizard.goto_referencing();
    w.stage_referencing.start();
    ASSERT_TRUE(story.reaches({"1", "2", "1"}, 1));
    w.wizard.next();
    ASSERT_TRUE(story.reaches({"3"}, 3));

    // The lens correction over the whole travel, on the slide's board.
    // The last preview with the corners drawn in colour, from the search's thread.
    std::mutex preview_mutex;
    cv::Mat drawn_preview;
    auto previews = w.lens_correction.signals_pi().on_preview.connect([&] {
        std::vector<cv::Mat> channels;
        cv::split(w.lens_correction.preview_image(), channels);
        if (channels.size() == 3 && cv::norm(channels[0], channels[2], cv::NORM_INF) > 50.0) {
            std::lock_guard lock(preview_mutex);
            drawn_preview = w.lens_correction.preview_image().clone();
        }
    });
    {
        const ozu_test::program_pace sweep(*w.rig.time, ozu_test::lens_sweep_factor);
        w.lens_correction.start(w.camera);
        ASSERT_TRUE(story.reaches({"4", "3"}, 3));
    }
    previews.disconnect();
    ASSERT_TRUE(w.lens_correction.calibrated());
    EXPECT_EQ(w.lens_correction.properties().captured_frames.load(), 25u);
    const auto result = w.lens_correction.properties().result;
    std::printf("default overview: lens correction RMS error %.4f px\n", result.projection_error);
    EXPECT_GT(result.projection_error, 0.0);
    EXPECT_LE(result.projection_error, 2.0);
    // As the lens page does with an accepted result.
    {
        cam::camera_lens current = w.camera.current_lens();
        auto correction = current.new_correction(result);
        correction.name = "calibrated";
        current.update_correction(correction);
        current.select_correction(correction);
        current.correction_enabled(true);
    }

    // The automatic correlation follows the holder's mark.
    w.wizard.next();
    ASSERT_TRUE(story.reaches({"5"}, 5));
    std::atomic<int> correlations_done{0};
    auto done_watch = w.lens_correlation.signals_pi().on_done.connect([&] { ++correlations_done; });
    w.lens_correlation.camera(w.camera);
    {
        // Its tracking waits for frames within 5 s of program time, and each
        // frame of the full-size overview costs real time.
        const ozu_test::frame_wait_pace tracking(*w.rig.time);
        w.lens_correlation.start_automatic();
        ASSERT_TRUE(story.reaches({"6", "5"}, 5));
        // Done is told after the state.
        ASSERT_TRUE(eventually([&] { return correlations_done.load() == 1; }));
    }
    ASSERT_TRUE(w.rig.coordinates.has_transformation(lens, w.stage_key));
    ASSERT_TRUE(w.rig.coordinates.has_transformation(w.stage_key, lens));
    ASSERT_TRUE(w.wizard.lens_stage_correlated());

    // The map sends a pixel of the corrected picture to the stage position
    // that shows the mark there, across the part of the picture the board's
    // corners went through (nearly 15 mm either side of the centre, 19 mm
    // above it and 9 mm below), within 1 % of the field (26 pixels), half of
    // what a click needs. Views of a board that the stage only shifts fix the
    // lens's bending through the board's shape alone, so about half of it
    // stays (some 5 of 9 pixels where the mark is followed at the left); with
    // the tracker's whole-pixel boxes and the three-point map's reach beyond
    // its points the map misses by up to about 13 pixels here.
    const double ppm = view.pixels_per_metre();
    const double bound = 0.01 * overview_view::columns;
    for (const image_point offset : {image_point{0, 0}, image_point{650, 350}, image_point{-650, 350},
                                     image_point{650, -700}, image_point{-650, -700}}) {
        const image_point pixel = view.centre() + offset;
        const image_point expected = view.tip_showing(mark, pixel);
        const auto on_stage = w.rig.coordinates.transform(lens, w.stage_key, pixel);
        EXPECT_LE(std::hypot(on_stage.x - expected.x, on_stage.y - expected.y) * ppm, bound)
            << "pixel " << pixel.x << ", " << pixel.y;
    }

    // A click on the stiffest gel pad in the live picture brings it under the tip.
    const sim::sample_region* pad = nullptr;
    for (const auto& r : specimen.regions())
        if (r.half_width >= 1e-3 && (!pad || r.stuff.youngs_modulus > pad->stuff.youngs_modulus)) pad = &r;
    ASSERT_NE(pad, nullptr);
    const image_point pad_centre{pad->centre_x, pad->centre_y};
    ASSERT_TRUE(eventually([&] { return !world.stage_moving(); }));
    const image_point click = view.pixel_of(pad_centre, tip_now());
    // The camera shows the pad there once a frame of this stop has come.
    EXPECT_TRUE(eventually([&] { return brightness_against_glass(w.camera.last_frame(), click) > 1.25; }))
        << click.x << ", " << click.y;
    w.lens_correlation.move_to_center(click);
    ASSERT_TRUE(eventually([&] {
        return !world.stage_moving() && std::hypot(tip_now().x - pad_centre.x, tip_now().y - pad_centre.y) < 1e-3;
    }));
    const double miss = std::hypot(tip_now().x - pad_centre.x, tip_now().y - pad_centre.y);
    std::printf("default overview: the pad's centre comes %.1f um from the tip\n", miss * 1e6);
    EXPECT_LE(miss * ppm, bound);
    EXPECT_EQ(story.pages.entries(), story.told);
    EXPECT_TRUE(story.pages.mismatches().empty()) << ::testing::PrintToString(story.pages.mismatches());

    std::lock_guard lock(preview_mutex);
    ASSERT_FALSE(drawn_preview.empty());
    const std::filesystem::path folder(OZU_TEST_PICTURES_DIR);
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(cv::imwrite((folder / "camera_stage_calibration_overview_board.png").string(), drawn_preview,
                            {cv::IMWRITE_PNG_COMPRESSION, 1}));
}

}  // namespace camera_stage_wizard_test
