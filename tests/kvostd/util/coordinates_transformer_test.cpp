/*
 * Checks an affine map of the plane that is built either from six stored coefficients or from
 * three source points and their three targets. Stored coefficients are usable at once, while
 * points need a solving call first. Until a solution exists, transform() throws, and the tests
 * compare the text of that error.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/util/coordinates_transformer.h"

namespace {

using kelvora::kvostd::util::coordinates_transformer;
using point = coordinates_transformer::point;

const std::string missing_matrix = "affine_transformation_2d::transform() missing transformation matrix";

// Drops the transformed point, as only the error matters. Exceptions of other types pass through
// and fail the test.
std::string runtime_error_of(const coordinates_transformer& t, point p) {
    try {
        t.transform(p);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "nothing thrown";
}

TEST(CoordinatesTransformerTest, StoredCoefficientsAreValidAtOnce) {
    const std::vector<double> k = {2, 0, 0, 3, 10, 20};
    coordinates_transformer t(k);
    EXPECT_TRUE(t.is_valid());
    EXPECT_TRUE(t.valid());
    EXPECT_EQ(t.transformation_matrix(), k);
    // The offsets stand last: x = 2 * 1 + 10 = 12 and y = 3 * 1 + 20 = 23.
    EXPECT_EQ(t.transform({1, 1}), (point{12, 23}));
}

TEST(CoordinatesTransformerTest, ACoefficientListOfAnotherLengthIsRefused) {
    for (const std::size_t length : {0u, 5u, 7u})
        EXPECT_THROW(coordinates_transformer(std::vector<double>(length, 1.0)), std::invalid_argument) << length;
}

TEST(CoordinatesTransformerTest, PointsGiveAMapOnlyOnceSolved) {
    for (const bool through_calculate : {false, true}) {
        SCOPED_TRACE(through_calculate ? "calculate" : "find_transformation");
        // Three sources, then their targets. (0,0) gives the offset 10, 20; (1,0) moves x by 2 and
        // (0,1) moves y by 3.
        coordinates_transformer t({0, 0}, {1, 0}, {0, 1}, {10, 20}, {12, 20}, {10, 23});
        EXPECT_FALSE(t.is_valid());
        EXPECT_EQ(runtime_error_of(t, {1, 1}), missing_matrix);

        if (through_calculate)
            EXPECT_TRUE(t.calculate());
        else
            t.find_transformation();
        EXPECT_TRUE(t.is_valid());
        EXPECT_TRUE(t.valid());
        const auto k = t.transformation_matrix();
        const std::vector<double> expected = {2, 0, 0, 3, 10, 20};
        ASSERT_EQ(k.size(), expected.size());
        for (std::size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(k[i], expected[i], 1e-9);
        const point p = t.transform({1, 1});
        EXPECT_NEAR(p.x, 12, 1e-9);
        EXPECT_NEAR(p.y, 23, 1e-9);
    }
}

TEST(CoordinatesTransformerTest, SourcePointsOnOneLineStayInvalid) {
    // The sources lie on x = y, so they cannot fix a map of the plane.
    coordinates_transformer t({0, 0}, {1, 1}, {2, 2}, {10, 20}, {12, 20}, {10, 23});
    EXPECT_FALSE(t.calculate());
    EXPECT_FALSE(t.is_valid());
    EXPECT_EQ(runtime_error_of(t, {1, 1}), missing_matrix);
}

}  // namespace
