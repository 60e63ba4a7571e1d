/*
 * Checks how a builder turns its stored values and settings into linear and logarithmic
 * histograms. Bin count and range are either fixed by setters or derived from the values, and the
 * tests compare the resulting axis edges and counts with figures that can be worked out by hand.
 * Further tests pin the texts of exceptions and warnings, the handling of values that are
 * replaced, added or cleared, and the independence of copies, including copies taken while another
 * thread adds values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/spectroscopy/histogram_builder.h"
#include "kvostd/util/log.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

using kelvora::kvostd::spectroscopy::histogram_builder;
using namespace kelvora::kvostd::util;

const double histogram_inf = std::numeric_limits<double>::infinity();
const double histogram_nan = std::numeric_limits<double>::quiet_NaN();

// Reads the bins in axis order and converts them to double, so that linear and log histograms can
// both be compared with a plain vector.
template <class Histogram>
std::vector<double> counts(const Histogram& h) {
    std::vector<double> result;
    for (int i = 0; i < h.axis().size(); ++i) result.push_back(static_cast<double>(h.at(i)));
    return result;
}

// Includes both ends. n must be at least 2, since n = 1 would divide zero by zero and yield NaN.
std::vector<double> evenly_spaced(double first, double last, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(first + (last - first) * i / (n - 1));
    return v;
}

TEST(HistogramBuilderTest, ConstructedSettingsChooseBinsAndNiceRangeFromTheValues) {
    histogram_builder builder;
    builder.set_values(evenly_spaced(0.13, 0.87, 16));
    // The root of 16. The values run from 0.13 to 0.87 in steps of about 0.049, and the range
    // widens to 0.1 and 0.9, which makes bins 0.2 wide with four values in each.
    EXPECT_EQ(builder.bin_count(), 4u);
    const auto [min, max] = builder.range();
    EXPECT_NEAR(min, 0.1, 1e-12);
    EXPECT_NEAR(max, 0.9, 1e-12);

    const auto h = builder.build();
    EXPECT_EQ(h.size(), 4);  // no underflow or overflow bin
    EXPECT_EQ(h.axis().metadata(), "");
    EXPECT_NEAR(h.axis().value(0), 0.1, 1e-12);
    EXPECT_NEAR(h.axis().value(1), 0.3, 1e-12);
    EXPECT_EQ(counts(h), (std::vector<double>{4, 4, 4, 4}));

    // Negative values round outwards too.
    builder.set_values({-0.037, 0.01, 0.02, 0.03});
    EXPECT_EQ(builder.bin_count(), 2u);
    const auto [neg_min, neg_max] = builder.range();
    EXPECT_NEAR(neg_min, -0.05, 1e-12);
    EXPECT_NEAR(neg_max, 0.05, 1e-12);
    // Two bins over -0.05 to 0.05 meet at 0, so -0.037 falls into the first and the three positive
    // values into the second.
    EXPECT_EQ(counts(builder.build()), (std::vector<double>{1, 3}));
}

// Truncation shows at 99, whose root of about 9.95 gives 9 bins and not 10. No values give 0 bins,
// which a build then refuses.
TEST(HistogramBuilderTest, AutomaticBinsAreTheTruncatedRootOfTheValueCount) {
    histogram_builder builder;
    for (const auto& [n, bins] :
         std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 0}, {1, 1}, {99, 9}, {100, 10}}) {
        builder.set_values(std::vector<double>(n, 1.0));
        EXPECT_EQ(builder.bin_count(), bins) << n << " values";
    }
    // The builder still holds 100 values here, so 7 shows that the fixed count wins once the
    // automatic choice is off.
    builder.set_auto_bins(false).set_bin_count(7);
    EXPECT_EQ(builder.bin_count(), 7u);
}

// One row of the table below. bins has no effect while auto_bins is set, and the stored range
// matters under auto_range when there are no values. The counts and axis ends are compared only if
// error is empty.
struct linear_case {
    const char* name;
    std::vector<double> values;
    bool auto_range;
    bool auto_bins;
    std::uint32_t bins;
    double range_min;
    double range_max;
    std::string error;                // empty: the build succeeds
    std::vector<double> counts = {};  // when it does
    double axis_min = 0;
    double axis_max = 0;
};

TEST(HistogramBuilderTest, LinearBuildCountsHalfOpenBinsOrRefusesTheAxis) {
    // Bins include their lower edge and exclude their upper one: with four bins over 0 to 1, 0.25
    // goes to the second bin and 1 is dropped. In the Pa row four values give two bins that meet
    // at 2e6, so the largest value counts in the second. In the row from 1 to 6 the bins meet at
    // 3.5, which splits the values two and two. The second row has both zero bins and an empty
    // range and expects the bins message, so the bin count is checked first.
    const linear_case cases[] = {
        {"fixed range, automatic bins, no values", {}, false, true, 32, 0, 1, "bins > 0 required"},
        {"constructed range, automatic bins, no values", {}, true, true, 32, 0, 0, "bins > 0 required"},
        {"the range maximum is not counted", {0, 0.5, 1}, false, false, 4, 0, 1, "", {1, 0, 1, 0}, 0, 1},
        {"outside, NaN and infinity are not counted",
         {-0.1, histogram_nan, histogram_inf, -histogram_inf, 0.25, 0.999},
         false,
         false,
         4,
         0,
         1,
         "",
         {0, 1, 0, 1},
         0,
         1},
        {"all values equal and too large to widen", {1e20, 1e20, 1e20}, true, true, 32, 0, 0, "range of axis is zero"},
        // 1e-15 is nothing beside 2e6: the nice range would end at 2 MPa.
        {"the largest value on a rounded edge, in Pa",
         {1e6, 1.2e6, 1.5e6, 2e6},
         true,
         true,
         32,
         0,
         0,
         "",
         {3, 1},
         1e6,
         3e6},
        // 1.9996 rounds down to 2 within the rounding's tolerance, and 5 is
        // the upper edge of bins 2 wide.
        {"the smallest value just below a nice number, the largest on an edge",
         {1.9996, 3, 4, 5},
         true,
         true,
         32,
         0,
         0,
         "",
         {2, 2},
         1,
         6},
        {"fixed empty range", {0.5}, false, false, 4, 2, 2, "range of axis is zero"},
        {"no values, automatic range falls back to the stored one", {}, true, false, 4, 0, 1, "", {0, 0, 0, 0}, 0, 1},
        {"infinite range", {0.5}, false, false, 4, 0, histogram_inf, "forward transform of start or stop invalid"},
        {"NaN among automatic values",
         {histogram_nan, 1, 2},
         true,
         false,
         4,
         0,
         1,
         "forward transform of start or stop invalid"},
    };
    for (const linear_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each row, so no setting or value carries over from the row before.
        histogram_builder builder;
        builder.set_values(std::vector<double>(c.values))
            .set_auto_range(c.auto_range)
            .set_auto_bins(c.auto_bins)
            .set_bin_count(c.bins)
            .set_range(c.range_min, c.range_max);
        if (!c.error.empty()) {
            EXPECT_EQ(ozu_test::thrown_text<std::invalid_argument>([&] { (void)builder.build(); }), c.error);
            continue;
        }
        const auto h = builder.build();
        EXPECT_EQ(counts(h), c.counts);
        EXPECT_DOUBLE_EQ(h.axis().value(0), c.axis_min);
        // The index one past the last bin gives the upper end of the axis.
        EXPECT_DOUBLE_EQ(h.axis().value(h.axis().size()), c.axis_max);
    }
}

// The upper end is the lower end times a power of ten, not the maximum passed to set_range. Here
// 0.5 over three decades gives 500 although the range says 1, and the three bins meet at 5 and 50.
// So 0.5 and 2 fall into the first bin, 20 into the second, 200 and 499 into the third. The number
// of decades is not set before the first build, so 3 is what a constructed builder uses.
TEST(HistogramBuilderTest, LogBuildSpansTheDecadesFromTheLowerEnd) {
    histogram_builder builder;
    builder.set_values({0.4, 0.5, 2, 20, 200, 499, 500, 0, -1, histogram_nan})
        .set_auto_range(false)
        .set_auto_bins(false)
        .set_bin_count(3)
        .set_range(0.5, 1);
    const auto h = builder.build_log();
    EXPECT_EQ(h.size(), 3);
    EXPECT_DOUBLE_EQ(h.axis().value(0), 0.5);
    EXPECT_NEAR(h.axis().value(1), 5, 1e-12);
    EXPECT_NEAR(h.axis().value(3), 500, 1e-10);
    // Below the range, at its maximum, 0, negative and NaN are not counted.
    EXPECT_EQ(counts(h), (std::vector<double>{2, 1, 2}));

    builder.set_decades(1);
    const auto one_decade = builder.build_log();
    EXPECT_NEAR(one_decade.axis().value(3), 5, 1e-12);
    // Zero decades put both ends at 0.5, which the axis refuses as an empty range.
    builder.set_decades(0);
    EXPECT_EQ(ozu_test::thrown_text<std::invalid_argument>([&] { (void)builder.build_log(); }), "range of axis is zero");
    // The decades are made valid again first, so that the missing bins are the one thing left to
    // refuse.
    builder.set_decades(3).set_bin_count(0);
    EXPECT_EQ(ozu_test::thrown_text<std::invalid_argument>([&] { (void)builder.build_log(); }), "bins > 0 required");
}

// Builds a log histogram over a range that starts below zero; returns the
// builder's warnings.
std::vector<std::string> truncated_build_warnings() {
    histogram_builder builder;
    builder.set_values({3e-20, 3e-19, 1, 0})
        .set_auto_range(false)
        .set_auto_bins(false)
        .set_bin_count(30)
        .set_range(-2, 5);
    std::vector<std::string> lines;
    // The build runs once, inside the expression the loop iterates over, and the body then sees
    // the finished records. The expectations in the callback therefore run in each test that calls
    // this helper.
    for (const ozu_test::log_record& r : ozu_test::records_logged_while("histogram_builder", log_level::warning, [&] {
             const auto h = builder.build_log();
             EXPECT_EQ(h.size(), 30);
             // The lower end of -2 has no logarithm and is replaced by 1e-20. Three decades up
             // from there end at 1e-17.
             EXPECT_DOUBLE_EQ(h.axis().value(0), 1e-20);
             EXPECT_NEAR(h.axis().value(30), 1e-17, 1e-29);
             // Ten bins per decade; 1 lies far above the axis.
             std::vector<double> expected(30, 0.0);
             // 3e-20 lies 0.477 decades above the lower end, which at ten bins per decade is bin
             // 4. 3e-19 lies one decade further up, in bin 14. The value 0 is not counted.
             expected[4] = 1;
             expected[14] = 1;
             EXPECT_EQ(counts(h), expected);
         })) {
        lines.push_back(r.message);
    }
    return lines;
}

// Listed in the order in which they are logged. The whole vectors are compared, so an additional
// warning or a swapped order fails as well.
const std::vector<std::string> truncation_warnings = {
    "Can't build logscale histogram with negative or zero binning range: [-2;5.5] Range will be truncated",
    "Truncated histogram logscale binning to: [1e-20;5.5]",
};

TEST(HistogramBuilderLogTest, NonPositiveLowerEndIsReplacedWithTwoWarnings) {
    EXPECT_EQ(truncated_build_warnings(), truncation_warnings);
}

TEST(HistogramBuilderLogTest, WarningsWriteNumbersTheSameUnderADecimalCommaLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    EXPECT_EQ(truncated_build_warnings(), truncation_warnings);
}

// The stored values include -1 and 0, yet the log build stays quiet: a warning depends on the
// lower end of the range, not on the values. A linear build accepts a negative lower end as it is.
TEST(HistogramBuilderLogTest, PositiveRangesAndLinearBuildsLogNothing) {
    histogram_builder builder;
    builder.set_values({-1, 0, 1, 2}).set_auto_range(false).set_auto_bins(false).set_bin_count(4);
    EXPECT_TRUE(ozu_test::records_logged_while("histogram_builder", log_level::warning, [&] {
                    builder.set_range(-2, 2);
                    (void)builder.build();
                    builder.set_range(0.5, 1);
                    (void)builder.build_log();
                }).empty());
}

TEST(HistogramBuilderTest, ValuesAreReplacedAddedAndCleared) {
    histogram_builder builder;
    EXPECT_TRUE(builder.empty());
    std::vector<double> values{1, 2};
    builder.set_values(std::move(values));
    // The builder takes over the vector's contents, so callers must not expect to keep their
    // values after moving them in.
    EXPECT_TRUE(values.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    EXPECT_FALSE(builder.empty());
    builder.add_values({3, 4}).set_auto_bins(false).set_bin_count(4).set_auto_range(false).set_range(0, 4);
    // Added values join the earlier ones. Of 1, 2, 3 and 4 the last lies on the upper end of the
    // range and is not counted.
    EXPECT_EQ(counts(builder.build()), (std::vector<double>{0, 1, 1, 1}));
    builder.clear().add_values({0.5});
    // clear drops the values but keeps the settings: 0.5 still lands in the first of four bins
    // over 0 to 4.
    EXPECT_EQ(counts(builder.build()), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_TRUE(builder.clear().empty());
}

TEST(HistogramBuilderTest, CopyTakesSettingsAndValuesAndIsIndependent) {
    histogram_builder source;
    source.set_values({0.5, 1.5, 1.7}).set_auto_range(false).set_auto_bins(false).set_bin_count(3).set_range(0, 3);
    source.set_decades(2);
    const histogram_builder copy(source);
    // Changes the values and all the settings of the source, so that any state shared with the
    // copy would show in the checks below.
    source.clear().set_bin_count(5).set_range(0, 10).set_decades(4);

    EXPECT_EQ(copy.bin_count(), 3u);
    EXPECT_EQ(copy.range(), (std::pair<double, double>{0, 3}));
    EXPECT_EQ(counts(copy.build()), (std::vector<double>{1, 2, 0}));
    histogram_builder log_copy(copy);
    log_copy.set_range(1, 2);
    // The two decades survive both copies: from 1 they reach 100, where the source's new setting
    // would give 10000.
    EXPECT_NEAR(log_copy.build_log().axis().value(3), 100, 1e-10);

    // A copy taken while another thread fills the source sees whole additions only.
    histogram_builder filled;
    // The settings are complete before the thread starts, so from then on only the values change.
    filled.set_auto_range(false).set_auto_bins(false).set_bin_count(4).set_range(0, 4);
    std::thread filler([&] {
        for (int i = 0; i < 500; ++i) filled.add_values({1, 2, 3});
    });
    for (int i = 0; i < 50; ++i) {
        // The values 1, 2 and 3 have a bin each and are added together, so a copy that caught half
        // an addition would show unequal counts. The build works on the temporary copy, not on the
        // builder being filled.
        const std::vector<double> c = counts(histogram_builder(filled).build());
        // These checks must not leave the test early as an ASSERT would: destroying a thread that
        // has not been joined ends the program.
        EXPECT_EQ(c[1], c[2]);
        EXPECT_EQ(c[2], c[3]);
    }
    // After the join all 500 additions are in, so the last copy has exact counts to meet.
    filler.join();
    EXPECT_EQ(counts(histogram_builder(filled).build()), (std::vector<double>{0, 500, 500, 500}));
}

}  // namespace
