/*
 * Checks the 2-D and 3-D point templates and range as plain values: sums and differences,
 * equality, and the text that fmt produces for points. The cases share no state and can run in any
 * order. Type identity and the integer sum are settled by static_assert, so a break there stops
 * the build instead of failing a test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/math/point_xyz_template.h"
#include "kvostd/math/range.h"
#include "support/decimal_comma_locale.h"

namespace {

using kelvora::kvostd::math::point_xy_template;
using kelvora::kvostd::math::point_xyz_template;
using kelvora::kvostd::math::range;

TEST(PointsTest, TwoDimensionalPointsAddSubtractAndCompareComponentWise) {
    using point = point_xy_template<double>;
    EXPECT_EQ((point{1, 2} + point{3, 5}), (point{4, 7}));
    EXPECT_EQ((point{1, 2} - point{3, 5}), (point{-2, -3}));
    EXPECT_NE((point{1, 2}), (point{2, 1}));
    EXPECT_EQ(point{}, (point{0, 0}));
    static_assert((point_xy_template<int>{1, 2} + point_xy_template<int>{3, 5}) == point_xy_template<int>{4, 7});

    EXPECT_EQ((point_xyz_template<double>{1, 2, 3}), (point_xyz_template<double>{1, 2, 3}));
    EXPECT_NE((point_xyz_template<double>{1, 2, 3}), (point_xyz_template<double>{1, 2, 4}));
    EXPECT_EQ((range<double>{-1, 2}), (range<double>{-1, 2}));
    // Bounds are compared in order and not sorted first: {2, -1} stays different from {-1, 2}.
    EXPECT_NE((range<double>{-1, 2}), (range<double>{2, -1}));
}

TEST(PointsTest, BothSpellingsNameTheSameTypes) {
    static_assert(std::is_same_v<kelvora::kvostd::util::point_xy_template<double>, point_xy_template<double>>);
    static_assert(std::is_same_v<kelvora::kvostd::util::point_xyz_template<float>, point_xyz_template<float>>);
}

TEST(PointsTest, FormatsAsCommaSeparatedCoordinatesInAnyLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    // With a decimal comma the first coordinate would read "1,5", and its comma could not be told
    // from the separator. A whole value loses its fraction, so 2.0 gives "2".
    EXPECT_EQ(fmt::format("{}", point_xy_template<double>{1.5, 2}), "1.5, 2");
    EXPECT_EQ(fmt::format("{}", point_xyz_template<double>{1, 2, 3.25}), "1, 2, 3.25");
    EXPECT_EQ(fmt::format("at {} now", point_xy_template<double>{-1e-7, 0.1}), "at -1e-07, 0.1 now");
    EXPECT_EQ(fmt::format("{}", point_xy_template<int>{-3, 4}), "-3, 4");
}

TEST(PointsTest, AnyFormatSpecificationIsRefused) {
    for (const char* format : {"{:x}", "{:>10}", "{:.3}"}) {
        SCOPED_TRACE(format);
        // fmt::runtime puts the check of the string off until the call, where a refusal arrives as
        // a format_error that can be caught.
        try {
            (void)fmt::format(fmt::runtime(format), point_xy_template<double>{1, 2});
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // specifications are still tried.
            ADD_FAILURE() << "2-D point formatted with a format option";
        } catch (const fmt::format_error& e) {
            EXPECT_STREQ(e.what(), "invalid type specifier");
        }
        EXPECT_THROW((void)fmt::format(fmt::runtime(format), point_xyz_template<double>{1, 2, 3}), fmt::format_error);
    }
}

}  // namespace
