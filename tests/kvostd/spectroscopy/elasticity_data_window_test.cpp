#include "kvostd/spectroscopy/elasticity_data_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kelvora::kvostd::spectroscopy;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Positions 100, 101, ... so that the kept positions name the kept indices.
std::vector<double> positions(std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 100.0 + static_cast<double>(i);
    return x;
}

std::vector<double> at(const std::vector<double>& values, const std::vector<std::size_t>& indices) {
    std::vector<double> picked;
    for (std::size_t i : indices) picked.push_back(values[i]);
    return picked;
}

struct rising_case {
    std::string name;
    std::vector<double> y;
    std::vector<std::size_t> kept;
};

TEST(elasticity_data_window, rising_part_runs_from_forty_to_ninety_nine_percent_above_the_baseline) {
    const std::vector<rising_case> cases = {
        // Below 10 points the baseline is 0: levels 3.2 and 7.92.
        {"nine points", {-5, 1, 2, 3, 4, 5, 6, 7, 8}, {4, 5, 6, 7}},
        // 15 points: the first force (3) over 1.5 gives the baseline 2, not
        // the mean 3; level 5.2 keeps the 5.5, level 5.8 would not.
        {"real divisor", {3, 0, 0, 0, 1, 2, 3, 4, 5, 5.5, 7, 8, 9, 10, 10}, {9, 10, 11, 12}},
        // Levels are left by the last force below them, also after a dip.
        {"last force below", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 1, 6, 8, 10}, {12, 13}},
        // The largest force (-2.1) lies below the baseline -3 / 1.5 = -2.
        {"top below baseline",
         {-3, -2.9, -2.8, -2.7, -2.6, -2.5, -2.4, -2.3, -2.2, -2.15, -2.14, -2.13, -2.12, -2.11, -2.1},
         {}},
        {"no forces", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = positions(c.y.size() + 1);  // one position too many: dropped
        auto y = c.y;
        select_rising_part(x, y);
        EXPECT_EQ(y, at(c.y, c.kept));
        EXPECT_EQ(x, at(positions(c.y.size()), c.kept));
    }
}

struct force_window_case {
    std::string name;
    std::vector<double> y;
    double begin;
    double end;
    std::vector<std::size_t> kept;
};

TEST(elasticity_data_window, force_window_keeps_the_points_between_the_two_levels) {
    const std::vector<double> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<force_window_case> cases = {
        {"between", ramp, 2.5, 7.5, {3, 4, 5, 6, 7}},
        {"begin below every force", ramp, -1.0, 7.5, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"end above every force", ramp, 2.5, 100.0, {3, 4, 5, 6, 7, 8, 9}},
        // Nothing would be left after the lower cut: only the upper applies.
        {"begin above end", ramp, 7.5, 2.5, {0, 1, 2}},
        {"nothing between", ramp, 2.2, 2.7, {0, 1, 2}},
        {"end below every force", ramp, -2.0, -1.0, {}},
        {"begin NaN", ramp, nan, 7.5, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"end NaN", ramp, 2.5, nan, {}},
        // The last force below each level counts, not the first.
        {"not monotonic", {0, 5, 1, 6, 2, 7, 8}, 3.0, 7.5, {5}},
        {"no forces", {}, 1.0, 2.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = positions(c.y.size() + 1);
        auto y = c.y;
        select_force_window(x, y, c.begin, c.end);
        EXPECT_EQ(y, at(c.y, c.kept));
        EXPECT_EQ(x, at(positions(c.y.size()), c.kept));
    }
}

}  // namespace
