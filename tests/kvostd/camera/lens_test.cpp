/*
 * Checks how a camera lens chooses its active correction, switches it on or off and applies it to
 * a frame. One test counts camera matrix builds, a table of cases runs an action on a new lens and
 * compares its flag, active record and list, and the last tests compare pixels and try the
 * factories. Selecting or updating a correction can switch the lens off, so steps that go on to
 * undistort enable it again first.
 */
#include "kvostd/camera/lens/base.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/util/random_uuid.h"
#include "support/case_name.h"

namespace {

namespace cam = kelvora::kvostd::camera;
namespace util = kelvora::kvostd::util;
using cam::lens_correction;

// Each call draws a new random uid, so records with equal names and numbers still count as
// different ones. Focal lengths and centers are fractions of the frame size; k1 is not zero, so a
// corrected frame differs from its input.
lens_correction correction(std::string name, double projection_error) {
    lens_correction c;
    c.uid = util::random_uuid<cam::lens_correction_tag_key>();
    c.name = std::move(name);
    c.focal_length_x = 0.5;
    c.focal_length_y = 0.6;
    c.optical_center_x = 0.5;
    c.optical_center_y = 0.45;
    c.distort_factor_k1 = -0.3;
    c.projection_error = projection_error;
    return c;
}

// The first record given becomes active and enables the lens, calibrated or not; an empty list
// leaves it disabled.
cam::camera_lens lens_with(std::vector<lens_correction> corrections) {
    return cam::lens::create(cam::camera_lens_config{util::random_uuid<kelvora::kvostd::core::system_tag_key>(),
                                                     cam::camera_device_category::overview, "lens",
                                                     std::move(corrections)});
}

// White lines on black: distortion bends them.
cv::Mat grid(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    for (int x = 0; x < width; x += 40) cv::line(frame, {x, 0}, {x, height - 1}, cv::Scalar::all(255));
    for (int y = 0; y < height; y += 40) cv::line(frame, {0, y}, {width - 1, y}, cv::Scalar::all(255));
    return frame;
}

// Size and type are compared first because cv::norm throws on frames that do not match.
bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(lens, builds_the_camera_matrix_per_frame_size_and_active_correction) {
    auto c = correction("a", 0.4);
    // Twelve different values, written in OpenCV's coefficient order (k1, k2, p1, p2, k3 to k6, s1
    // to s4), so two swapped entries would show in the vector read below.
    const double factors[12] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11, 0.12};
    double* fields[12] = {&c.distort_factor_k1, &c.distort_factor_k2, &c.distort_factor_p1, &c.distort_factor_p2,
                          &c.distort_factor_k3, &c.distort_factor_k4, &c.distort_factor_k5, &c.distort_factor_k6,
                          &c.distort_factor_s1, &c.distort_factor_s2, &c.distort_factor_s3, &c.distort_factor_s4};
    for (int i = 0; i < 12; ++i) *fields[i] = factors[i];
    auto b = correction("b", 0.2);
    b.focal_length_x = 1.0;
    auto lens = lens_with({c, b});
    const auto& object = *lens.get();

    cv::Mat frame = grid(1000, 800);
    lens.undistort(frame);
    // The fractions scale with the frame: 0.5 * 1000 = 500 for both x values, 0.6 * 800 = 480 and
    // 0.45 * 800 = 360 for y.
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 500, 0, 500, 0, 480, 360, 0, 0, 1);
    EXPECT_EQ(cv::norm(object.camera_matrix(), expected, cv::NORM_INF), 0);
    const cv::Mat distortion = object.distortion_vector();
    ASSERT_EQ(distortion.size(), cv::Size(1, 12));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(distortion.at<double>(i), factors[i]) << i;

    // Same size and same correction, so the first matrix is reused; the 640 x 480 frame needs a
    // second one.
    frame = grid(1000, 800);
    lens.undistort(frame);
    EXPECT_EQ(object.camera_matrix_builds(), 1u);
    frame = grid(640, 480);
    lens.undistort(frame);
    EXPECT_EQ(object.camera_matrix_builds(), 2u);

    // Selecting a calibrated record disables the lens, hence the call that follows. The frame size
    // is unchanged, so the third build comes from the new correction alone: 1.0 * 640 = 640.
    lens.select_correction(b.uid);
    lens.correction_enabled(true);
    lens.undistort(frame);
    EXPECT_EQ(object.camera_matrix_builds(), 3u);
    EXPECT_EQ(object.camera_matrix().at<double>(0, 0), 640.0);

    // The copy keeps the uid of the active record, so the update replaces it and disables the
    // lens. The new focal length then gives 0.25 * 640 = 160.
    auto b2 = b;
    b2.focal_length_x = 0.25;
    lens.update_correction(b2);  // reaches the active record
    lens.correction_enabled(true);
    lens.undistort(frame);
    EXPECT_EQ(object.camera_matrix_builds(), 4u);
    EXPECT_EQ(object.camera_matrix().at<double>(0, 0), 160.0);
}

struct flag_case {
    std::string what;
    std::vector<std::string> initial;  // corrections by name: "A", "B" calibrated, "R" raw
    // Gets the records the lens was built from, so their uids match. Empty when a row checks
    // construction alone.
    std::function<void(cam::camera_lens&, const std::vector<lens_correction>&)> act;
    bool enabled;
    std::string active;  // name of the active correction, "" for a default record
    std::vector<std::string> listed;
};

lens_correction named(const std::string& name) {
    return correction(name, name == "R" ? 0.0 : 0.5);
}

// The flag depends on the path taken as well as on the record: "R" is enabled when a lens is built
// with it, yet a request to enable it switches the lens off.
const std::vector<flag_case> flag_cases = {
    {"no corrections", {}, {}, false, "", {}},
    {"a first record without calibration enables at construction", {"R"}, {}, true, "R", {"R"}},
    {"enabling an uncalibrated record disables",
     {"R"},
     [](auto& lens, auto&) { lens.correction_enabled(true); },
     false,
     "R",
     {"R"}},
    {"selecting an unknown uid changes nothing",
     {"A", "B"},
     [](auto& lens, auto&) { lens.select_correction(correction("X", 0.5)); },
     true,
     "A",
     {"A", "B"}},
    {"selecting a calibrated record disables",
     {"A", "B"},
     [](auto& lens, auto& c) { lens.select_correction(c[1].uid); },
     false,
     "B",
     {"A", "B"}},
    {"a selected calibrated record is enabled on request",
     {"A", "B"},
     [](auto& lens, auto& c) {
         // The order counts: selecting a calibrated record clears the flag, so enabling first
         // would leave it false.
         lens.select_correction(c[1]);
         lens.correction_enabled(true);
     },
     true,
     "B",
     {"A", "B"}},
    {"selecting an uncalibrated record makes the first active",
     {"A", "R"},
     [](auto& lens, auto& c) { lens.select_correction(c[1]); },
     true,
     "A",
     {"A", "R"}},
    {"updating a record that is not active only replaces it",
     {"A", "B"},
     [](auto& lens, auto& c) {
         auto changed = c[1];
         changed.name = "B2";
         lens.update_correction(changed);
     },
     true,
     "A",
     {"A", "B2"}},
    {"updating an unknown uid appends",
     {"A"},
     [](auto& lens, auto&) { lens.update_correction(named("C")); },
     true,
     "A",
     {"A", "C"}},
    {"updating the active record makes the argument active and disables",
     {"A"},
     [](auto& lens, auto& c) {
         auto changed = c[0];
         changed.name = "A2";
         lens.update_correction(changed);
     },
     false,
     "A2",
     {"A2"}},
    {"removing the active record keeps the active copy",
     {"A", "B"},
     [](auto& lens, auto& c) { lens.remove_correction(c[0]); },
     true,
     "A",
     {"B"}},
};

class lens_flag : public ::testing::TestWithParam<flag_case> {};

TEST_P(lens_flag, follows_the_enabling_rules) {
    const auto& c = GetParam();
    std::vector<lens_correction> corrections;
    for (const auto& name : c.initial) corrections.push_back(named(name));
    auto lens = lens_with(corrections);
    if (c.act) c.act(lens, corrections);
    EXPECT_EQ(lens.correction_enabled(), c.enabled);
    EXPECT_EQ(lens.current_correction().name, c.active);
    std::vector<std::string> listed;
    for (const auto& r : lens.corrections()) listed.push_back(r.name);
    EXPECT_EQ(listed, c.listed);
}

INSTANTIATE_TEST_SUITE_P(Cases, lens_flag, ::testing::ValuesIn(flag_cases), ozu_test::case_name_from_what);

TEST(lens, undistorts_only_what_it_can_correct) {
    const cv::Mat input = grid(320, 240);
    // Works on a clone because a copied cv::Mat shares its pixels, and the input is needed
    // unchanged for later comparisons.
    const auto undistorted = [&](cam::camera_lens lens) {
        cv::Mat frame = input.clone();
        lens.undistort(frame);
        return frame;
    };

    const cv::Mat corrected = undistorted(lens_with({named("A")}));
    EXPECT_EQ(corrected.size(), input.size());
    EXPECT_EQ(corrected.type(), input.type());
    EXPECT_FALSE(identical(corrected, input));

    // The list is empty after the removal, but the active copy still corrects. Its uid differs
    // from the lens above, its numbers do not, so the pixels must match.
    auto removed = lens_with({named("A")});
    removed.remove_correction(removed.corrections().front());
    EXPECT_TRUE(identical(undistorted(removed), corrected));

    EXPECT_TRUE(identical(undistorted(lens_with({})), input));
    EXPECT_TRUE(identical(undistorted(cam::camera_lens{}), input));
    // Enabled by construction, but with zero focal lengths nothing could be corrected.
    lens_correction zero;
    zero.distort_factor_k1 = 0.2;
    auto uncalibrated = lens_with({zero});
    // Makes sure that the unchanged frame below is due to the zero focal lengths and not to a
    // disabled lens.
    ASSERT_TRUE(uncalibrated.correction_enabled());
    EXPECT_TRUE(identical(undistorted(uncalibrated), input));

    cv::Mat empty;
    auto enabled = lens_with({named("A")});
    enabled.undistort(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(lens, factories_and_the_empty_handle) {
    const auto made = cam::lens::create("12 mm", cam::camera_device_category::umv);
    // The high half of byte 6 is the UUID version, here 4 for a random one; the default lens below
    // has the nil uid.
    EXPECT_EQ(made.uid().bytes()[6] & 0xF0, 0x40);
    EXPECT_EQ(made.name(), "12 mm");
    EXPECT_EQ(made.description().camera_category, cam::camera_device_category::umv);
    EXPECT_TRUE(made.corrections().empty());
    EXPECT_FALSE(made.correction_enabled());

    const auto standard = cam::lens::create_default(cam::camera_device_category::overview);
    EXPECT_TRUE(standard.uid().is_nil());
    EXPECT_EQ(standard.name(), "default");
    EXPECT_FALSE(standard.correction_enabled());

    auto lens = lens_with({named("A")});
    const auto original = lens.corrections().front();
    const auto fresh = lens.new_correction(original);
    EXPECT_NE(fresh.uid, original.uid);
    EXPECT_EQ(fresh.name, original.name);
    EXPECT_EQ(lens.corrections(), std::vector{original});

    // A default-constructed handle answers with default values, ignores the request to enable, and
    // returns a given correction unchanged, uid included.
    cam::camera_lens empty;
    EXPECT_EQ(empty.name(), "default");
    EXPECT_TRUE(empty.uid().is_nil());
    EXPECT_EQ(empty.description(), cam::camera_lens_config{});
    EXPECT_TRUE(empty.corrections().empty());
    EXPECT_EQ(empty.current_correction(), lens_correction{});
    empty.correction_enabled(true);
    EXPECT_FALSE(empty.correction_enabled());
    EXPECT_EQ(empty.new_correction(original), original);
}

}  // namespace
