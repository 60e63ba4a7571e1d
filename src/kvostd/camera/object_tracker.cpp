#include "kvostd/camera/object_tracker.h"

#include <cmath>
#include <cstddef>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera {

namespace {

const char* const logger_name = "camera::object_tracker";

// Below this size (px) a blob is noise or dust, not a mark on the sample.
constexpr int min_object_side = 60;
constexpr float min_object_radius = 60.0f;
// A blob this large relative to the frame is a lit background, not an object.
constexpr double max_object_fraction = 0.75;
// Sizes within this (px) count as the same object.
constexpr double size_tolerance = 30.0;
// The object must have moved further than this (px) for the stage move to
// have been seen.
constexpr double min_image_move = 20.0;

void blur_and_threshold(const cv::Mat& in, cv::Mat& out) {
    cv::Mat blurred;
    cv::GaussianBlur(in, blurred, cv::Size(7, 7), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(blurred, out, 100, 255, cv::THRESH_BINARY);
}

// Bounding boxes of the bright blobs that have the size of an object.
std::vector<cv::Rect2d> find_objects(const cv::Mat& frame) {
    std::vector<cv::Rect2d> found;
    if (frame.data == nullptr || frame.empty()) return found;
    // Only the cameras' format is analysed; a 4-channel or 16-bit frame would
    // otherwise pass the grey conversion and give thresholds of another scale.
    CV_CheckTypeEQ(frame.type(), CV_8UC3, "object detection expects an 8-bit BGR frame");

    cv::Mat greyed;
    cv::cvtColor(frame, greyed, cv::COLOR_BGR2GRAY);
    cv::Mat thresholded_1;
    blur_and_threshold(greyed, thresholded_1);
    cv::Mat eroded;
    cv::erode(thresholded_1, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)), cv::Point(-1, -1),
              2, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::Mat thresholded_2;
    blur_and_threshold(eroded, thresholded_2);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(thresholded_2, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    const double max_width = max_object_fraction * frame.cols;
    const double max_height = max_object_fraction * frame.rows;
    for (const auto& contour : contours) {
        cv::Point2f centre;
        float radius = 0;
        cv::minEnclosingCircle(contour, centre, radius);
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width > min_object_side && box.height > min_object_side && box.width < max_width &&
            box.height < max_height && radius >= min_object_radius)
            found.emplace_back(box);
    }
    return found;
}

bool similar_size(const cv::Rect2d& a, const cv::Rect2d& b) {
    return std::abs(a.width - b.width) <= size_tolerance || std::abs(a.height - b.height) <= size_tolerance;
}

// Drops every rectangle that another one of the list resembles in size.
std::vector<cv::Rect2d> unique_in_size(const std::vector<cv::Rect2d>& rects) {
    std::vector<cv::Rect2d> unique;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool alone = true;
        for (std::size_t j = 0; j < rects.size() && alone; ++j)
            alone = i == j || !similar_size(rects[i], rects[j]);
        if (alone) unique.push_back(rects[i]);
    }
    return unique;
}

object_tracker::image_point centre_of(const cv::Rect2d& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

// False only when neither the stage nor the image moved along the axis; a
// move in opposite directions passes, since the camera may be mounted either
// way round. NaN compares unequal and so passes.
bool axis_consistent(double stage_move, double image_move) {
    return (stage_move > 0 && image_move > 0) || (stage_move < 0 && image_move < 0) || stage_move != image_move;
}

// Appends r to the object's history when it fits the object.
bool take_if_fits(trackable_object& object, const cv::Rect2d& r, const object_tracker::stage_position& stage_move) {
    if (!similar_size(r, object.reference)) return false;
    if (!object.history.empty()) {
        const auto image_move = centre_of(r) - centre_of(object.history.back());
        const double distance = std::hypot(image_move.x, image_move.y);
        if (!axis_consistent(stage_move.x, image_move.x) || !axis_consistent(stage_move.y, image_move.y) ||
            !(distance > min_image_move))
            return false;
    }
    object.history.push_back(r);
    return true;
}

}  // namespace

std::vector<cv::Rect2d> object_tracker::detect(const cv::Mat& frame) {
    return unique_in_size(find_objects(frame));
}

bool object_tracker::track(const cv::Mat& frame, const stage_position& position) {
    const auto rects = detect(frame);
    if (rects.empty()) {
        util::log(util::log_level::error, logger_name, "object_tracker() no objects detected");
        return false;
    }
    if (objects_.empty()) {
        for (const auto& r : rects) objects_.push_back({r, {}});
    }
    stage_position stage_move{};
    if (!positions_.empty()) {
        const auto& last = positions_.back();
        stage_move = {position.x - last.x, position.y - last.y, position.z - last.z};
    }

    bool taken = false;
    for (const auto& r : rects) {
        for (auto& object : objects_) {
            if (take_if_fits(object, r, stage_move)) {
                taken = true;
                break;
            }
        }
    }
    if (!taken) {
        util::log(util::log_level::error, logger_name, "track() FAILED no found rect fits a trackable_object");
        return false;
    }
    positions_.push_back(position);
    return true;
}

void object_tracker::reset() {
    objects_.clear();
    positions_.clear();
}

std::vector<object_tracker::image_point> object_tracker::trajectory() const {
    std::vector<image_point> centres;
    for (const auto& object : objects_) {
        if (object.history.size() != positions_.size()) continue;
        for (const auto& r : object.history) centres.push_back(centre_of(r));
        break;
    }
    return centres;
}

}  // namespace kelvora::kvostd::camera
