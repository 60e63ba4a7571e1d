/*
 * Collects values in one shared record and derives the mean and the sample standard deviation from
 * them. The record's own methods compute afresh at each call, while `result_step` writes the
 * numbers into fields that last until the next `result`.
 */
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"

#include <limits>
#include <numeric>

#include "kvostd/spectroscopy/standard_deviation.h"

namespace kelvora::kvostd::spectroscopy {

const std::string& calculator_to_aggregation_average::class_name() {
    static const std::string name("Average");
    return name;
}

double calculator_to_aggregation_average::result_data_avg::mean() const {
    if (data_.empty()) return std::numeric_limits<double>::quiet_NaN();
    // The 0.0 makes the sum a double; a plain 0 would truncate every partial sum to int.
    return std::accumulate(data_.begin(), data_.end(), 0.0) / static_cast<double>(data_.size());
}

double calculator_to_aggregation_average::result_data_avg::std_deviation() const {
    return data_.size() < 2 ? std::numeric_limits<double>::quiet_NaN() : standard_deviation(data_);
}

calculator_to_aggregation_average::calculator_to_aggregation_average()
    : name_(class_name()), result_(std::make_shared<result_data_avg>()) {}

const std::string& calculator_to_aggregation_average::name() const {
    return name_;
}

const calculator_to_aggregation::result_data& calculator_to_aggregation_average::push_step(double value) {
    result_->data_.push_back(value);
    return *result_;
}

const calculator_to_aggregation::result_data& calculator_to_aggregation_average::result_step() {
    const std::vector<double>& data = result_->data_;
    if (!data.empty()) {
        result_->mean_ = std::accumulate(data.begin(), data.end(), 0.0) / static_cast<double>(data.size());
    }
    // After 2 and 4, a clear and a push of 7, `mean_` becomes 7 while `std_deviation_` still
    // describes 2 and 4.
    if (data.size() >= 2) result_->std_deviation_ = standard_deviation(data);
    return *result_;
}

void calculator_to_aggregation_average::clear_step() {
    result_->data_.clear();
}

void calculator_to_aggregation_average::set_parameters_step(const params& p) {
    // The reference cast throws before the assignment, so a refused record leaves the stored count
    // unchanged.
    parameters_.count_ = dynamic_cast<const parameters_avg&>(p).count_;
}

}  // namespace kelvora::kvostd::spectroscopy
