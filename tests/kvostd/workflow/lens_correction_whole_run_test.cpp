// A whole lens calibration on the simulated overview camera, whose test
// optics bend straight lines (k1 0.15), and what its record does to a frame.
// A program of its own: the pictures it saves load the image codecs.

#include <gtest/gtest.h>

#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/lens/factories.h"
#include "kvostd/workflow/lens_correction_rig.h"
#include "support/logged_records.h"
#include "support/program_pace.h"

namespace {

using namespace std::chrono_literals;
namespace cam = kelvora::kvostd::camera;
using kelvora::kvostd::util::log_level;

// Of the board row nearest the picture's top or bottom edge: how far its
// corners stray from the straight line through its two ends, in pixels.
// Negative when the board is not found.
double edge_row_deviation(const cv::Mat& frame) {
    const cv::Size pattern(9, 6);
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(frame, pattern, corners, 11)) return -1.0;
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.01));
    int edge_row = 0;
    double nearest = 1e9;
    for (int r = 0; r < pattern.height; ++r) {
        const double y = corners[r * pattern.width].y;
        const double to_edge = std::min<double>(y, frame.rows - 1 - y);
        if (to_edge < nearest) nearest = to_edge, edge_row = r;
    }
    const cv::Point2f a = corners[edge_row * pattern.width];
    const cv::Point2f b = corners[edge_row * pattern.width + pattern.width - 1];
    double deviation = 0.0;
    for (int i = 0; i < pattern.width; ++i) {
        const cv::Point2f p = corners[edge_row * pattern.width + i];
        deviation = std::max<double>(deviation, std::abs((b.x - a.x) * (a.y - p.y) - (a.x - p.x) * (b.y - a.y)) /
                                                    std::hypot(b.x - a.x, b.y - a.y));
    }
    return deviation;
}

void save_picture(const cv::Mat& picture, const std::string& name) {
    const std::filesystem::path folder(OZU_TEST_PICTURES_DIR);
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(cv::imwrite((folder / (name + ".png")).string(), picture)) << name;
}

}  // namespace

TEST(lens_correction_whole_run, the_record_of_a_whole_run_straightens_the_board_near_the_edge) {
    ozu_test::lens_correction_rig rig(ozu_test::lens_sweep_factor);
    auto& workflow = *rig.workflow;
    rig.world.stage_reference_search();
    // A controller whose zero point lies at the low end of the travel: the
    // sweep's targets then lie beyond it, so the stage runs along the ends
    // of its travel, where the board comes nearest the picture's edges, as
    // at the corner checked below.
    rig.server->faults().script_answers("Stage", "GetCurrentAxisZeroPosition", QVariantList{0.0, 0.0});
    ozu_test::lens_signal_recorder signals(workflow);
    // The last preview with the corners drawn in colour on the grey frame;
    // the slot runs with the preview locked.
    cv::Mat drawn_preview;
    auto previews = workflow.preview_.connect([&] {
        std::vector<cv::Mat> channels;
        cv::split(workflow.preview_image(), channels);
        if (channels.size() == 3 && cv::norm(channels[0], channels[2], cv::NORM_INF) > 50.0)
            drawn_preview = workflow.preview_image().clone();
    });

    const auto debug = ozu_test::records_logged_while("lens_correction_workflow_impl", log_level::debug, [&] {
        workflow.start(rig.camera);
        ASSERT_TRUE(ozu_test::eventually([&] { return signals.texts().size() >= 4; }, 600s));
    });
    ASSERT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 2", "outcome 1", "state 0"}));
    ASSERT_TRUE(workflow.calibrated());
    EXPECT_EQ(workflow.properties().captured_frames.load(), 25u);
    previews.disconnect();
    ASSERT_FALSE(drawn_preview.empty());
    save_picture(drawn_preview, "lens_correction_preview");

    const cam::lens_correction result = workflow.properties().result;
    EXPECT_GT(result.projection_error, 0.0);
    EXPECT_LE(result.projection_error, 2.0);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].message.rfind("Re-projection error reported by calibrateCamera: ", 0), 0u) << debug[0].message;
    const double numbers[] = {result.focal_length_x,    result.focal_length_y,    result.optical_center_x,
                              result.optical_center_y,  result.distort_factor_k1, result.distort_factor_k2,
                              result.distort_factor_p1, result.distort_factor_p2, result.distort_factor_k3,
                              result.distort_factor_k4, result.distort_factor_k5, result.distort_factor_k6,
                              result.distort_factor_s1, result.distort_factor_s2, result.distort_factor_s3,
                              result.distort_factor_s4, result.projection_error};
    for (double n : numbers) EXPECT_TRUE(std::isfinite(n)) << n;
    EXPECT_TRUE(result.uid.is_nil());
    EXPECT_TRUE(result.name.empty());
    EXPECT_TRUE(result.creation_date.empty());

    // The board near the picture's top right corner, in the camera's first
    // format again: the record is relative to the picture's size.
    rig.stage.speed_percent().set_value(100u, true);
    rig.stage.goto_position({0.0125, 0.0125, -1.0}, false);
    ASSERT_TRUE(ozu_test::eventually([&] {
        const auto at = rig.world.stage_position();
        return !rig.world.stage_moving() && std::abs(at.x - 0.0125) < 1e-9 && std::abs(at.y - 0.0125) < 1e-9;
    }));
    // Two frames after the stop: the first may have been drawn while the
    // stage still moved.
    for (int i = 0; i < 2; ++i) {
        const auto seen = rig.camera.last_frame();
        ASSERT_TRUE(ozu_test::eventually([&] {
            const cv::Mat f = rig.camera.last_frame();
            return f.data != seen.data && f.cols == 2592;
        }));
    }
    const cv::Mat frame = rig.camera.last_frame().clone();

    cam::lens_correction record = result;
    record.uid = cam::lens_correction_uid::from_string("{51111111-0000-4000-8000-000000000001}");
    auto lens =
        cam::lens::create(cam::camera_lens_config{cam::lens_uid::from_string("{61111111-0000-4000-8000-000000000001}"),
                                                  cam::camera_device_category::overview,
                                                  "calibrated",
                                                  {record}});
    ASSERT_TRUE(lens.correction_enabled());
    cv::Mat undistorted = frame.clone();
    lens.undistort(undistorted);
    save_picture(undistorted, "lens_correction_undistorted");

    const double before = edge_row_deviation(frame);
    const double after = edge_row_deviation(undistorted);
    std::printf("lens correction: RMS error %.4f px; edge row %.3f px before, %.3f px after\n", result.projection_error,
                before, after);
    ASSERT_GE(before, 0.0) << "board not found in the frame";
    ASSERT_GE(after, 0.0) << "board not found in the undistorted frame";
    EXPECT_GT(before, 1.0) << "the test optics bend the row visibly";
    EXPECT_LE(after, before / 2.0);
}
