#pragma once

// The result of one lens calibration: the camera's focal lengths and optical
// centre as fractions of the calibration image's width and height, so that
// one record serves every video format of the camera, and OpenCV's twelve
// distortion factors. A projection error above 0 means the record holds a
// calibration; a record of zeros corrects nothing.

#include <string>

#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::camera {

// Tag of the keys that name lens corrections.
struct lens_correction_tag_key {};
using lens_correction_uid = util::uuid_base<lens_correction_tag_key>;

struct lens_correction {
    lens_correction_uid uid;  // corrections are found, replaced and removed by it
    std::string name;
    std::string creation_date;    // free text of its creator
    double focal_length_x = 0;    // fx / image width
    double focal_length_y = 0;    // fy / image height
    double optical_center_x = 0;  // cx / image width
    double optical_center_y = 0;  // cy / image height
    double distort_factor_k1 = 0;
    double distort_factor_k2 = 0;
    double distort_factor_p1 = 0;
    double distort_factor_p2 = 0;
    double distort_factor_k3 = 0;
    double distort_factor_k4 = 0;
    double distort_factor_k5 = 0;
    double distort_factor_k6 = 0;
    double distort_factor_s1 = 0;
    double distort_factor_s2 = 0;
    double distort_factor_s3 = 0;
    double distort_factor_s4 = 0;
    double projection_error = 0;  // RMS re-projection error in pixels of the calibration

    friend bool operator==(const lens_correction&, const lens_correction&) = default;
};

}  // namespace kelvora::kvostd::camera
