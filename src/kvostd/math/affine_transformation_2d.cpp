/*
 * Keeps one 2×3 matrix with a validity flag and applies it to points. The matrix is either solved
 * from three stored point pairs or filled from six given coefficients, and whichever ran last
 * replaces the earlier matrix. Pairs have to be stored before solving, and transforming is refused
 * until one of the two routes has set the flag.
 */
#include "kvostd/math/affine_transformation_2d.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::math {

namespace {

const char* const logger_name = "math::affine_transformation_2d";

// OpenCV's own matrix text ("[a, c, e;\n b, d, f]") goes through printf and
// would follow a decimal-comma locale; this writes the same form with fmt.
std::string matrix_text(const cv::Mat& m) {
    // Rows are joined by ";\n ", so the zero matrix reads "[0, 0, 0;" and, on the next line, " 0,
    // 0, 0]".
    std::string text = "[";
    for (int r = 0; r < m.rows; ++r) {
        if (r > 0) text += ";\n ";
        for (int c = 0; c < m.cols; ++c) {
            if (c > 0) text += ", ";
            text += fmt::format("{:.16g}", m.at<double>(r, c));
        }
    }
    return text + "]";
}

}  // namespace

struct affine_transformation_2d::transformation_data {
    // Placeholder pairs: solving is refused until all three have been overwritten.
    std::array<point_pair, 3> vectors{{{{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}}};
    cv::Mat transformation_matrix_ = cv::Mat::zeros(2, 3, CV_64F);
    // Number of pairs stored so far and index of the next free slot; it stops at 3.
    std::uint64_t idx_ = 0;
    bool valid_ = false;
};

affine_transformation_2d::affine_transformation_2d() : transformation_data_(std::make_unique<transformation_data>()) {}

affine_transformation_2d::~affine_transformation_2d() = default;

void affine_transformation_2d::transformation_vector(const point_pair& vector) {
    auto& data = *transformation_data_;
    util::log_debug(
        logger_name,
        fmt::format("transformation_vector() transformation_data_->idx_: {}; src: {}, {}; \t dts: {}, {}", data.idx_,
                    vector.source.x, vector.source.y, vector.destination.x, vector.destination.y));
    // The index advances only with a store, so the third pair leaves it at 3 and nothing is
    // written past the array.
    if (data.idx_ < data.vectors.size()) data.vectors[data.idx_++] = vector;
}

bool affine_transformation_2d::find_transformation_cv() {
    auto& data = *transformation_data_;
    if (data.idx_ < data.vectors.size())
        throw std::runtime_error(
            "affine_transformation_2d::find_transformation_cv() missing transformation points to perform action");
    // Cleared after the count check but before solving: too few pairs leave an earlier map usable,
    // while an exception during the solve leaves the map invalid.
    data.valid_ = false;

    cv::Point2f source[3];
    cv::Point2f destination[3];
    for (std::size_t j = 0; j < data.vectors.size(); ++j) {
        const auto& v = data.vectors[j];
        source[j] = cv::Point2f(static_cast<float>(v.source.x), static_cast<float>(v.source.y));
        destination[j] = cv::Point2f(static_cast<float>(v.destination.x), static_cast<float>(v.destination.y));
        util::log_debug(logger_name, fmt::format("find_transformation_cv() idx: {}; src: {},{}; \t dts: {},{} ", j,
                                                 source[j].x, source[j].y, destination[j].x, destination[j].y));
    }

    // Collinear source points make the system singular; OpenCV then returns
    // the zero matrix, which is what marks the map invalid below.
    data.transformation_matrix_ = cv::getAffineTransform(source, destination);
    util::log_debug(logger_name, "transformation_matrix_ " + matrix_text(data.transformation_matrix_));

    // One nonzero coefficient is enough. Three destinations at (0, 0) also solve to the zero
    // matrix and so count as invalid.
    data.valid_ = cv::countNonZero(data.transformation_matrix_) > 0;
    return data.valid_;
}

void affine_transformation_2d::set_transformation_matrix(std::vector<double> coefficients) {
    // The stored list comes from a file that nothing else checks.
    if (coefficients.size() != 6)
        throw std::invalid_argument("affine_transformation_2d::set_transformation_matrix() needs 6 coefficients");
    cv::Mat m = cv::Mat::zeros(2, 3, CV_64F);
    // i % 2 picks the row and i / 2 the column: i = 3 (d) lands in row 1, column 1, and i = 4 (e)
    // in row 0, column 2.
    for (int i = 0; i < 6; ++i) m.at<double>(i % 2, i / 2) = coefficients[static_cast<std::size_t>(i)];
    auto& data = *transformation_data_;
    data.transformation_matrix_ = m;
    data.valid_ = true;
}

std::vector<double> affine_transformation_2d::transformation_matrix() const {
    const cv::Mat& m = transformation_data_->transformation_matrix_;
    std::vector<double> coefficients(6);
    // Same index rule as in the setter, so a list read here and set again gives the same matrix.
    for (int i = 0; i < 6; ++i) coefficients[static_cast<std::size_t>(i)] = m.at<double>(i % 2, i / 2);
    return coefficients;
}

bool affine_transformation_2d::is_valid() const {
    return transformation_data_->valid_;
}

affine_transformation_2d::point affine_transformation_2d::transform(const point& p) const {
    const auto& data = *transformation_data_;
    if (!data.valid_) throw std::runtime_error("affine_transformation_2d::transform() missing transformation matrix");
    const cv::Mat& m = data.transformation_matrix_;
    // With (a, b, c, d, e, f) = (2, 0, 0, 3, 10, 20), the point (1, 1) becomes (2 + 10, 3 + 20) =
    // (12, 23).
    return {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
            m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
}

}  // namespace kelvora::kvostd::math
