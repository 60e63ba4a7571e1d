#pragma once

// Average of the scalar results of many curves: the arithmetic mean of the
// values held and their sample standard deviation, in the values' own unit.
//
// `push` only collects; `result` recomputes. The mean is the sum of the values
// held divided by their number; with no value it keeps its last result. The
// standard deviation needs two values; with fewer it, too, keeps its last
// result. `clear` drops the values and leaves both numbers as they were.
// Readers therefore take the numbers through `mean()` and `std_deviation()`
// of the record: the mean and spread of the values the record holds at the
// time of reading, NaN (no value) for a mean of no value and a spread of
// fewer than two. The fields alone may still hold those of an earlier map,
// grid or model, or lag behind values pushed since the last `result`.
//
// The line index that the caller passes in `parameters_avg::count_` is stored
// and does not enter the mean. Any other parameter record is refused with
// `std::bad_cast`.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_aggregation.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_aggregation_average : public calculator_to_aggregation {
public:
    class parameters_avg : public params {
    public:
        std::uint64_t count_ = 1;
    };

    class result_data_avg : public result_data {
    public:
        double mean_ = 0.0;
        double std_deviation_ = 0.0;
        std::vector<double> data_;  // every value pushed since the last clear, in push order

        // The mean of `data_`, NaN while no value is held.
        double mean() const;
        // The sample standard deviation of `data_`, NaN while fewer than two
        // values are held.
        double std_deviation() const;
    };

    // "Average": how providers and result writers recognise averages.
    static const std::string& class_name();

    calculator_to_aggregation_average();

    const std::string& name() const override;

private:
    const result_data& push_step(double value) override;
    const result_data& result_step() override;
    void clear_step() override;
    void set_parameters_step(const params& p) override;

    std::string name_;
    parameters_avg parameters_;
    std::shared_ptr<result_data_avg> result_;
};

}  // namespace kelvora::kvostd::spectroscopy
