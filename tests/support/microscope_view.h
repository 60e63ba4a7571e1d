#pragma once

// How the simulated inverted microscope's camera pictures the default
// sample, for tests that click or look where it shows a point: its field
// spans the 1920 columns it delivers, centred on the tip; a sample point
// further +x shows further left, one further +y further down. The program's
// device keeps the centred 1600 columns.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/math/point_xy_template.h"
#include "simulator/cameras.h"
#include "simulator/world.h"

namespace ozu_test {

using microscope_point = kelvora::kvostd::math::point_xy_template<double>;

struct microscope_view {
    static constexpr double delivered_columns = 1920.0;
    static constexpr double kept_columns = 1600.0;
    static constexpr double rows = 1200.0;

    double pixels_per_metre() const { return delivered_columns / field_width; }
    microscope_point centre() const { return {(kept_columns - 1) / 2, (rows - 1) / 2}; }
    // The pixel showing sample point `p` while the tip is over `tip`.
    microscope_point pixel_of(const microscope_point& p, const microscope_point& tip) const {
        const double ppm = pixels_per_metre();
        return {centre().x + (tip.x - p.x) * ppm, centre().y + (p.y - tip.y) * ppm};
    }
    // Where the tip must be for pixel `pixel` to show sample point `p`.
    microscope_point tip_showing(const microscope_point& p, const microscope_point& pixel) const {
        const double ppm = pixels_per_metre();
        return {p.x + (pixel.x - centre().x) / ppm, p.y - (pixel.y - centre().y) / ppm};
    }
    // The sample point that pixel `pixel` shows while the tip is over `tip`.
    microscope_point sample_at(const microscope_point& pixel, const microscope_point& tip) const {
        const double ppm = pixels_per_metre();
        return {tip.x - (pixel.x - centre().x) / ppm, tip.y + (pixel.y - centre().y) / ppm};
    }
    bool in_frame(const microscope_point& pixel) const {
        return pixel.x >= 0.0 && pixel.y >= 0.0 && pixel.x < kept_columns && pixel.y < rows;
    }

    double field_width =
        kelvora::simulator::cameras::default_optics(kelvora::simulator::cameras::camera_view::umv).field_width;
};

// Mean grey of the 9 x 9 pixels around `pixel`, against the frame's median
// grey: the bare glass that covers most of it. NaN near the edge.
inline double brightness_against_glass(const cv::Mat& frame, const microscope_point& pixel) {
    cv::Mat grey;
    cv::extractChannel(frame, grey, 0);
    std::vector<std::uint8_t> all(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    const double glass = all[all.size() / 2];
    const cv::Rect around(static_cast<int>(std::lround(pixel.x)) - 4, static_cast<int>(std::lround(pixel.y)) - 4, 9, 9);
    if ((around & cv::Rect(0, 0, grey.cols, grey.rows)) != around || glass <= 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return cv::mean(grey(around))[0] / glass;
}

// A patch of a camera frame brighter than the glass around it.
struct picture_blob {
    microscope_point centre;  // pixels
    double area = 0.0;        // pixels
    double brightness = 0.0;  // mean grey against the frame's median grey
};

// What an operator sees stand out of a microscope picture: the patches
// brighter than `ratio` times the frame's median grey (the bare glass that
// covers most of it), after a blur that evens out the camera's noise,
// largest first. Patches smaller than `smallest` pixels are left out.
inline std::vector<picture_blob> bright_blobs(const cv::Mat& frame, double ratio, double smallest = 400.0) {
    cv::Mat grey;
    cv::extractChannel(frame, grey, 0);
    cv::GaussianBlur(grey, grey, cv::Size(), 3.0);
    std::vector<std::uint8_t> all(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    const double glass = std::max<double>(1.0, all[all.size() / 2]);
    cv::Mat bright;
    cv::threshold(grey, bright, ratio * glass, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(bright, labels, stats, centroids);
    std::vector<picture_blob> found;
    for (int i = 1; i < count; ++i) {
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < smallest) continue;
        found.push_back({{centroids.at<double>(i, 0), centroids.at<double>(i, 1)},
                         area,
                         cv::mean(grey, labels == i)[0] / glass});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.area > b.area; });
    return found;
}

// The brightest of the patches, if any stands out.
inline std::optional<picture_blob> brightest_blob(const cv::Mat& frame) {
    const auto found = bright_blobs(frame, 2.0);
    if (found.empty()) return std::nullopt;
    return *std::max_element(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.brightness < b.brightness; });
}

// The region of the default sample nearest to its bare origin: a soft,
// round patch (the reference gel dot beside the grid of cells).
inline kelvora::simulator::instrument::sample_region cell_near_origin(kelvora::simulator::instrument::world& world) {
    const auto& regions = world.specimen().regions();
    return *std::min_element(regions.begin(), regions.end(), [](const auto& a, const auto& b) {
        return std::hypot(a.centre_x, a.centre_y) < std::hypot(b.centre_x, b.centre_y);
    });
}

}  // namespace ozu_test
