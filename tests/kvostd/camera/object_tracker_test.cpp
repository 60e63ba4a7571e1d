/*
 * Draws white shapes on black frames of a fixed size, passes them to the stateless `detect()` or
 * the stateful `track()`, and compares the result with rectangles computed from the drawn shapes.
 * The first successful `track()` creates the objects and records the stage position. A later one
 * appends fitting rectangles to the objects' histories and adds one position, while a refused
 * frame leaves both lists as they were. `trajectory()` is checked against centres taken from those
 * histories, so the order of the calls within a test matters. `reset()` makes the next frame a
 * first frame again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/object_tracker.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace {

using ozu_test::messages;

using kelvora::kvostd::camera::object_tracker;
using kelvora::kvostd::camera::trackable_object;
using kelvora::kvostd::util::log_level;
using stage_position = object_tracker::stage_position;
using image_point = object_tracker::image_point;

const char* const logger = "camera::object_tracker";
// Logged when detection yields no rectangle at all, by a new tracker and by one that already has
// objects. The other text, `no_fit`, belongs to frames where rectangles were found but no object
// took one. Both are compared as whole messages.
const char* const no_objects = "object_tracker() no objects detected";
const char* const no_fit = "track() FAILED no found rect fits a trackable_object";

// The upper size limit depends on these: an object must stay below three quarters of the frame, so
// 959 px of 1280 passes and 960 does not, and 719 px of 960 passes and 720 does not. Changing the
// frame size moves those cases.
constexpr int frame_width = 1280;
constexpr int frame_height = 960;

// Three channels of 8 bits is the format `detect()` accepts; the other types tried below make it
// throw.
cv::Mat black_frame() {
    return cv::Mat(frame_height, frame_width, CV_8UC3, cv::Scalar::all(0));
}

// White filled rectangles on black.
cv::Mat frame_with(const std::vector<cv::Rect>& blobs) {
    cv::Mat frame = black_frame();
    // Drawn from a `cv::Rect`, the filled area is exactly width by height pixels, which lets
    // `detected()` predict the result without a tolerance.
    for (const auto& b : blobs) cv::rectangle(frame, b, cv::Scalar::all(255), cv::FILLED);
    return frame;
}

struct disc {
    cv::Point centre;
    int radius;
};

// Overload for discs. Calls that pass a brace list spell out the vector's element type, which
// selects between this and the rectangle version. A filled circle of radius r is 2r + 1 pixels
// across, one more than twice its radius.
cv::Mat frame_with(const std::vector<disc>& discs) {
    cv::Mat frame = black_frame();
    for (const auto& d : discs) cv::circle(frame, d.centre, d.radius, cv::Scalar::all(255), cv::FILLED);
    return frame;
}

// The two erosions take 6 px off every side of an upright rectangle; blurring
// and thresholding at 100 keep its edges where they are.
cv::Rect2d detected(const cv::Rect& drawn) {
    // For example, {400, 300, 200, 200} becomes {406, 306, 188, 188}. Sizes in the case tables are
    // those drawn, so each is 12 px larger than the size the detector judges.
    return {drawn.x + 6.0, drawn.y + 6.0, drawn.width - 12.0, drawn.height - 12.0};
}

// Takes the drawn rectangle, yet equals the centre of the detected one, because the erosion is the
// same on opposite sides: {600, 400, 240, 200} gives (720, 500), and so does its detected form
// {606, 406, 228, 188}.
image_point centre(const cv::Rect& drawn) {
    return {drawn.x + drawn.width / 2.0, drawn.y + drawn.height / 2.0};
}

std::vector<cv::Rect2d> detected(const std::vector<cv::Rect>& drawn) {
    std::vector<cv::Rect2d> out;
    for (const auto& d : drawn) out.push_back(detected(d));
    return out;
}

// Runs track() and returns its result together with the error lines it logged.
struct track_outcome {
    bool result = false;
    std::vector<std::string> errors;
};

// The result is stored from inside the lambda because `track()` has to run while the records are
// being collected. Only error records of the tracker's own logger are asked for.
track_outcome track_logged(object_tracker& tracker, const cv::Mat& frame, const stage_position& position) {
    track_outcome out;
    out.errors = messages(
        ozu_test::records_logged_while(logger, log_level::error, [&] { out.result = tracker.track(frame, position); }));
    return out;
}

// Compares the whole stored state except the trajectory, which callers check separately.
// `reference` is the rectangle that created the object and does not change as `history` grows.
void expect_same_state(const object_tracker& tracker, const std::vector<trackable_object>& objects,
                       const std::vector<stage_position>& positions) {
    // Stops this helper before the loop could index past the end of a shorter list. It does not
    // stop the calling test.
    ASSERT_EQ(tracker.objects().size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(tracker.objects()[i].reference, objects[i].reference) << "object " << i;
        EXPECT_EQ(tracker.objects()[i].history, objects[i].history) << "object " << i;
    }
    EXPECT_EQ(tracker.positions(), positions);
}

// ------------------------------------------------------------------ detection

struct size_case {
    const char* name;
    cv::Rect drawn;
    bool is_object;
};

// Each limit is tested from both sides: width and height must both exceed 60 px, the enclosing
// circle must be large enough, and neither side may reach three quarters of the frame. The bars
// isolate the 60 px rule, since their long side of 188 px gives them a large circle.
TEST(ObjectTrackerDetect, KeepsOnlyBlobsOfObjectSize) {
    const size_case cases[] = {
        {"square 188", {400, 300, 200, 200}, true},
        {"bar 61 wide", {400, 300, 73, 200}, true},
        {"bar 60 wide", {400, 300, 72, 200}, false},
        {"bar 61 tall", {400, 300, 200, 73}, true},
        {"bar 60 tall", {400, 300, 200, 72}, false},
        // Larger than 60 in both, but the enclosing circle is far too small.
        {"square 61", {400, 300, 73, 73}, false},
        // Corners 60.1 px from the centre, then 59.4 px.
        {"square 86", {400, 300, 98, 98}, true},
        {"square 85", {400, 300, 97, 97}, false},
        {"width 959 of 1280", {100, 300, 971, 100}, true},
        {"width 960 of 1280", {100, 300, 972, 100}, false},
        {"height 719 of 960", {300, 100, 100, 731}, true},
        {"height 720 of 960", {300, 100, 100, 732}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = object_tracker::detect(frame_with(std::vector<cv::Rect>{c.drawn}));
        if (c.is_object)
            EXPECT_EQ(found, std::vector<cv::Rect2d>{detected(c.drawn)});
        else
            EXPECT_TRUE(found.empty());
    }
}

TEST(ObjectTrackerDetect, FindsDiscsOfDifferentSizeInContourOrder) {
    const auto found = object_tracker::detect(frame_with(std::vector<disc>{{{300, 300}, 70}, {{800, 550}, 130}}));
    // Contours are listed from the bottom of the frame up.
    ASSERT_EQ(found.size(), 2u);
    // The two diameters differ by 120 px, so neither disc is dropped for resembling the other.
    const disc expected[] = {{{800, 550}, 130}, {{300, 300}, 70}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A drawn disc is 2r + 1 px across and loses 12 px to the erosions: radius 130 gives 249
        // and radius 70 gives 129. The tolerance allows for the rounded outline, which erosion
        // does not shrink as exactly as a straight edge.
        const double diameter = 2.0 * expected[i].radius - 12 + 1;
        EXPECT_NEAR(found[i].width, diameter, 2);
        EXPECT_NEAR(found[i].height, diameter, 2);
        // The half pixel is there because pixel c covers the span from c to c + 1, so its middle
        // is at c + 0.5.
        EXPECT_NEAR(found[i].x + found[i].width / 2, expected[i].centre.x + 0.5, 1);
        EXPECT_NEAR(found[i].y + found[i].height / 2, expected[i].centre.y + 0.5, 1);
    }
}

struct uniqueness_case {
    const char* name;
    std::vector<cv::Rect> drawn;
    // Given as drawn; the test passes it through `detected()` before comparing.
    std::vector<cv::Rect> kept;
};

// Two objects resemble each other when either width or height differs by 30 px or less, and then
// both are dropped, not just one. In the pair case, widths 200 and 220 remove each other, while
// the 100 by 400 bar is at least 100 px away from both in each dimension and stays.
TEST(ObjectTrackerDetect, DropsEveryObjectThatAnotherResemblesInSize) {
    const cv::Rect a{100, 100, 200, 150};
    const uniqueness_case cases[] = {
        {"width within 30", {a, {600, 100, 230, 300}}, {}},
        {"height within 30", {a, {600, 100, 400, 180}}, {}},
        {"31 apart in both", {a, {600, 100, 231, 181}}, {a, {600, 100, 231, 181}}},
        {"a similar pair beside a distinct one",
         {a, {600, 100, 100, 400}, {100, 600, 220, 300}},
         {{600, 100, 100, 400}}},
        {"equal marks", {{100, 100, 150, 150}, {400, 100, 150, 150}, {700, 100, 150, 150}, {100, 500, 150, 150}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = object_tracker::detect(frame_with(c.drawn));
        auto expected = detected(c.kept);
        // Only which objects survive matters here; the order is the contours'.
        const auto by_position = [](const cv::Rect2d& l, const cv::Rect2d& r) {
            return l.y != r.y ? l.y < r.y : l.x < r.x;
        };
        std::sort(found.begin(), found.end(), by_position);
        std::sort(expected.begin(), expected.end(), by_position);
        EXPECT_EQ(found, expected);
    }
}

TEST(ObjectTrackerDetect, DropsDiscsWithin30PixelsInDiameter) {
    // Radii 80 and 95 differ by exactly 30 px in diameter and are dropped; 80 and 96 differ by 32
    // and are kept.
    EXPECT_TRUE(object_tracker::detect(frame_with(std::vector<disc>{{{300, 300}, 80}, {{800, 550}, 95}})).empty());
    EXPECT_EQ(object_tracker::detect(frame_with(std::vector<disc>{{{300, 300}, 80}, {{800, 550}, 96}})).size(), 2u);
}

// ------------------------------------------------- frames without objects

TEST(ObjectTrackerTrack, FramesWithoutObjectsFailAndChangeNothing) {
    const cv::Rect blob{200, 200, 150, 150};
    struct {
        const char* name;
        cv::Mat frame;
    } cases[] = {
        {"no matrix", cv::Mat()},
        {"no rows", cv::Mat(0, frame_width, CV_8UC3)},
        {"black", black_frame()},
        {"only equal marks", frame_with(std::vector<cv::Rect>{{200, 200, 150, 150}, {600, 200, 150, 150}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty matrix gives an empty result here instead of an exception, unlike a frame of
        // the wrong type.
        EXPECT_TRUE(object_tracker::detect(c.frame).empty());

        // The refused frame must not record its position either, or the next usable frame would no
        // longer count as the first.
        object_tracker fresh;
        const auto first = track_logged(fresh, c.frame, {1, 2, 3});
        EXPECT_FALSE(first.result);
        EXPECT_EQ(first.errors, std::vector<std::string>{no_objects});
        expect_same_state(fresh, {}, {});
        EXPECT_TRUE(fresh.trajectory().empty());

        object_tracker tracking;
        ASSERT_TRUE(tracking.track(frame_with(std::vector<cv::Rect>{blob}), {0, 0, 0}));
        const auto objects = tracking.objects();
        const auto later = track_logged(tracking, c.frame, {1, 2, 3});
        EXPECT_FALSE(later.result);
        EXPECT_EQ(later.errors, std::vector<std::string>{no_objects});
        expect_same_state(tracking, objects, {{0, 0, 0}});
    }
}

TEST(ObjectTrackerTrack, FramesNotInBgr8AreRefusedWithOpenCvsError) {
    for (const int type : {CV_8UC1, CV_8UC4, CV_16UC3, CV_32FC3}) {
        SCOPED_TRACE(type);
        // All black on purpose of the check: in the accepted format this content would merely give
        // no objects, so the exception can only come from the type.
        const cv::Mat frame(frame_height, frame_width, type, cv::Scalar::all(0));
        EXPECT_THROW(object_tracker::detect(frame), cv::Exception);
        object_tracker tracker;
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{{200, 200, 150, 150}}), {0, 0, 0}));
        // Taken before the throwing call, to show that the exception leaves the objects and
        // positions from the first frame intact.
        const auto objects = tracker.objects();
        EXPECT_THROW(tracker.track(frame, {1, 1, 0}), cv::Exception);
        expect_same_state(tracker, objects, {{0, 0, 0}});
    }
}

// ----------------------------------------------------------------- tracking

TEST(ObjectTrackerTrack, FollowsEveryObjectOverAStageRun) {
    // Both blobs move 40 px right and 30 px down per stage step.
    const cv::Rect big{600, 400, 240, 200};
    // Differs from the big one by 120 px in width and 100 px in height, so both survive detection
    // and neither can be mistaken for the other. Each step moves them by 50 px (40 and 30), well
    // beyond the 20 px a move must exceed.
    const cv::Rect small{150, 120, 120, 300};
    const stage_position stage[] = {{0, 0, 0}, {1e-4, 5e-5, 0}, {2e-4, 1e-4, 1e-6}};
    object_tracker tracker;
    // Only the big object's centres are collected, because the trajectory follows the first object
    // as long as it is in step with the positions.
    std::vector<image_point> big_centres;
    std::vector<cv::Rect2d> big_history, small_history;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const cv::Rect moved_big = big + cv::Point(40 * step, 30 * step);
        const cv::Rect moved_small = small + cv::Point(40 * step, 30 * step);
        EXPECT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{moved_small, moved_big}), stage[step]));

        big_history.push_back(detected(moved_big));
        small_history.push_back(detected(moved_small));
        big_centres.push_back(centre(moved_big));
        // The lower blob's contour comes first, so it is the first object.
        expect_same_state(tracker, {{detected(big), big_history}, {detected(small), small_history}},
                          std::vector<stage_position>(stage, stage + step + 1));
        EXPECT_EQ(tracker.trajectory(), big_centres);
    }
}

struct fit_case {
    const char* name;
    cv::Point image_move;
    cv::Size resize;
    stage_position stage_move;
    bool fits;
};

// A rectangle fits when three things hold: it lies more than 20 px from the object's last place,
// no axis has both stage and image standing still, and width or height is within 30 px of the
// reference. The direction of the stage move is not compared. The diagonal case (12, 16) is
// exactly 20 px and is refused.
TEST(ObjectTrackerTrack, LaterFrameFitsOnlyAFarEnoughMoveOfASimilarObject) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const cv::Rect first{500, 400, 200, 160};
    const fit_case cases[] = {
        {"20 px right", {20, 0}, {}, {1, 1, 0}, false},
        {"20 px up", {0, -20}, {}, {1, -1, 0}, false},
        {"20 px diagonally", {12, 16}, {}, {1, 1, 0}, false},
        {"no move", {0, 0}, {}, {1, 1, 0}, false},
        {"21 px right", {21, 0}, {}, {1, 1, 0}, true},
        {"21 px left", {-21, 0}, {}, {-1, -1, 0}, true},
        {"21 px down, stage moved the other way", {0, 21}, {}, {-1, -1, 0}, true},
        {"diagonal, both against the stage", {-15, 15}, {}, {1, -1, 0}, true},
        {"stage still in x only", {21, 0}, {}, {0, 1, 0}, true},
        {"stage and image still in y", {21, 0}, {}, {1, 0, 0}, false},
        {"stage and image still in x", {0, 21}, {}, {0, 1, 0}, false},
        {"stage moved only in z", {21, 0}, {}, {0, 0, 1}, false},
        {"stage position unknown in y", {21, 0}, {}, {1, nan, 0}, true},
        {"width grew by 31", {50, 50}, {31, 0}, {1, 1, 0}, true},
        {"width 30 and height 40", {50, 50}, {30, 40}, {1, 1, 0}, true},
        {"width and height grew by 31", {50, 50}, {31, 31}, {1, 1, 0}, false},
        {"width and height shrank by 31", {50, 50}, {-31, -31}, {1, 1, 0}, false},
    };
    // Not zero, so that a move is seen to be taken relative to the recorded position. These values
    // are exact in binary, so adding a move of 0 or 1 brings in no rounding.
    const stage_position start{0.5, -0.25, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        object_tracker tracker;
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{first}), start));

        // Resizing keeps the top left corner and so shifts the centre too: shrinking by 31 after a
        // move of 50 leaves the centre 34.5 px away, still over 20. The size cases are therefore
        // decided by size alone.
        const cv::Rect later{first.x + c.image_move.x, first.y + c.image_move.y, first.width + c.resize.width,
                             first.height + c.resize.height};
        const stage_position moved{start.x + c.stage_move.x, start.y + c.stage_move.y, start.z + c.stage_move.z};
        const auto outcome = track_logged(tracker, frame_with(std::vector<cv::Rect>{later}), moved);

        EXPECT_EQ(outcome.result, c.fits);
        if (c.fits) {
            EXPECT_TRUE(outcome.errors.empty());
            ASSERT_EQ(tracker.positions().size(), 2u);
            EXPECT_EQ(tracker.positions()[0], start);
            // NaN does not compare equal to itself: compare member by member.
            EXPECT_EQ(tracker.positions()[1].x, moved.x);
            // The y member is left out because it is NaN in one of the fitting cases.
            EXPECT_EQ(tracker.positions()[1].z, moved.z);
            EXPECT_EQ(tracker.trajectory(), (std::vector<image_point>{centre(first), centre(later)}));
        } else {
            EXPECT_EQ(outcome.errors, std::vector<std::string>{no_fit});
            expect_same_state(tracker, {{detected(first), {detected(first)}}}, {start});
            EXPECT_EQ(tracker.trajectory(), std::vector<image_point>{centre(first)});
        }
    }
}

TEST(ObjectTrackerTrack, DisplacementIsMeasuredFromTheLastRecordedPosition) {
    // The second frame fails (image 10 px off); the third is compared with the
    // first: stage still in y since then, image too, so it does not fit,
    // although the stage moved in y relative to the failed call.
    const cv::Rect blob{500, 400, 200, 160};
    object_tracker tracker;
    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{blob}), {0, 0, 0}));
    EXPECT_FALSE(tracker.track(frame_with(std::vector<cv::Rect>{blob + cv::Point(10, 0)}), {1, 1, 0}));
    EXPECT_FALSE(tracker.track(frame_with(std::vector<cv::Rect>{blob + cv::Point(30, 0)}), {2, 0, 0}));
    // The same image as in the refused call before; only the stage's y, now 3 against the recorded
    // 0, makes it fit.
    EXPECT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{blob + cv::Point(30, 0)}), {2, 3, 0}));
    EXPECT_EQ(tracker.positions(), (std::vector<stage_position>{{0, 0, 0}, {2, 3, 0}}));
}

// An object is in step when its history has as many entries as there are positions. The trajectory
// comes from the first such object and is empty when there is none.
TEST(ObjectTrackerTrack, TrajectoryPassesOverObjectsOutOfStepWithThePositions) {
    const cv::Rect lower{600, 500, 240, 200};  // first object: its contour is found first
    const cv::Rect upper{150, 120, 120, 300};
    const cv::Point step{40, 30};

    {
        SCOPED_TRACE("first object stands still and falls behind");
        object_tracker tracker;
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{lower, upper}), {0, 0, 0}));
        // The call succeeds because one fitting rectangle is enough. The lower object has moved 0
        // px, so it gains no entry and keeps one against two positions.
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{lower, upper + step}), {1, 1, 0}));
        EXPECT_EQ(tracker.objects()[0].history.size(), 1u);
        EXPECT_EQ(tracker.trajectory(), (std::vector<image_point>{centre(upper), centre(upper + step)}));
    }
    {
        SCOPED_TRACE("one object takes two rectangles of one frame and runs ahead");
        // Both later rectangles share one dimension with the reference but
        // differ from each other by more than 30 px in both.
        const cv::Rect square{500, 400, 150, 150};
        object_tracker tracker;
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{square}), {0, 0, 0}));
        const cv::Rect wide{100, 100, 300, 150};
        const cv::Rect tall{700, 500, 150, 300};
        // `wide` shares the height of 150 with the reference and `tall` the width, so both join
        // the same object: three history entries against two positions.
        ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{wide, tall}), {1, 1, 0}));
        ASSERT_EQ(tracker.objects().size(), 1u);
        EXPECT_EQ(tracker.objects()[0].history.size(), 3u);
        EXPECT_EQ(tracker.positions().size(), 2u);
        EXPECT_TRUE(tracker.trajectory().empty());
    }
}

TEST(ObjectTrackerTrack, ARectangleJoinsOnlyTheFirstObjectItFits) {
    // Both objects resemble the later rectangle; only the first takes it.
    const cv::Rect lower{600, 500, 140, 140};
    // 40 px smaller than the lower one, so both survive detection, while the later 120 px square
    // is 20 px from each and would fit either.
    const cv::Rect upper{150, 120, 100, 100};
    object_tracker tracker;
    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{lower, upper}), {0, 0, 0}));
    const cv::Rect between{400, 300, 120, 120};
    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{between}), {1, 1, 0}));
    EXPECT_EQ(tracker.objects()[0].history, (std::vector<cv::Rect2d>{detected(lower), detected(between)}));
    EXPECT_EQ(tracker.objects()[1].history, std::vector<cv::Rect2d>{detected(upper)});
}

TEST(ObjectTrackerTrack, OnlyTheFirstFrameCreatesObjectsUntilReset) {
    const cv::Rect first{600, 500, 240, 200};
    const cv::Rect newcomer{150, 120, 120, 300};
    object_tracker tracker;
    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{first}), {0, 0, 0}));
    // The newcomer differs from the object by 120 px in width and 100 px in height, so it joins
    // nothing and starts no object of its own. The frame still succeeds through the object that
    // moved 40 px.
    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{first + cv::Point(40, 0), newcomer}), {1, 1, 0}));
    expect_same_state(tracker, {{detected(first), {detected(first), detected(first + cv::Point(40, 0))}}},
                      {{0, 0, 0}, {1, 1, 0}});

    // A frame with only the newcomer: nothing takes it.
    EXPECT_FALSE(tracker.track(frame_with(std::vector<cv::Rect>{newcomer + cv::Point(50, 50)}), {2, 2, 0}));

    // Clears objects and positions together; the rectangle that was refused as a newcomer can then
    // found the first object.
    tracker.reset();
    expect_same_state(tracker, {}, {});
    EXPECT_TRUE(tracker.trajectory().empty());

    ASSERT_TRUE(tracker.track(frame_with(std::vector<cv::Rect>{newcomer}), {5, 5, 5}));
    expect_same_state(tracker, {{detected(newcomer), {detected(newcomer)}}}, {{5, 5, 5}});
    EXPECT_EQ(tracker.trajectory(), std::vector<image_point>{centre(newcomer)});
}

}  // namespace
