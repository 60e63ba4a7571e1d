/*
 * Checks that kvo_round<int, double> takes halves away from zero and gives 0 with one log record
 * for a value that has no int. A LogCapture made before the calls gathers the records: one capture
 * spans the whole table of good values and must stay empty, while the failing values each get
 * their own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvostdlib/math/kvo_round.h"

namespace {

using kelvora::kvostdlib::math::kvo_round;

const std::string kLead = "kvo_round could not correctly round a value: ";

TEST(KvoRoundTest, RoundsHalvesAwayFromZero) {
    struct Case {
        double x;
        int expected;
    };
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {-0.5, -1},
        {0.5, 1},
        {0.49, 0},
        {-0.49, 0},
        {0.0, 0},
        {2.4, 2},
        {2.6, 3},
        {-2.4, -2},
        {-2.6, -3},
        {1e9 + 0.5, 1000000001},
        {-536870912.0, -536870912},
    };
    kvokvd_test::LogCapture capture;
    for (const auto& c : cases) EXPECT_EQ((kvo_round<int, double>(c.x)), c.expected) << c.x;
    EXPECT_TRUE(capture.records().empty());
}

TEST(KvoRoundTest, ValuesWithoutAnIntegerGiveZeroAndOneRecordEach) {
    // NaN and the infinities have no integer at all; 3e9 and -3e9 are whole numbers but lie
    // outside a 32-bit int, which ends at 2147483647.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 3e9, -3e9};
    for (double x : values) {
        kvokvd_test::LogCapture capture;
        EXPECT_EQ((kvo_round<int, double>(x)), 0) << x;
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << x;
        EXPECT_EQ(records[0].channel, "KvoStdLib");
        EXPECT_EQ(records[0].severity, 2);
        EXPECT_TRUE(records[0].function && records[0].function->find("kvo_round") != std::string::npos);
        // With a start position of 0, rfind matches only at the front, so this is a prefix test.
        EXPECT_EQ(records[0].message.rfind(kLead, 0), 0u) << records[0].message;
        EXPECT_GT(records[0].message.size(), kLead.size());
    }
}

}  // namespace
