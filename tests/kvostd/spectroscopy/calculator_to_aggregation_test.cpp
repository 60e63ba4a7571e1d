/*
 * Checks the sample standard deviation and the two calculators that collect pushed values in a
 * result record. Each push() appends a value and hands back the record, clear() empties the
 * values, and for the average only result() updates mean and spread. The average keeps one record
 * throughout, so a reference taken early shows later changes, and shared ownership lets that
 * record outlive its calculator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"
#include "kvostd/spectroscopy/standard_deviation.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using average = calculator_to_aggregation_average;
using histogram_calculator = calculator_to_aggregation_histogram;

TEST(StandardDeviationTest, SampleStandardDeviationWithADivisorOfAtLeastOne) {
    struct sd_case {
        std::vector<double> values;
        double expected;
    };
    // The first case has mean 5 and squared deviations summing to 32, divided by 8 - 1 = 7. The
    // single 4 gets the mean 4 / 2 = 2, so its squared deviation is 4 and, with the divisor held
    // at 1, the result is 2.
    const sd_case cases[] = {
        {{2, 4, 4, 4, 5, 5, 7, 9}, std::sqrt(32.0 / 7.0)},
        {{1, 3}, std::sqrt(2.0)},
        {{-1e6, 1e6}, std::sqrt(2.0) * 1e6},
        {{4}, 2.0},  // one value: the mean is taken over two
        {{}, 0.0},
    };
    for (const sd_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        // The tolerance is relative so that it suits values near 1e6 as well; for the empty input
        // it is 0 and the result must be exactly 0.
        EXPECT_NEAR(standard_deviation(c.values), c.expected, c.expected * 1e-12);
    }
}

// Casting a reference throws std::bad_cast on a record of another type, so a wrong record fails
// the test.
const average::result_data_avg& as_avg(const calculator_to_aggregation::result_data& r) {
    return dynamic_cast<const average::result_data_avg&>(r);
}

TEST(CalculatorToAggregationAverageTest, ResultRecomputesMeanAndSpreadOfTheValuesHeld) {
    average calc;
    EXPECT_EQ(calc.name(), "Average");
    EXPECT_EQ(&calc.name(), &calc.name());
    EXPECT_EQ(average::class_name(), "Average");

    average::parameters_avg p;
    EXPECT_EQ(p.count_, 1u);
    // Neither a count of 0 nor one of 1 limits what is collected: both pushed values are held
    // below.
    p.count_ = 0;
    calc.set_parameters(p);
    const average::result_data_avg& pushed = as_avg(calc.push(1));
    p.count_ = 1;
    calc.set_parameters(p);
    calc.push(3);
    // Pushing only collects.
    EXPECT_EQ(pushed.data_, (std::vector<double>{1, 3}));
    EXPECT_EQ(pushed.mean_, 0.0);
    EXPECT_EQ(pushed.std_deviation_, 0.0);

    const average::result_data_avg& r = as_avg(calc.result());
    EXPECT_EQ(&r, &pushed);
    EXPECT_EQ(r.data_, (std::vector<double>{1, 3}));
    EXPECT_DOUBLE_EQ(r.mean_, 2.0);
    EXPECT_DOUBLE_EQ(r.std_deviation_, std::sqrt(2.0));

    // One value gives a mean but no spread: the last spread stays.
    calc.clear();
    EXPECT_TRUE(r.data_.empty());
    // clear() drops the values but leaves the computed mean standing until a later result()
    // replaces it.
    EXPECT_DOUBLE_EQ(r.mean_, 2.0);
    calc.push(10);
    calc.result();
    EXPECT_DOUBLE_EQ(r.mean_, 10.0);
    EXPECT_DOUBLE_EQ(r.std_deviation_, std::sqrt(2.0));

    // No value at all: both keep their last result.
    calc.clear();
    calc.result();
    EXPECT_DOUBLE_EQ(r.mean_, 10.0);
    EXPECT_DOUBLE_EQ(r.std_deviation_, std::sqrt(2.0));
}

TEST(CalculatorToAggregationAverageTest, RefusesForeignParametersAndStaysUsable) {
    average calc;
    const histogram_calculator::parameters_histogram foreign;
    EXPECT_THROW(calc.set_parameters(foreign), std::bad_cast);

    // The mutex was released: another thread gets through.
    std::thread other([&] { calc.push(5); });
    other.join();
    EXPECT_EQ(as_avg(calc.result()).data_, std::vector<double>{5});
}

TEST(CalculatorToAggregationAverageTest, ResultRecordCanBeSharedBeyondTheCalculator) {
    std::shared_ptr<const calculator_to_aggregation::result_data> kept;
    {
        average calc;
        calc.push(1);
        calc.push(2);
        // shared_from_this() adds an owner to the record, which keeps it alive when calc is
        // destroyed at the end of the block.
        kept = calc.result().shared_from_this();
    }
    EXPECT_DOUBLE_EQ(dynamic_cast<const average::result_data_avg&>(*kept).mean_, 1.5);
}

TEST(CalculatorToAggregationHistogramTest, CollectsValuesInPushOrderUntilCleared) {
    histogram_calculator calc;
    EXPECT_EQ(calc.name(), "histogram");
    EXPECT_EQ(histogram_calculator::class_name(), "histogram");

    // Any parameter record is accepted and ignored.
    calc.set_parameters(average::parameters_avg{});
    calc.set_parameters(histogram_calculator::parameters_histogram{});

    // The plain auto return type makes this a copy of the values, so a later push or clear cannot
    // alter what is compared.
    auto values = [](const calculator_to_aggregation::result_data& r) {
        return dynamic_cast<const histogram_calculator::result_data_histogram&>(r).data_;
    };
    calc.push(3);
    EXPECT_EQ(values(calc.push(1)), (std::vector<double>{3, 1}));
    EXPECT_EQ(values(calc.result()), (std::vector<double>{3, 1}));
    calc.clear();
    EXPECT_TRUE(values(calc.result()).empty());
}

TEST(CalculatorToAggregationTest, ConcurrentPushesAreAllKept) {
    average calc;
    std::vector<std::thread> threads;
    // Four threads push 1000 values each, so a lost update would show as fewer than 4000. All
    // values are 1.0, which makes mean and spread independent of the order in which the threads
    // interleave.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) calc.push(1.0);
        });
    }
    // All threads must be joined before result(), or it could run while values are still arriving.
    for (std::thread& t : threads) t.join();
    const auto& r = as_avg(calc.result());
    EXPECT_EQ(r.data_.size(), 4000u);
    EXPECT_DOUBLE_EQ(r.mean_, 1.0);
    EXPECT_DOUBLE_EQ(r.std_deviation_, 0.0);
}

}  // namespace
