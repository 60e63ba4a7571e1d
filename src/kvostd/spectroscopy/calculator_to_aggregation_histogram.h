#pragma once

// Collector of the scalar results of many curves for a histogram: it keeps every
// value pushed since the last clear, in push order, and leaves the binning to a
// `histogram_builder`.
//
// It takes no parameters; `set_parameters` accepts any record and ignores it.

#include <memory>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_aggregation.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_aggregation_histogram : public calculator_to_aggregation {
public:
    class parameters_histogram : public params {};

    class result_data_histogram : public result_data {
    public:
        std::vector<double> data_;  // every value pushed since the last clear, in push order
    };

    // "histogram" (lower case): how providers and plots recognise histograms.
    static const std::string& class_name();

    calculator_to_aggregation_histogram();

    const std::string& name() const override;

private:
    const result_data& push_step(double value) override;
    const result_data& result_step() override;
    void clear_step() override;
    void set_parameters_step(const params& p) override;

    std::string name_;
    std::shared_ptr<result_data_histogram> result_;
};

}  // namespace kelvora::kvostd::spectroscopy
