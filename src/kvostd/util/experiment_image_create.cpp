// Making an experiment picture in memory. Apart from the reading and writing
// of its files (experiment_image.cpp), which calls the image codecs: a
// program that only takes pictures, such as the cantilever correlation's,
// does not load the codecs' hundred-odd libraries at start.
#include <cmath>

#include "kvostd/util/experiment_image.h"

namespace kelvora::kvostd::util {

experiment_image::experiment_image(const cv::Mat& frame, const experiment_image_data& data)
    : system_key_(data.system_key),
      origin_(data.origin),
      end_(data.end),
      size_{std::abs(data.end.x - data.origin.x), std::abs(data.end.y - data.origin.y)},
      meter_per_pixel_{size_.x / frame.cols, size_.y / frame.rows} {
    frame.copyTo(frame_);
}

std::shared_ptr<experiment_image> experiment_image::create(const cv::Mat& frame, const system_key_type& key,
                                                           const point& origin, const point& end) {
    return std::shared_ptr<experiment_image>(new experiment_image(frame, {key, origin, end}));
}

}  // namespace kelvora::kvostd::util
