/*
 * Renders pictures of a simulated instrument and measures them with OpenCV: where blobs lie, how
 * sharp an image is, whether a chessboard is found, whether two frames are equal. The world holds
 * stage, sample, focus and head; a camera_scene joins it with the illumination; a
 * world_camera_source draws one view of that scene. A test changes the world, the scene or a
 * device, renders again and compares the result with a pixel distance worked out from the field
 * width. Time comes from a manual clock, so nothing moves until a test advances it. The later
 * tests reach the sources through attached devices, discovery and the capture interface.
 */
#include "simulator/cameras/world_cameras.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/device/video_input.h"
#include "kvostd/camera/object_tracker.h"
#include "platform/camera_grabber/guid.h"
#include "platform/camera_grabber/identifiers.h"
#include "platform/camera_grabber/vcd_properties.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras/default_cameras.h"
#include "simulator/focus/focus_module.h"
#include "simulator/instrument/manual_clock.h"

namespace cg = kelvora::platform::camera_grabber;
namespace sim = kelvora::simulator::instrument;
namespace wc = kelvora::simulator::cameras;
namespace d2 = kelvora::platform::d2xx;

namespace {

// A dark sample with one bright disc of 0.3 mm at (x, y).
sim::sample one_disc(double x, double y) {
    sim::sample s(sim::material{63e9, 0.2, 0.2e-9, 0.2});
    sim::sample_region disc;
    disc.centre_x = x;
    disc.centre_y = y;
    // Sample lengths are in metres: 150e-6 to either side of the centre makes 0.3 mm across.
    disc.half_width = disc.half_height = 150e-6;
    disc.stuff.brightness = 0.9;
    s.add_region(disc);
    return s;
}

class WorldCameraTest : public ::testing::Test {
protected:
    explicit WorldCameraTest(sim::sample specimen = sim::default_sample())
        : world_(7, std::move(specimen), clock_.function()),
          scene_(std::make_shared<wc::camera_scene>(world_, [this] { return illumination_; })) {}

    // The table belongs to the process, not to the fixture. A camera left over from another test
    // would make the next attach under the same path throw.
    void SetUp() override { kelvora::simulator::cameras::device_table::instance().detach_all(); }
    void TearDown() override { kelvora::simulator::cameras::device_table::instance().detach_all(); }

    // A frame as the device keeps it: rendered, then mirrored by the flip mode.
    static cv::Mat upright_frame(wc::world_camera_source& source, int flip_mode, cv::Size size,
                                 std::uint64_t number = 0) {
        cv::Mat frame(size, CV_8UC3);
        source.render({number, {}}, frame);
        // The modes are not OpenCV's flip codes: mode 1 swaps rows (code 0), mode 2 swaps columns
        // (code 1), mode 3 does both (code -1). Another mode leaves the frame as rendered. The
        // source draws for the mirrored state, so the position checks hold only after this step.
        if (flip_mode == 1) cv::flip(frame, frame, 0);
        if (flip_mode == 2) cv::flip(frame, frame, 1);
        if (flip_mode == 3) cv::flip(frame, frame, -1);
        return frame;
    }

    static cv::Mat upright_grey(wc::world_camera_source& source, int flip_mode, cv::Size size,
                                std::uint64_t number = 0) {
        cv::Mat grey;
        cv::cvtColor(upright_frame(source, flip_mode, size, number), grey, cv::COLOR_BGR2GRAY);
        return grey;
    }

    void move_stage_to(double x, double y) {
        // Axis 0 is x and axis 1 is y, in metres. Targets are absolute, so a second call with the
        // same values leaves the stage where it is. The two axes are gathered first and handed
        // over together by the commit.
        world_.stage_append(0, x, false);
        world_.stage_append(1, y, false);
        world_.stage_commit();
        // No real time passes. The clock jumps 5 s, and the check below fails if a distance needs
        // longer than that.
        clock_.advance(5.0);
        ASSERT_TRUE(world_.stage_last_position_reached());
    }

    // The order of these members matters: world_ takes its time from clock_, and scene_ refers to
    // world_. The light is read through a function at the time it is asked for, so a test changes
    // it by assigning illumination_.
    ozu_test::manual_clock clock_;
    sim::world world_;
    double illumination_ = 50.0;
    std::shared_ptr<wc::camera_scene> scene_;
};

class OneDiscTest : public WorldCameraTest {
protected:
    OneDiscTest() : WorldCameraTest(one_disc(0.5e-3, -0.3e-3)) {}
};

// Variance of the second derivative: edges give strong values of both signs, and blur flattens
// them. The 64-bit depth keeps the negative ones, which an 8-bit result would cut to 0. The figure
// depends on the scene and the size, so compare it only between frames of the same view.
double sharpness(const cv::Mat& grey) {
    cv::Mat laplacian;
    cv::Laplacian(grey, laplacian, CV_64F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return deviation[0] * deviation[0];
}

// Centres of the bright blobs above `threshold`.
std::vector<cv::Point2d> blobs(const cv::Mat& grey, int threshold) {
    cv::Mat bright;
    cv::threshold(grey, bright, threshold, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(bright, labels, stats, centroids);
    std::vector<cv::Point2d> found;
    // Label 0 is the background and is counted in n, so the blobs start at 1. A picture with
    // nothing above the threshold gives an empty list.
    for (int i = 1; i < n; ++i) found.emplace_back(centroids.at<double>(i, 0), centroids.at<double>(i, 1));
    return found;
}

TEST_F(WorldCameraTest, DefaultCamerasKeepTheirIdentitiesAndTheHeadPairSharesTheFocusModuleSerial) {
    const auto cameras = wc::install_default_world_cameras(world_);
    const auto expected = kelvora::simulator::cameras::default_camera_descriptions();
    ASSERT_EQ(cameras.size(), expected.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        EXPECT_EQ(cameras[i].device->description().device_path, expected[i].device_path);
        EXPECT_EQ(cameras[i].device->description().friendly_name, expected[i].friendly_name);
        // Device and returned handle must share one source object, or a test that renders through
        // the handle would not see what the device delivers.
        EXPECT_EQ(&cameras[i].device->source(), cameras[i].source.get());
    }
    for (std::size_t head : {2u, 3u}) {
        const auto& name = cameras[head].device->description().friendly_name;
        // Copies the wide characters one by one into a narrow string, which holds because this
        // part of the name is plain ASCII.
        EXPECT_EQ(std::string(name.begin(), name.begin() + 14),
                  std::string(kelvora::simulator::cameras::head_module_serial));
    }
    EXPECT_THROW(wc::install_default_world_cameras(world_), std::invalid_argument);
}

TEST_F(OneDiscTest, OverviewDiscFollowsTheStageToTheRightAndIsTheOnlyBrightBlob) {
    const auto optics = wc::default_optics(wc::camera_view::overview);
    // Flip and field width are the default ones, but the lens distortion is zero, so that one
    // factor turns millimetres into pixels over the whole picture.
    wc::world_camera_source source(scene_, wc::camera_view::overview, {optics.flip_mode, optics.field_width, 0, 0, 0});
    const cv::Size size(1296, 972);
    // The field width is in metres, hence the 1e3. A field of 6 mm, for example, would give 1296 /
    // 6 = 216 pixels per mm.
    const double pixels_per_mm = size.width / (optics.field_width * 1e3);
    std::vector<cv::Point2d> seen;
    for (double x : {0.0, 1e-3}) {
        move_stage_to(x, 0.0);
        const auto found = blobs(upright_grey(source, optics.flip_mode, size), 100);
        // Fatal, since found[0] is read next. A second blob would also leave open which one was
        // followed.
        ASSERT_EQ(found.size(), 1u) << "stage x " << x;
        seen.push_back(found[0]);
    }
    // The stage went 1 mm to the right between the two frames, so the shift expected is one
    // millimetre's worth of pixels.
    EXPECT_NEAR(seen[1].x - seen[0].x, pixels_per_mm, 2.0);
    EXPECT_NEAR(seen[1].y, seen[0].y, 2.0);
}

TEST_F(WorldCameraTest, UmvCantileverStaysFixedWhileTheSampleMovesUnderIt) {
    const auto optics = wc::default_optics(wc::camera_view::umv);
    wc::world_camera_source source(scene_, wc::camera_view::umv, optics);
    const cv::Size size(640, 480);
    // Beside the bare origin: cells pass under the cantilever.
    move_stage_to(0.4e-3, 0.4e-3);
    const cv::Mat before = upright_grey(source, optics.flip_mode, size);
    move_stage_to(0.55e-3, 0.35e-3);
    const cv::Mat after = upright_grey(source, optics.flip_mode, size);
    // The cantilever reaches in from the left along the middle row. The strip covers columns 20 to
    // 299 and rows 225 to 254 and stops short of the centre column, 320.
    const cv::Rect beam(20, 240 - 15, 280, 30);
    cv::Mat beam_change, all_change;
    cv::absdiff(before(beam), after(beam), beam_change);
    cv::absdiff(before, after, all_change);
    double beam_max = 0;
    cv::minMaxLoc(beam_change, nullptr, &beam_max);
    EXPECT_LE(beam_max, 12.0);  // noise only
    // The strip must be dark as well as still; a bright area that does not change would not be the
    // cantilever.
    EXPECT_LT(cv::mean(before(beam))[0], 30.0);
    // Without this a picture that stands still altogether would pass the check of the strip.
    EXPECT_GT(cv::countNonZero(all_change > 20), 1000) << "the sample did not move";
}

// What a newcomer on the inverted microscope needs of the default sample
// without moving the stage: at the start position and at the manual
// lens/stage correlation's two further stops (0.1 mm up, then 0.1 mm to the
// right), at the default light, one bright feature in the picture the
// program keeps (the centred 1600 of 1920 columns), clear of its edges and
// of the cantilever's shadow (rows 540 to 660 left of the centre), moving
// with the stage; and after the last stop a soft region of known stiffness
// in view, while the tip stays over the glass throughout.
TEST_F(WorldCameraTest, UmvShowsOneBrightFeatureAtTheStartAndAtTheManualCorrelationsStops) {
    const auto optics = wc::default_optics(wc::camera_view::umv);
    wc::world_camera_source source(scene_, wc::camera_view::umv, optics);
    const cv::Size size(1920, 1200);
    // A margin of 160 columns falls away on each side: 160 + 1600 + 160 = 1920.
    const cv::Rect kept(160, 0, 1600, 1200);
    const double pixels_per_metre = size.width / optics.field_width;
    struct stop {
        double x, y;
    };
    std::vector<cv::Point2d> seen;
    for (const stop& at : {stop{0.0, 0.0}, stop{0.0, 100e-6}, stop{100e-6, 100e-6}}) {
        SCOPED_TRACE("stage " + std::to_string(at.x * 1e6) + ", " + std::to_string(at.y * 1e6) + " um");
        move_stage_to(at.x, at.y);
        EXPECT_GT(world_.material_under_tip().youngs_modulus, 1e9) << "the tip is not over the glass";
        cv::Mat grey;
        // The crop comes first, so boxes and centres below count from the kept picture's left
        // edge. The blur keeps noise from splitting the feature or leaving specks that would count
        // as features of their own.
        cv::GaussianBlur(upright_grey(source, optics.flip_mode, size)(kept), grey, cv::Size(), 3.0);
        cv::Mat bright;
        cv::threshold(grey, bright, 100, 255, cv::THRESH_BINARY);
        cv::Mat labels, stats, centroids;
        // Two labels are the background and the one feature.
        ASSERT_EQ(cv::connectedComponentsWithStats(bright, labels, stats, centroids), 2) << "one bright feature";
        const cv::Rect box(stats.at<int>(1, cv::CC_STAT_LEFT), stats.at<int>(1, cv::CC_STAT_TOP),
                           stats.at<int>(1, cv::CC_STAT_WIDTH), stats.at<int>(1, cv::CC_STAT_HEIGHT));
        EXPECT_GE(std::min(box.width, box.height), 60) << "large enough to click";
        // The overlap with the picture shrunk by 40 pixels on each side equals the box only if the
        // box lies wholly inside it.
        EXPECT_EQ(box & cv::Rect(40, 40, kept.width - 80, kept.height - 80), box) << "near the picture's edge";
        // Column 800 of the kept picture is column 960 of the frame, its centre.
        EXPECT_TRUE((box & cv::Rect(0, 540, 800, 120)).empty()) << "under the cantilever's shadow";
        seen.emplace_back(centroids.at<double>(1, 0), centroids.at<double>(1, 1));
    }
    // Up, then to the right, by the step's 100 um.
    EXPECT_NEAR(seen[1].y - seen[0].y, -100e-6 * pixels_per_metre, 2.0);
    EXPECT_NEAR(seen[1].x, seen[0].x, 2.0);
    EXPECT_NEAR(seen[2].x - seen[1].x, 100e-6 * pixels_per_metre, 2.0);
    EXPECT_NEAR(seen[2].y, seen[1].y, 2.0);

    // From the last stop: a soft, dimmer region wider than the feature,
    // wholly in the kept picture.
    const auto& regions = world_.specimen().regions();
    const auto tip = world_.tip_sample_point();
    const auto in_view = std::find_if(regions.begin(), regions.end(), [&](const sim::sample_region& r) {
        // Turns a region's offset from the tip into a place in the kept picture. A region with a
        // smaller x than the tip appears right of the centre, one with a smaller y above it.
        // Taking off kept.x changes frame columns into kept ones.
        const double column = (size.width - 1) / 2.0 + (tip.x - r.centre_x) * pixels_per_metre - kept.x;
        const double row = (size.height - 1) / 2.0 + (r.centre_y - tip.y) * pixels_per_metre;
        const double a = r.half_width * pixels_per_metre, b = r.half_height * pixels_per_metre;
        // The whole extent has to fit, not just the centre: a is half the width and b half the
        // height, in pixels.
        return column - a > 0.0 && column + a < kept.width && row - b > 0.0 && row + b < kept.height;
    });
    // Fatal, because in_view is dereferenced next and would be the end iterator.
    ASSERT_NE(in_view, regions.end()) << "no region in view";
    EXPECT_LT(in_view->stuff.youngs_modulus, 10e6);
}

TEST_F(WorldCameraTest, SideSharpnessPeaksAtTheSharpFocusAndFallsAwayFromIt) {
    const auto side = wc::default_optics(wc::camera_view::side);
    const auto top = wc::default_optics(wc::camera_view::top);
    wc::world_camera_source side_camera(scene_, wc::camera_view::side, side);
    wc::world_camera_source top_camera(scene_, wc::camera_view::top, top);
    const cv::Size size(1296, 972);
    kelvora::simulator::focus::focus_module module(world_);
    // Has to come before the first run(), which sends single bytes as line states: one to start a
    // motor, zero to stop it.
    module.bit_mode_set(0xff, 1);
    // Distance is set by time: the lines go on, the clock advances by distance over drive speed,
    // and a zero byte stops the drive. At 1 mm/s, for example, 0.5 mm would take 0.5 s. Without
    // the zero byte the motor would still be on when the clock next advances.
    auto run = [&](std::uint8_t lines, double metres) {
        module.bytes_received(&lines, 1);
        clock_.advance(metres / kelvora::simulator::focus::focus_drive_speed);
        const std::uint8_t stop = 0;
        module.bytes_received(&stop, 1);
    };
    // Motor 0 in raises the side focus: start 1 mm below the sharp position.
    const auto f = world_.focus(sim::focus_camera::side);
    world_.set_focus_position(sim::focus_camera::side, f.sharp_position - 1e-3);
    const double top_before = sharpness(upright_grey(top_camera, top.flip_mode, size));
    std::vector<double> seen;
    // The frame is taken before each step, so the last step ends on the sharp position: -1 + 0.5 +
    // 0.3 + 0.2 = 0 mm.
    for (double step : {0.5e-3, 0.3e-3, 0.2e-3}) {  // -1, -0.5, -0.2 mm
        seen.push_back(sharpness(upright_grey(side_camera, side.flip_mode, size)));
        run(0x01, step);
    }
    const double at_sharp = sharpness(upright_grey(side_camera, side.flip_mode, size));
    EXPECT_NEAR(world_.focus(sim::focus_camera::side).position, f.sharp_position, 1e-6);
    EXPECT_LT(seen[0], seen[1]);
    EXPECT_LT(seen[1], seen[2]);
    EXPECT_LT(seen[2], at_sharp);
    // Equal, not merely close: the top focus did not move, and both frames have number 0 and so
    // the same noise.
    EXPECT_DOUBLE_EQ(sharpness(upright_grey(top_camera, top.flip_mode, size)), top_before);
    // And above the sharp position alike.
    run(0x01, 0.5e-3);
    // The drive went on 0.5 mm past the peak in the same direction, so sharpness must fall on this
    // side too.
    EXPECT_LT(sharpness(upright_grey(side_camera, side.flip_mode, size)), at_sharp);
}

TEST_F(WorldCameraTest, ChessboardIsFoundAtSeveralStagePositionsAndShowsTheLensDistortion) {
    scene_->set_chessboard(0.25e-3);
    const cv::Size size(1296, 972);
    // OpenCV counts inner corners, not squares: 9 in a row and 6 rows make the 54 checked below,
    // from a board of 10 by 7 squares.
    const cv::Size pattern(9, 6);
    struct bending {
        double k1;
        double edge_row_bend_min, edge_row_bend_max;
    };
    // Bends are in pixels. The undistorted lens may bend the row by half a pixel at most; with k1
    // = 0.15 it must bend by at least one, and 1e9 stands for no upper limit.
    for (const bending& b : {bending{0.0, 0.0, 0.5}, bending{0.15, 1.0, 1e9}}) {
        wc::world_camera_source source(scene_, wc::camera_view::overview, {2, 6e-3, b.k1, 0, 0});
        for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{0.4e-3, 0.3e-3}, std::pair{-0.4e-3, -0.2e-3}}) {
            move_stage_to(x, y);
            const cv::Mat grey = upright_grey(source, 2, size);
            std::vector<cv::Point2f> corners;
            ASSERT_TRUE(cv::findChessboardCorners(grey, pattern, corners)) << "k1 " << b.k1 << " at " << x << ", " << y;
            ASSERT_EQ(corners.size(), 54u);
            // With distortion the mean of the corners no longer follows the plain scale, so the
            // position is checked for the straight lens alone.
            if (b.k1 == 0.0) {
                // The board is centred on the sample origin and moves with the stage, +x right, +y up.
                const cv::Scalar centre = cv::mean(corners);
                const double pixels_per_mm = size.width / 6.0;
                // Pixel centres are whole numbers from 0 to 1295, so the middle is 647.5. At x =
                // 0.4 mm and 216 pixels per mm the board's centre is expected at 647.5 + 86.4 =
                // 733.9.
                EXPECT_NEAR(centre[0], (size.width - 1) / 2.0 + x * 1e3 * pixels_per_mm, 0.5);
                // Minus, because rows count downwards: y = 0.3 mm gives 485.5 - 64.8 = 420.7.
                EXPECT_NEAR(centre[1], (size.height - 1) / 2.0 - y * 1e3 * pixels_per_mm, 0.5);
            }
            // The bend limits are a pixel or less, so the corners are first refined to fractions
            // of a pixel: within 5 pixels to each side, until a step is below 0.01 or 40 steps are
            // done.
            cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.01));
            // The row farthest from the picture's centre row.
            int edge_row = 0;
            // Starts below zero so that the first row is taken whatever its distance.
            double farthest = -1;
            for (int r = 0; r < pattern.height; ++r) {
                // Corners are stored row by row, nine to a row, so r * 9 is the first of row r.
                // The outermost row is wanted because radial distortion grows with the distance
                // from the centre.
                const double off = std::abs(corners[r * pattern.width].y - (size.height - 1) / 2.0);
                if (off > farthest) farthest = off, edge_row = r;
            }
            const cv::Point2f a = corners[edge_row * pattern.width];
            const cv::Point2f c = corners[edge_row * pattern.width + pattern.width - 1];
            double bend = 0;
            for (int i = 0; i < pattern.width; ++i) {
                const cv::Point2f p = corners[edge_row * pattern.width + i];
                // Distance of p from the straight line through the row's two end corners. With a =
                // (0, 0), c = (8, 0) and p = (4, 2) it is |8 * -2 - -4 * 0| / 8 = 2. The end
                // corners themselves give 0, so bend ends up as the row's largest sag.
                const double distance =
                    std::abs((c.x - a.x) * (a.y - p.y) - (a.x - p.x) * (c.y - a.y)) / std::hypot(c.x - a.x, c.y - a.y);
                bend = std::max(bend, distance);
            }
            EXPECT_GE(bend, b.edge_row_bend_min) << "k1 " << b.k1;
            EXPECT_LE(bend, b.edge_row_bend_max) << "k1 " << b.k1;
        }
    }
}

TEST_F(WorldCameraTest, IlluminationScalesTheFrameWithoutClippingTheBackground) {
    wc::world_camera_source source(scene_, wc::camera_view::overview, wc::default_optics(wc::camera_view::overview));
    const cv::Size size(1296, 972);
    // The bare glass of the origin (0.4 mm across), under the tip in the
    // picture's centre.
    const cv::Rect glass(size.width / 2 - 3, size.height / 2 - 3, 6, 6);
    // The scene asks for the light when it renders, so assigning the member is enough and the
    // source need not be made again.
    illumination_ = 0.0;
    double dark_max = 0;
    cv::minMaxLoc(upright_grey(source, 2, size), nullptr, &dark_max);
    // Not exactly 0, because noise remains without light.
    EXPECT_LE(dark_max, 10.0);
    illumination_ = 100.0;
    const cv::Mat lit = upright_grey(source, 2, size);
    double glass_max = 0;
    cv::minMaxLoc(lit(glass), nullptr, &glass_max);
    // Full light must stay below the top of the 8-bit range, since a clipped background would hide
    // any further difference.
    EXPECT_LT(glass_max, 255.0);
    // The lower bound rules out passing the clipping check with a picture that is simply dark.
    EXPECT_GT(cv::mean(lit(glass))[0], 60.0);
}

// The default overview sees the whole sample holder, as a first calibration
// on the motor stage needs. At the automatic correlation's three stage
// positions (15 mm apart) the holder's mark is the one object the tracker
// takes, well above its size rules, and it follows the steps.
TEST_F(WorldCameraTest, ObjectTrackerTakesOnlyTheHoldersMarkAndFollowsItOverTheCorrelationsSteps) {
    const auto optics = wc::default_optics(wc::camera_view::overview);
    wc::world_camera_source source(scene_, wc::camera_view::overview, optics);
    const cv::Size size(2592, 1944);  // the overview's first format
    const double pixels_per_mm = size.width / (optics.field_width * 1e3);
    // Two uses follow: the static detect() lists the objects in one frame, while track() adds to
    // this tracker's path, which is read after the loop.
    kelvora::kvostd::camera::object_tracker tracker;
    const std::pair<double, double> positions[] = {{-7.5e-3, -7.5e-3}, {-7.5e-3, 7.5e-3}, {7.5e-3, 7.5e-3}};
    std::uint64_t number = 0;
    for (const auto& [x, y] : positions) {
        SCOPED_TRACE(testing::Message() << "stage " << x * 1e3 << ", " << y * 1e3 << " mm");
        move_stage_to(x, y);
        // A new number for each position gives each frame its own noise, as successive frames of a
        // camera have.
        const cv::Mat frame = upright_frame(source, optics.flip_mode, size, number++);
        const auto found = kelvora::kvostd::camera::object_tracker::detect(frame);
        ASSERT_EQ(found.size(), 1u);
        const auto& r = found[0];
        // 1.5 times 60 asks for more than 90 pixels on the shorter side.
        EXPECT_GT(std::min(r.width, r.height), 1.5 * 60.0) << "well above the tracker's least size";
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        // The middle fifth of the box in each direction: a width of 100 pixels gives columns 40 to
        // 60. This leaves out the mark's edges, which would pull the mean down.
        const cv::Rect core(cv::Point2d(r.x + r.width * 0.4, r.y + r.height * 0.4),
                            cv::Size2d(r.width * 0.2, r.height * 0.2));
        EXPECT_GT(cv::mean(grey(core))[0], 150.0) << "well above the tracker's threshold";
        // Clear of the picture's edges.
        EXPECT_GT(r.x, 50.0);
        EXPECT_GT(r.y, 50.0);
        EXPECT_LT(r.x + r.width, size.width - 50.0);
        EXPECT_LT(r.y + r.height, size.height - 50.0);
        ASSERT_TRUE(tracker.track(frame, {x, y, 0}));
    }
    const auto path = tracker.trajectory();
    ASSERT_EQ(path.size(), 3u);
    // Up by 15 mm, then right by 15 mm; the lens bends the steps by a few
    // per cent at most.
    const double step = 15.0 * pixels_per_mm;
    EXPECT_NEAR(path[1].x - path[0].x, 0.0, 0.03 * step);
    EXPECT_NEAR(path[1].y - path[0].y, -step, 0.03 * step);
    EXPECT_NEAR(path[2].x - path[1].x, step, 0.03 * step);
    EXPECT_NEAR(path[2].y - path[1].y, 0.0, 0.03 * step);
}

// Where the lens calibration takes its views (the corners of the stage's
// travel) and on the way (its centre), the default overview shows the
// slide's board whole in the calibration format: found, inside the picture
// with its margin and clear of the chip's dark patch.
TEST_F(WorldCameraTest, OverviewShowsTheSlidesBoardWholeOverTheStagesTravel) {
    const auto optics = wc::default_optics(wc::camera_view::overview);
    const cv::Size size(1296, 972);  // the lens calibration's format
    // The chip's patch: what is dark over plain glass.
    cv::Rect chip;
    {
        // A second world with the same optics but a sample without regions, so that what is dark
        // in its picture belongs to the instrument and not to the specimen. It lives in this block
        // alone; just the rectangle is kept.
        sim::world glass(7, sim::sample(sim::material{63e9, 0.2, 0.2e-9, 0.2}), clock_.function());
        wc::world_camera_source plain(std::make_shared<wc::camera_scene>(glass, [] { return 50.0; }),
                                      wc::camera_view::overview, optics);
        const cv::Mat grey = upright_grey(plain, optics.flip_mode, size);
        std::vector<cv::Point> dark;
        cv::findNonZero(grey < 20, dark);
        ASSERT_FALSE(dark.empty());
        chip = cv::boundingRect(dark);
        // A tenth of the picture is 125971 pixels. A larger rectangle would mean that the picture
        // is dark as a whole or that stray dark spots stretched the box.
        ASSERT_LT(chip.area(), size.area() / 10);
    }
    wc::world_camera_source source(scene_, wc::camera_view::overview, optics);
    // To either side of the centre, so the corners below lie 25 mm apart along each axis.
    const double travel = 12.5e-3;
    const std::pair<double, double> positions[] = {
        {-travel, -travel}, {travel, -travel}, {travel, travel}, {-travel, travel}, {0.0, 0.0}};
    for (const auto& [x, y] : positions) {
        SCOPED_TRACE(testing::Message() << "stage " << x * 1e3 << ", " << y * 1e3 << " mm");
        move_stage_to(x, y);
        const cv::Mat grey = upright_grey(source, optics.flip_mode, size);
        std::vector<cv::Point2f> corners;
        ASSERT_TRUE(cv::findChessboardCorners(
            grey, cv::Size(9, 6), corners,
            cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK));
        // The bounding box of the inner corners spans 8 squares in width, since 9 corners have 8
        // gaps.
        const cv::Rect2f inner = cv::boundingRect(corners);
        // Two squares beyond the outer corners: the last square and the margin.
        const float square = inner.width / 8.0F;
        EXPECT_GT(square, 12.0F) << "squares large enough to find the corners";
        // An inner width of 160 gives squares of 20, and the board with its margin is 160 + 4 * 20
        // = 240 wide. The square size measured across serves for the height as well.
        const cv::Rect2f board(inner.x - 2 * square, inner.y - 2 * square, inner.width + 4 * square,
                               inner.height + 4 * square);
        EXPECT_GT(board.x, 10.0F);
        EXPECT_GT(board.y, 10.0F);
        EXPECT_LT(board.x + board.width, size.width - 10.0F);
        EXPECT_LT(board.y + board.height, size.height - 10.0F);
        // The patch stays in place in the picture while the board moves, so one rectangle serves
        // for all five positions.
        EXPECT_TRUE((board & cv::Rect2f(chip)).empty()) << "chip " << chip;
    }
}

// Sets a range element of a camera as the camera code does: path, interface, value.
void put_range(cg::attached_device& device, const cg::guid& property, std::int32_t value) {
    std::shared_ptr<cg::vcd_property_element> element;
    // An element is addressed by text: the property's id, a colon, the element's id. The
    // assertions leave the helper at the first failure, so a pointer that was not filled in is not
    // used by a later step.
    ASSERT_EQ(device.vcd().items()->find_element(
                  cg::string_from_clsid(property) + L":" + cg::string_from_clsid(cg::vcd_element_value()), element),
              cg::result_ok);
    std::shared_ptr<cg::vcd_property_interface> generic;
    ASSERT_EQ(element->find_interface(cg::string_from_clsid(cg::vcd_interface_range()), generic), cg::result_ok);
    std::shared_ptr<cg::vcd_range_interface> range;
    // The lookup hands back a general interface; put_value needs the range type, which has to be
    // asked for separately.
    ASSERT_EQ(generic->query_interface(cg::vcd_interface_range(), range), cg::result_ok);
    ASSERT_EQ(range->put_value(value), cg::result_ok);
}

TEST_F(WorldCameraTest, ExposureAndGainOfTheDeviceScaleTheFrame) {
    const auto camera = wc::attach_world_camera(scene_, wc::camera_view::umv, wc::default_optics(wc::camera_view::umv),
                                                kelvora::simulator::cameras::default_camera_descriptions()[1]);
    const cv::Size size(640, 480);
    illumination_ = 20.0;  // room for twice the light below full scale
    auto mean_grey = [&] { return cv::mean(upright_grey(*camera.source, 1, size))[0]; };
    // The reference for both comparisons, taken before the device's settings are touched.
    const double plain = mean_grey();
    put_range(*camera.device, cg::vcd_property_exposure(), 666);
    // 666 is twice the 333 that is set again below, so the grey must double.
    EXPECT_NEAR(mean_grey(), 2 * plain, 0.02 * plain);
    // Exposure goes back first, so that the last comparison shows the gain alone.
    put_range(*camera.device, cg::vcd_property_exposure(), 333);
    put_range(*camera.device, cg::vcd_property_gain(), 60);  // 6 dB
    // A gain of g dB multiplies the signal by 10^(g / 20); for 6 dB that is 10^0.3, about 1.995.
    EXPECT_NEAR(mean_grey(), std::pow(10.0, 0.3) * plain, 0.02 * plain);
}

TEST_F(WorldCameraTest, SameSeedStageAndFrameNumberGiveIdenticalFrames) {
    wc::world_camera_source source(scene_, wc::camera_view::overview, wc::default_optics(wc::camera_view::overview));
    move_stage_to(1e-3, -0.5e-3);
    const cv::Size size(648, 484);
    cv::Mat a(size, CV_8UC3), b(size, CV_8UC3), c(size, CV_8UC3);
    source.render({5, {}}, a);
    source.render({5, {}}, b);
    source.render({6, {}}, c);
    // NORM_INF is the largest difference of any one value, so 0 means that the frames agree in
    // every byte.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    // Only the frame number differs from a, so the noise must depend on it.
    EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);

    ozu_test::manual_clock other_clock;
    // Everything the picture depends on is repeated: seed 7, sample, stage moves, and below the
    // light of 50 and frame number 5. World, clock and scene are separate objects, so equal frames
    // cannot come from shared state.
    sim::world twin(7, sim::default_sample(), other_clock.function());
    twin.stage_append(0, 1e-3, false);
    twin.stage_append(1, -0.5e-3, false);
    twin.stage_commit();
    other_clock.advance(5.0);
    wc::world_camera_source twin_source(std::make_shared<wc::camera_scene>(twin, [] { return 50.0; }),
                                        wc::camera_view::overview, wc::default_optics(wc::camera_view::overview));
    twin_source.render({5, {}}, c);
    EXPECT_EQ(cv::norm(a, c, cv::NORM_INF), 0.0);
}

// A camera keeps its last drawing while the scene stays: light and noise
// change nothing drawn, a change of what it shows is drawn at once. Either
// way a frame equals that of a camera that never drew before.
TEST_F(WorldCameraTest, AKeptDrawingGivesTheFrameAFreshCameraWouldAndAnyChangeShowsAtOnce) {
    const wc::camera_view views[] = {wc::camera_view::overview, wc::camera_view::umv, wc::camera_view::top,
                                     wc::camera_view::side};
    const auto descriptions = kelvora::simulator::cameras::default_camera_descriptions();
    std::vector<wc::world_camera> kept;
    for (std::size_t i = 0; i < 4; ++i)
        kept.push_back(wc::attach_world_camera(scene_, views[i], wc::default_optics(views[i]), descriptions[i]));
    // The frame function reads this by reference, which is how the last case changes the size for
    // all cameras at once.
    cv::Size size(320, 240);
    const auto frame = [&](wc::world_camera_source& source, std::uint64_t number) {
        cv::Mat f(size, CV_8UC3);
        source.render({number, {}}, f);
        return f;
    };
    // Sums over the kept cameras; the fresh ones made for comparison are not counted.
    const auto drawings = [&] {
        std::uint64_t all = 0;
        for (const auto& c : kept) all += c.source->drawings();
        return all;
    };
    std::uint64_t number = 0;
    // Gives every camera a first drawing, so that the case with no change starts from kept ones.
    for (const auto& c : kept) frame(*c.source, number);

    // With shown_by at -1 no before-and-after comparison is made. The frame size case needs that,
    // since pictures of different sizes cannot be subtracted.
    struct change_case {
        const char* name;
        std::function<void()> change;
        int shown_by;  // the camera whose frame changes
        bool drawn;    // the change is drawn, not only lit
    };
    // The cases build on one another: each starts from the state the one before it left, so order
    // and values have to be chosen such that every named change really alters something.
    const change_case changes[] = {
        {"nothing", [] {}, -1, false},
        {"illumination", [&] { illumination_ = 30.0; }, 0, false},
        {"exposure", [&] { put_range(*kept[1].device, cg::vcd_property_exposure(), 500); }, 1, false},
        {"gain", [&] { put_range(*kept[1].device, cg::vcd_property_gain(), 60); }, 1, false},
        {"stage", [&] { move_stage_to(0.4e-3, 0.4e-3); }, 0, true},
        {"scanner",
         [&] {
             world_.scanner_move_centre(5e-6, 0.0);
             clock_.advance(1.0);
         },
         1, true},
        {"top focus",
         [&] {
             world_.set_focus_position(sim::focus_camera::top,
                                       world_.focus(sim::focus_camera::top).sharp_position + 0.3e-3);
         },
         2, true},
        {"side gap", [&] { world_.place_head_above_surface(50e-6); }, 3, true},
        {"chessboard", [&] { scene_->set_chessboard(0.4e-3); }, 0, true},
        {"frame size", [&] { size = cv::Size(160, 120); }, -1, true},
    };
    for (const change_case& c : changes) {
        SCOPED_TRACE(c.name);
        ++number;
        // Rendered before the count is read, so that a drawing made for this frame is not taken
        // for one caused by the change.
        const cv::Mat before = c.shown_by >= 0 ? frame(*kept[c.shown_by].source, number) : cv::Mat();
        const std::uint64_t drawn_before = drawings();
        c.change();
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // The same number as in the frame before the change, so the noise is equal and a
            // difference can come only from the change.
            const cv::Mat after = frame(*kept[i].source, number);
            wc::world_camera_source fresh(scene_, views[i], wc::default_optics(views[i]));
            // Exposure and gain live in the device. Without it the fresh camera would not follow
            // the settings changed in those two cases.
            fresh.set_device(kept[i].device);
            EXPECT_EQ(cv::norm(after, frame(fresh, number), cv::NORM_INF), 0.0);
            if (static_cast<int>(i) == c.shown_by) {
                EXPECT_GT(cv::norm(before, after, cv::NORM_INF), 0.0);
            }
        }
        // For a change of light the sum must stand still over all four cameras; for a drawn one it
        // is enough that one of them drew again.
        EXPECT_EQ(drawings() > drawn_before, c.drawn);
    }
}

TEST_F(WorldCameraTest, DetachedUmvLeavesAndReturnsUnderItsPath) {
    auto discovery = kelvora::simulator::cameras::device_table::instance().open_discovery_source();
    const auto description = kelvora::simulator::cameras::default_camera_descriptions()[1];
    auto camera =
        wc::attach_world_camera(scene_, wc::camera_view::umv, wc::default_optics(wc::camera_view::umv), description);
    // The source was opened before the attach, so the arrival is already waiting and this returns
    // without a second thread.
    ASSERT_EQ(discovery->wait_for_change(), description.device_path);
    ASSERT_TRUE(kelvora::simulator::cameras::device_table::instance().detach(description.device_path));
    // The handle outlives the detach and has to know that its device is no longer in the table.
    EXPECT_FALSE(camera.device->is_attached());
    EXPECT_EQ(discovery->wait_for_change(), description.device_path);
    EXPECT_TRUE(discovery->enumerate().empty());
    // The detach freed the path, so the same description is accepted again, where a second attach
    // beside the first would throw.
    camera =
        wc::attach_world_camera(scene_, wc::camera_view::umv, wc::default_optics(wc::camera_view::umv), description);
    EXPECT_EQ(discovery->wait_for_change(), description.device_path);
    const auto present = discovery->enumerate();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(kelvora::kvostd::camera::device::describe_video_input(present[0].index, present[0].moniker).device_path,
              description.device_path);
}

TEST_F(WorldCameraTest, GenericCameraThroughTheCaptureSeamReadsTheWorldUntilDetached) {
    cg::device_description webcam;
    webcam.friendly_name = L"USB Camera";
    webcam.unique_name = L"USB Camera 1";
    webcam.device_path = "\\\\?\\usb#vid_0c45&pid_6366#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    webcam.formats = {"RGB24 (640x480)"};
    const auto optics = wc::default_optics(wc::camera_view::umv);
    auto camera = wc::attach_world_camera(scene_, wc::camera_view::umv, optics, webcam);
    // The factory is set for the whole process. It is taken out again as soon as the capture
    // exists, so later code does not get simulated cameras by surprise.
    cg::install_video_capture_factory(cg::make_simulated_video_capture);
    const auto capture = cg::make_video_capture();
    cg::install_video_capture_factory({});
    // Index 0 is the webcam, the one device in the table.
    ASSERT_TRUE(capture->open(0));
    move_stage_to(0.4e-3, 0.4e-3);  // cells in view

    // The n-th read is frame n of the world as the source draws it.
    for (std::uint64_t n = 0; n < 2; ++n) {
        // The read fills an empty matrix by itself, while render() needs one of the right size.
        cv::Mat read, drawn(480, 640, CV_8UC3);
        ASSERT_TRUE(capture->read(read));
        // Drawing the same number directly must not disturb the capture's own count, or the second
        // round would differ.
        camera.source->render({n, {}}, drawn);
        EXPECT_EQ(cv::norm(read, drawn, cv::NORM_INF), 0.0) << "frame " << n;
    }
    ASSERT_TRUE(kelvora::simulator::cameras::device_table::instance().detach(webcam.device_path));
    cv::Mat after;
    // After the detach a read must fail rather than repeat the last picture.
    EXPECT_FALSE(capture->read(after));
}

}  // namespace
