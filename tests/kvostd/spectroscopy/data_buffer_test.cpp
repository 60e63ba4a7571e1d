/*
 * Checks the conversion of stored 32-bit samples into physical values and the bookkeeping of lines
 * around it. Each line has raw samples and a scaling of minimum, range and unit;
 * compute_physical_line() joins the two on request, and a signal announces each accepted change.
 * Access beyond the last line is handled in three ways: writes are ignored, computing gives an
 * empty line, and physical() logs and throws.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;

// The conversion written out in its defined order.
double reference(std::int32_t r, double min, double max) {
    // Shifting by 2^31 moves the samples to 0 .. 2^32 - 1, and 4294967295 is the width of that
    // span. The multiplication comes before the division; another order can round differently and
    // would break the bit-exact comparison.
    return ((static_cast<double>(r) + 2147483648.0) * (max - min)) / 4294967295.0 + min;
}

TEST(DataBuffer, RawToPhysicalMapsTheSampleRangeOntoTheAxis) {
    const double min = -1e-6, max = 1e-6;
    const std::vector<std::int32_t> raw = {std::numeric_limits<std::int32_t>::min(), 0,
                                           std::numeric_limits<std::int32_t>::max()};
    std::vector<double> out(raw.size(), 99.0);
    double* end = data_buffer::raw_to_physical(raw.data(), raw.data() + raw.size(), out.data(), {min, max});
    EXPECT_EQ(end, out.data() + out.size());

    // The lowest sample gives 0 * range / span + min, which is min without any rounding.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), std::bit_cast<std::uint64_t>(min));
    // Sample 0 lies at 2147483648 / 4294967295 of the range, a little over one half, as the
    // samples reach one step further below zero than above it.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out[1]),
              std::bit_cast<std::uint64_t>(((0 + 2147483648.0) * 2e-6) / 4294967295.0 + (-1e-6)));
    EXPECT_GT(out[1], 0.0) << "slightly above the midpoint";
    // The tolerance is the distance from max to the next larger double.
    EXPECT_LE(std::abs(out[2] - max), std::nextafter(max, 2.0) - max);

    // Nothing is written for a reversed range.
    std::vector<double> untouched(2, 99.0);
    EXPECT_EQ(data_buffer::raw_to_physical(raw.data() + 2, raw.data(), untouched.data(), {min, max}), untouched.data());
    EXPECT_EQ(untouched, (std::vector<double>{99.0, 99.0}));
}

TEST(DataBuffer, WholeLineConversionEqualsTheScalarFormulaBitForBit) {
    // Long enough for any vectorised form of the loop to run, with a tail.
    std::vector<std::int32_t> raw;
    std::uint32_t state = 12345u;
    // 1027 is 1024 + 3, so a loop taking 2, 4 or 8 samples at once leaves a remainder to be
    // handled separately.
    for (int i = 0; i < 1027; ++i) {
        // Unsigned arithmetic wraps at 2^32 by definition, so the fixed start value yields the
        // same samples, negative ones included, on every run.
        state = state * 1664525u + 1013904223u;
        raw.push_back(static_cast<std::int32_t>(state));
    }
    data_buffer buffer(1);
    buffer.set_raw_line(0, raw);
    buffer.set_line_scaling(0, {-3.7e-7, 1.9e-6, {kelvora::kvostd::util::unit::meter}});
    const auto values = buffer.compute_physical_line(0);
    ASSERT_EQ(values.size(), raw.size());
    // The scaling stores a range, but the formula works with max - min. Adding min and taking it
    // off again can round, so the reference has to go the same way instead of using 1.9e-6
    // directly.
    const double max = -3.7e-7 + 1.9e-6;
    for (std::size_t i = 0; i < raw.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]),
                  std::bit_cast<std::uint64_t>(reference(raw[i], -3.7e-7, max)))
            << i;
}

TEST(DataBuffer, LinesScalingsAndTheirAbsence) {
    data_buffer buffer(3);
    EXPECT_EQ(buffer.line_count(), 3u);
    // Never set: the largest double, its negative and metre.
    EXPECT_EQ(buffer.physical(2).min_, std::numeric_limits<double>::max());
    EXPECT_EQ(buffer.physical(2).range_, -std::numeric_limits<double>::max());
    EXPECT_EQ(buffer.physical(2).unit_.type_, 0);

    std::vector<std::size_t> raw_changed, scaling_changed;
    auto c1 = buffer.raw_line_changed_.connect([&](std::size_t line) { raw_changed.push_back(line); });
    auto c2 = buffer.scaling_changed_.connect([&](std::size_t line) { scaling_changed.push_back(line); });

    buffer.set_raw_line(1, {1, 2, 3});
    buffer.set_raw_line(1, {7});  // replaces, not appends
    buffer.set_line_scaling(1, {5.0, 0.0, {kelvora::kvostd::util::unit::volt}});
    buffer.set_raw_line(3, {1});  // beyond the line count: ignored, not announced
    buffer.set_line_scaling(3, {});
    EXPECT_EQ(raw_changed, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(scaling_changed, (std::vector<std::size_t>{1}));
    EXPECT_EQ(buffer.line_count(), 3u);

    // A line of range 0 gives min for every sample.
    EXPECT_EQ(buffer.compute_physical_line(1), (std::vector<double>{5.0}));
    buffer.set_raw_line(1, {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max()});
    EXPECT_EQ(buffer.compute_physical_line(1), (std::vector<double>{5.0, 5.0, 5.0}));
    EXPECT_EQ(buffer.physical(1).unit_.type_, kelvora::kvostd::util::unit::volt);

    EXPECT_TRUE(buffer.compute_physical_line(0).empty()) << "never written";
    EXPECT_TRUE(buffer.compute_physical_line(3).empty()) << "index = line count";
}

TEST(DataBuffer, PhysicalBeyondTheLastLineLogsAndThrowsANestedOutOfRange) {
    data_buffer buffer(5);
    buffer.set_line_scaling(4, {1.0, 2.0, {kelvora::kvostd::util::unit::newton}});
    EXPECT_EQ(buffer.physical(4).min_, 1.0);
    EXPECT_EQ(buffer.physical(4).range_, 2.0);

    bool nested_out_of_range = false;
    std::string nested_text;
    const auto records = ozu_test::records_logged_while("data_buffer", log_level::error, [&] {
        try {
            buffer.physical(5);
        } catch (const std::exception& outer) {
            try {
                // Does nothing when the exception carries no nested one; the flag then stays false
                // and the expectation after the block fails.
                std::rethrow_if_nested(outer);
            } catch (const std::out_of_range& inner) {
                nested_out_of_range = true;
                nested_text = inner.what();
            }
        }
    });
    EXPECT_TRUE(nested_out_of_range);
    EXPECT_EQ(nested_text, "invalid vector<T> subscript");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "data_buffer::physical() Invalid access with index 5");

    // Reaches the const form of physical(), which has to throw as well.
    const data_buffer& read_only = buffer;
    EXPECT_THROW(read_only.physical(17), std::exception);
}

TEST(DataBuffer, CopyTakesLinesAndScalingsButNoSlots) {
    data_buffer original(2);
    original.set_raw_line(0, {1, 2});
    original.set_line_scaling(0, {0.0, 1.0, {kelvora::kvostd::util::unit::meter}});
    int calls = 0;
    auto connection = original.raw_line_changed_.connect([&](std::size_t) { ++calls; });

    data_buffer copy(original);
    EXPECT_EQ(copy.line_count(), 2u);
    EXPECT_EQ(copy.compute_physical_line(0), original.compute_physical_line(0));
    copy.set_raw_line(1, {3});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(original.compute_physical_line(1).empty());

    data_buffer assigned(7);
    // Assignment replaces the line count as well, here 7 by 2, and brings no connection along: the
    // write below leaves calls at 0.
    assigned = original;
    EXPECT_EQ(assigned.line_count(), 2u);
    assigned.set_raw_line(0, {4});
    EXPECT_EQ(calls, 0);
}

}  // namespace
