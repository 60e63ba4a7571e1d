/*
 * Checks a planar affine map that is either solved from three point pairs or given directly as six
 * coefficients. Pairs are collected first, then solved into a matrix, and points can be mapped
 * once a matrix is there. The coefficients a to f are stored column by column, so x becomes a*x +
 * c*y + e and y becomes b*x + d*y + f. The tests follow what the pairs, the matrix and its
 * validity do when a step succeeds, fails or is repeated, and what is logged meanwhile.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/math/affine_transformation_2d.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::math::affine_transformation_2d;
using kelvora::kvostd::util::log_level;
using point = affine_transformation_2d::point;
using pair = affine_transformation_2d::point_pair;

// These texts are compared as a whole, so a change of wording in the class has to be made here
// too.
const std::string missing_points =
    "affine_transformation_2d::find_transformation_cv() missing transformation points to perform action";
const std::string missing_matrix = "affine_transformation_2d::transform() missing transformation matrix";
const std::string logger = "math::affine_transformation_2d";

// Hands the pairs over in the given order, which matters because the first three are the ones that
// count.
void add_pairs(affine_transformation_2d& map, const std::vector<pair>& pairs) {
    for (const auto& p : pairs) map.transformation_vector(p);
}

// Returns the text of the expected exception. If none is thrown, the fixed text returned matches
// no expected message and the comparison fails; an exception of another type passes through and
// fails the test.
template <class Exception, class Body>
std::string message_of(Body body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A fatal assertion leaves just this helper, not the calling test; it keeps the loop from
    // reading past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    // The tolerance is absolute: for a coefficient of 1e-6 it allows an error of one part in a
    // thousand.
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "coefficient " << i;
}

TEST(AffineTransformation2dTest, ThreePairsFixTheMapColumnByColumn) {
    struct case_t {
        const char* name;
        std::vector<pair> pairs;
        std::vector<double> coefficients;  // a, b, c, d, e, f
        point probe;
        point expected;
    };
    // With the sources (0,0), (1,0) and (0,1) the coefficients can be read off. In the first case
    // the origin goes to (10,20), which is e and f; the step to (12,20) gives a = 2 and b = 0, and
    // the step to (10,23) gives c = 0 and d = 3.
    const case_t cases[] = {
        {"scale and shift",
         {{{0, 0}, {10, 20}}, {{1, 0}, {12, 20}}, {{0, 1}, {10, 23}}},
         {2, 0, 0, 3, 10, 20},
         {1, 1},
         {12, 23}},
        // Six different coefficients, so that any mix-up of rows and columns shows.
        {"general", {{{0, 0}, {5, 6}}, {{1, 0}, {6, 8}}, {{0, 1}, {8, 10}}}, {1, 2, 3, 4, 5, 6}, {2, -3}, {-2, -2}},
        {"pixels to metres",
         {{{0, 0}, {-0.001, 0.0005}}, {{1000, 0}, {0, 0.0005}}, {{0, 500}, {-0.001, 0}}},
         {1e-6, 0, 0, -1e-6, -0.001, 0.0005},
         {500, 250},
         {-0.0005, 0.00025}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        affine_transformation_2d map;
        add_pairs(map, c.pairs);
        EXPECT_TRUE(map.find_transformation_cv());
        EXPECT_TRUE(map.is_valid());
        expect_near_all(map.transformation_matrix(), c.coefficients);
        // For the general case the point (2,-3) gives x = 1*2 + 3*(-3) + 5 = -2 and y = 2*2 +
        // 4*(-3) + 6 = -2.
        const point mapped = map.transform(c.probe);
        EXPECT_NEAR(mapped.x, c.expected.x, 1e-9);
        EXPECT_NEAR(mapped.y, c.expected.y, 1e-9);
        // Every source point lands on its destination.
        for (const auto& p : c.pairs) {
            const point q = map.transform(p.source);
            EXPECT_NEAR(q.x, p.destination.x, 1e-9);
            EXPECT_NEAR(q.y, p.destination.y, 1e-9);
        }
        // Solving again gives the same map.
        EXPECT_TRUE(map.find_transformation_cv());
        expect_near_all(map.transformation_matrix(), c.coefficients);
    }
}

TEST(AffineTransformation2dTest, AFourthPairIsLoggedAndDropped) {
    affine_transformation_2d map;
    const auto records = ozu_test::records_logged_while(logger, log_level::debug, [&] {
        // The fourth pair repeats the first source with another destination. If it took the place
        // of the first pair, the shift would come out as 99, 99 instead of 10, 20.
        add_pairs(map, {{{0, 0}, {10, 20}}, {{1, 0}, {12, 20}}, {{0, 1}, {10, 23}}, {{0, 0}, {99, 99}}});
        EXPECT_TRUE(map.find_transformation_cv());
    });
    expect_near_all(map.transformation_matrix(), {2, 0, 0, 3, 10, 20});

    std::vector<std::string> messages;
    for (const auto& r : records) messages.push_back(r.message);
    // The surplus pair is logged with index 3 when it is handed over but is missing from the
    // solver's lines. The matrix is logged by rows, a, c, e and then b, d, f, unlike the column
    // order of the coefficient list. Spacing and trailing blanks are part of the comparison.
    const std::vector<std::string> expected = {
        "transformation_vector() transformation_data_->idx_: 0; src: 0, 0; \t dts: 10, 20",
        "transformation_vector() transformation_data_->idx_: 1; src: 1, 0; \t dts: 12, 20",
        "transformation_vector() transformation_data_->idx_: 2; src: 0, 1; \t dts: 10, 23",
        "transformation_vector() transformation_data_->idx_: 3; src: 0, 0; \t dts: 99, 99",
        "find_transformation_cv() idx: 0; src: 0,0; \t dts: 10,20 ",
        "find_transformation_cv() idx: 1; src: 1,0; \t dts: 12,20 ",
        "find_transformation_cv() idx: 2; src: 0,1; \t dts: 10,23 ",
        "transformation_matrix_ [2, 0, 10;\n 0, 3, 20]",
    };
    EXPECT_EQ(messages, expected);
}

TEST(AffineTransformation2dTest, TheLoggedMatrixIgnoresTheProcessLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    affine_transformation_2d map;
    const auto records = ozu_test::records_logged_while(logger, log_level::debug, [&] {
        // These pairs give fractions, without which the decimal sign would not show: x grows by 1
        // over 2, so a = 0.5, and y falls by 2 over 4, so d = -0.5.
        add_pairs(map, {{{0, 0}, {0.5, 0}}, {{2, 0}, {1.5, 0}}, {{0, 4}, {0.5, -2}}});
        map.find_transformation_cv();
    });
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "transformation_matrix_ [0.5, 0, 0.5;\n 0, -0.5, 0]");
}

TEST(AffineTransformation2dTest, SolvingNeedsThreePairsAndFailsUnlogged) {
    affine_transformation_2d map;
    add_pairs(map, {{{0, 0}, {10, 20}}, {{1, 0}, {12, 20}}});
    // Handing over a pair writes to the log, so the two pairs are added before the capture starts.
    const auto records = ozu_test::everything_logged_while([&] {
        EXPECT_EQ(message_of<std::runtime_error>([&] { map.find_transformation_cv(); }), missing_points);
        EXPECT_EQ(message_of<std::runtime_error>([&] { map.transform({1, 1}); }), missing_matrix);
    });
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(map.is_valid());

    // The failed attempt kept both pairs, so one more is enough to solve.
    map.transformation_vector({{0, 1}, {10, 23}});
    EXPECT_TRUE(map.find_transformation_cv());
    // The point stands in parentheses because the macro would otherwise split its argument at the
    // comma inside the braces.
    EXPECT_EQ(map.transform({1, 1}), (point{12, 23}));
}

TEST(AffineTransformation2dTest, SourcePointsOnOneLineGiveNoMap) {
    // Three sources that span no area do not fix a map. For the first set the determinant of the
    // two edges is 1*2 - 1*2 = 0; in the second one edge has length zero.
    const std::vector<pair> degenerate[] = {
        {{{0, 0}, {10, 20}}, {{1, 1}, {12, 20}}, {{2, 2}, {10, 23}}},  // collinear
        {{{3, 4}, {10, 20}}, {{3, 4}, {12, 20}}, {{0, 1}, {10, 23}}},  // two coincide
    };
    for (const auto& pairs : degenerate) {
        affine_transformation_2d map;
        // A matrix set earlier does not survive a failed solution.
        map.set_transformation_matrix({1, 0, 0, 1, 0, 0});
        add_pairs(map, pairs);
        // Sources that cannot be solved give false, whereas too few pairs raise an exception.
        EXPECT_FALSE(map.find_transformation_cv());
        EXPECT_FALSE(map.is_valid());
        EXPECT_EQ(map.transformation_matrix(), std::vector<double>(6, 0.0));
        EXPECT_EQ(message_of<std::runtime_error>([&] { map.transform({1, 1}); }), missing_matrix);
    }
}

TEST(AffineTransformation2dTest, ANewMapHoldsSixZerosAndIsNotValid) {
    affine_transformation_2d map;
    EXPECT_FALSE(map.is_valid());
    EXPECT_EQ(map.transformation_matrix(), std::vector<double>(6, 0.0));
    EXPECT_EQ(message_of<std::runtime_error>([&] { map.transform({0, 0}); }), missing_matrix);
}

TEST(AffineTransformation2dTest, StoredCoefficientsAreTakenAsTheyAre) {
    affine_transformation_2d map;
    // Validity says that a matrix was set, not that it can be inverted: six zeros count as valid
    // and send each of these points to the origin.
    map.set_transformation_matrix(std::vector<double>(6, 0.0));
    EXPECT_TRUE(map.is_valid());
    for (const point p : {point{0, 0}, point{1, -1}, point{1e9, 3.5}}) EXPECT_EQ(map.transform(p), (point{0, 0}));

    const std::vector<double> k = {0.1, -2.5e-7, 1.0 / 3.0, 4e12, -0.001, 0.00050000000000000001};
    map.set_transformation_matrix(k);
    EXPECT_EQ(map.transformation_matrix(), k);
    // A unit point picks out one column plus the shift. The terms with factor zero add nothing, so
    // the sums can be compared exactly.
    EXPECT_EQ(map.transform({1, 0}), (point{k[0] + k[4], k[1] + k[5]}));
    EXPECT_EQ(map.transform({0, 1}), (point{k[2] + k[4], k[3] + k[5]}));
}

TEST(AffineTransformation2dTest, CoefficientListsOfAnotherLengthAreRefusedAndChangeNothing) {
    const std::vector<double> k = {1, 2, 3, 4, 5, 6};
    for (const std::size_t length : {0u, 5u, 7u}) {
        SCOPED_TRACE(length);
        affine_transformation_2d fresh;
        affine_transformation_2d set;
        set.set_transformation_matrix(k);
        // A refused list must leave both a fresh map and one with a matrix as they were. The value
        // 9.0 occurs in neither, so a partly copied list would show.
        for (auto* map : {&fresh, &set}) {
            EXPECT_EQ(message_of<std::invalid_argument>(
                          [&] { map->set_transformation_matrix(std::vector<double>(length, 9.0)); }),
                      "affine_transformation_2d::set_transformation_matrix() needs 6 coefficients");
        }
        EXPECT_FALSE(fresh.is_valid());
        EXPECT_EQ(fresh.transformation_matrix(), std::vector<double>(6, 0.0));
        EXPECT_TRUE(set.is_valid());
        EXPECT_EQ(set.transformation_matrix(), k);
    }
}

TEST(AffineTransformation2dTest, SettingCoefficientsKeepsTheStoredPairs) {
    affine_transformation_2d map;
    add_pairs(map, {{{0, 0}, {10, 20}}, {{1, 0}, {12, 20}}});
    map.set_transformation_matrix({1, 0, 0, 1, 0, 0});
    // With two pairs the solver throws before it touches the matrix, so the identity stays valid.
    // A failed solution from three pairs, by contrast, resets it.
    EXPECT_EQ(message_of<std::runtime_error>([&] { map.find_transformation_cv(); }), missing_points);
    EXPECT_TRUE(map.is_valid());
    EXPECT_EQ(map.transformation_matrix(), (std::vector<double>{1, 0, 0, 1, 0, 0}));

    // The third pair joins the two handed over before the matrix was set, and the solution then
    // replaces the identity.
    map.transformation_vector({{0, 1}, {10, 23}});
    EXPECT_TRUE(map.find_transformation_cv());
    expect_near_all(map.transformation_matrix(), {2, 0, 0, 3, 10, 20});
}

}  // namespace
