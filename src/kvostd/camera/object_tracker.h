#pragma once

// Follows bright, compact objects of a camera picture while the stage moves,
// so that the lens-to-stage correlation can pair the image positions of one
// object with the stage positions at which they were seen.
//
// Detection (8-bit BGR frame → rectangles in pixels, origin top-left, whole
// numbers): grey, Gaussian blur 7×7, threshold above 100, two erosions with a
// 7×7 square, blur and threshold again, then every outer and inner contour.
// A contour counts as an object when its bounding box is wider and taller than
// 60 px but narrower than three quarters of the frame in each dimension, and
// its minimum enclosing circle has a radius of at least 60 px. The erosions
// take about 6 px off every side of a blob. Of the objects only those unique
// in size survive: two boxes within 30 px of each other in width or in height
// are both dropped, since the tracker could not tell them apart.
//
// Tracking: the first frame that shows objects creates one tracked object per
// rectangle; objects that appear later are never tracked. A rectangle of a
// later frame joins the first tracked object that it fits:
//   - its width or its height is within 30 px of the object's first
//     rectangle;
//   - its centre lies more than 20 px from the object's newest centre (the
//     stage moved, so a still blob is not the object);
//   - on each axis, the stage displacement since the last recorded position
//     and the image displacement are not both exactly zero.
// A call in which some rectangle was taken records the stage position. An
// object that took nothing in such a call, or took several rectangles, no
// longer has one centre per position; `trajectory` passes over it.
//
// Failures are logged at error level under "camera::object_tracker" and
// change nothing. A frame without data gives no objects; a frame that is not
// 8-bit BGR is refused with OpenCV's cv::Exception before any state changes.
//
// No lock: `detect` is static and may run on any thread; `track`, `reset` and
// `trajectory` read and change the tracker and run on one thread only (the
// correlation's worker).

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/math/point_xyz_template.h"

namespace kelvora::kvostd::camera {

// One object followed over the frames: the rectangle it was created from, and
// the rectangles it has accepted since, oldest first.
struct trackable_object {
    cv::Rect2d reference;
    std::vector<cv::Rect2d> history;
};

class object_tracker {
public:
    using stage_position = math::point_xyz_template<double>;
    using image_point = math::point_xy_template<double>;

    // The objects of a frame that are unique in size, in the order their
    // contours were found. Throws cv::Exception for a frame that is not
    // 8-bit BGR.
    static std::vector<cv::Rect2d> detect(const cv::Mat& frame);

    // Matches the frame's objects to the tracked ones and, when at least one
    // rectangle was taken, records the stage position and returns true.
    bool track(const cv::Mat& frame, const stage_position& position);

    // Forgets every object and position; the next successful `track` starts
    // afresh.
    void reset();

    // The centres of the first object that has exactly one accepted rectangle
    // per recorded position, oldest first; empty when no object has.
    std::vector<image_point> trajectory() const;

    // What the tracker holds, for display and inspection.
    const std::vector<trackable_object>& objects() const { return objects_; }
    const std::vector<stage_position>& positions() const { return positions_; }

private:
    std::vector<trackable_object> objects_;
    std::vector<stage_position> positions_;
};

}  // namespace kelvora::kvostd::camera
