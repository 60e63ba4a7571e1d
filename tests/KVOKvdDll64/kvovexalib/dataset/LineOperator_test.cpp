/*
 * Checks the line operators that CLineOperator::Create returns for a LineOpID; each turns a line
 * of samples into a new line. Apply takes the output vector and a pointer pair for the input, and
 * the result has the input's length or is empty when the line is too short. Samples at or beyond
 * the limits L and U are markers, which the averaging and fitting operations count in but copy
 * unchanged. A table holds small lines with exact results, and separate tests cover fits, extreme
 * values and the creation of operators, also from several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvovexalib/dataset/DataRange.h"
#include "kvovexalib/dataset/LineOperator.h"
#include "support/case_name.h"

namespace {

using kelvora::kvovexalib::dataset::CLineOperator;
using kelvora::kvovexalib::dataset::LineOpID;
using kelvora::kvovexalib::dataset::SampleRange;

// The limits themselves are markers already, so ordinary samples run from L + 1 to U - 1.
constexpr int L = SampleRange::Min;  // -536870912
constexpr int U = SampleRange::Max;  // 536870911

std::vector<int> Apply(LineOpID id, const std::vector<int>& line) {
    auto op = CLineOperator::Create(id);
    std::vector<int> out{42, 43};  // stale content must go
    op->Apply(out, line.data(), line.data() + line.size());
    return out;
}

struct LineCase {
    const char* what;
    LineOpID id;
    std::vector<int> line;
    std::vector<int> expected;
};

class LineOperationTable : public ::testing::TestWithParam<LineCase> {};

// `what` is printed on failure and also supplies the name of the test case.
TEST_P(LineOperationTable, ProcessesLine) {
    const LineCase& c = GetParam();
    EXPECT_EQ(Apply(c.id, c.line), c.expected) << c.what;
}

// In "avg integer mean" the sum 101 over 4 truncates to 25, which gives -15, -5, 5 and 16. In "avg
// clamps above" the mean is -268435455; subtracting it from U - 1 gives 805306365, which is held
// at U. In "plain on a parabola" the best line is 3j - 1, with values -1, 2, 5 and 8, and the
// differences are 1, -1, -1 and 1.
INSTANTIATE_TEST_SUITE_P(
    AllOperations, LineOperationTable,
    ::testing::Values(
        LineCase{"raw empty", LineOpID::Raw, {}, {}},
        LineCase{"raw keeps markers", LineOpID::Raw, {L, 5, U, -7, 2147483647}, {L, 5, U, -7, 2147483647}},
        LineCase{"avg empty", LineOpID::Avg, {}, {}},
        LineCase{"avg integer mean", LineOpID::Avg, {10, 20, 30, 41}, {-15, -5, 5, 16}},
        LineCase{"avg mean truncates toward zero", LineOpID::Avg, {-3, -4}, {0, -1}},
        LineCase{"avg marker counts in mean, is copied", LineOpID::Avg, {L, 100, 200}, {L, 178956970, 178957070}},
        // means chosen so that one corrected value leaves the range
        LineCase{"avg clamps above",
                 LineOpID::Avg,
                 {U - 1, -(U - 1), -(U - 1), -(U - 1)},
                 {U, -268435455, -268435455, -268435455}},
        LineCase{"avg clamps below", LineOpID::Avg, {L + 1, U - 1, U - 1, U - 1}, {L, 268435456, 268435456, 268435456}},
        LineCase{"plain too short", LineOpID::Plain, {1, 2, 3}, {}},
        LineCase{"plain removes a line", LineOpID::Plain, {0, 10, 20, 30}, {0, 0, 0, 0}},
        LineCase{"plain on a parabola", LineOpID::Plain, {0, 1, 4, 9}, {1, -1, -1, 1}},
        LineCase{"parable too short", LineOpID::Parable, {0, 1, 4}, {}},
        LineCase{"parable removes a parabola", LineOpID::Parable, {0, 1, 4, 9}, {0, 0, 0, 0}},
        LineCase{"diff empty", LineOpID::Diff, {}, {}}, LineCase{"diff single", LineOpID::Diff, {5}, {}},
        LineCase{"diff pair", LineOpID::Diff, {5, 7}, {2, 2}},
        LineCase{"diff repeats last", LineOpID::Diff, {1, 4, 9, 16}, {3, 5, 7, 7}},
        LineCase{"diff neither tests nor clamps", LineOpID::Diff, {U, L}, {-1073741823, -1073741823}},
        LineCase{"diff wraps like 32-bit hardware", LineOpID::Diff, {2147483647, -2147483647 - 1}, {1, 1}},
        LineCase{"polyfit4 too short", LineOpID::PolyFit4, {1, 2, 3}, {}}),
    ozu_test::case_name_from_what);

TEST(LineOperationTest, PlainKeepsMarkersOfAFittedLine) {
    // Markers take part in the fit but are copied unchanged.
    const std::vector<int> line{U, 0, 0, 0, 0};
    const std::vector<int> out = Apply(LineOpID::Plain, line);
    ASSERT_EQ(out.size(), line.size());
    // The fitted line is at 0.6 * U for index 0, so a sample treated normally would come out near
    // 0.4 * U.
    EXPECT_EQ(out[0], U);
}

TEST(LineOperationTest, PolyFit4RemovesAnIntegerQuartic) {
    std::vector<int> line;
    for (int j = 0; j < 20; ++j) line.push_back(3 * j * j * j * j - 50 * j * j * j + 7 * j * j - 1000 * j + 123456);
    const std::vector<int> out = Apply(LineOpID::PolyFit4, line);
    ASSERT_EQ(out.size(), line.size());
    // The fit is computed with rounding, so a difference of one is accepted in place of an exact
    // zero.
    for (std::size_t j = 0; j < out.size(); ++j) EXPECT_LE(std::abs(out[j]), 1) << "at " << j;
}

TEST(LineOperationTest, PolyFit4OnFourSamplesGivesAllOrNothing) {
    // The 5x5 normal matrix is singular in exact arithmetic; rounding decides.
    const std::vector<int> out = Apply(LineOpID::PolyFit4, {0, 1, 4, 9});
    // Four samples cannot determine the five coefficients of a quartic, so both outcomes are
    // accepted.
    EXPECT_TRUE(out.empty() || out.size() == 4u);
}

TEST(LineOperationTest, RunawayFitNeitherOverflowsNorLeavesTheRange) {
    // Samples beyond the 30-bit range are markers, yet they drive the fit: the
    // straight line through this one passes about -1.08 * 2^31 at index 0,
    // outside the 32-bit range.
    constexpr int lowest = -2147483647 - 1;
    constexpr int highest = 2147483647;
    // The first sample alone lies inside the range; the other seven are markers and must come back
    // unchanged.
    const std::vector<int> line{0, lowest, lowest, lowest, lowest, highest, highest, highest};
    // Raw and Diff are left out, as they do not clamp their results.
    for (LineOpID id : {LineOpID::Avg, LineOpID::Plain, LineOpID::Parable, LineOpID::PolyFit4}) {
        const std::vector<int> out = Apply(id, line);
        ASSERT_EQ(out.size(), line.size()) << static_cast<int>(id);
        EXPECT_TRUE(out[0] >= L && out[0] <= U) << static_cast<int>(id);
        for (std::size_t j = 1; j < out.size(); ++j) EXPECT_EQ(out[j], line[j]);
    }
    // Zero minus the fitted value is about +1.08 * 2^31, more than an int can hold, so it must be
    // clamped before it is stored as one.
    EXPECT_EQ(Apply(LineOpID::Plain, line)[0], U);
}

TEST(LineOperationTest, CreateGivesEachKeyItsOperation) {
    for (int key = 0; key <= 5; ++key) {
        auto op = CLineOperator::Create(static_cast<LineOpID>(key));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(static_cast<int>(op->GetID()), key);
    }
}

TEST(LineOperationTest, CreateRefusesAnUnknownKey) {
    try {
        // Keys 0 to 5 are registered, which makes 6 the first unknown one. The message is compared
        // word for word.
        CLineOperator::Create(static_cast<LineOpID>(6));
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(LineOperationTest, ConcurrentFirstCreatesAreSafe) {
    // Only the first use in the process fills the registry; start all threads
    // together so that they race for it (meaningful under the sanitizer build
    // when this test runs alone, as ctest runs it).
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector is not resized, so no lock is needed. The
    // start value -1 would expose a thread that stored nothing.
    std::vector<int> ids(8, -1);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ids] {
            // Eight threads share six keys, so keys 0 and 1 are each requested by two threads.
            auto op = CLineOperator::Create(static_cast<LineOpID>(t % 6));
            ids[static_cast<std::size_t>(t)] = static_cast<int>(op->GetID());
        });
    }
    // All threads are joined before `ids` is read, which makes their writes visible here.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ids[static_cast<std::size_t>(t)], t % 6);
}

}  // namespace
