/*
 * Gathers pushed values in one record and computes nothing from them, so `result` returns just
 * what the last `push` or `clear` left.
 */
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"

namespace kelvora::kvostd::spectroscopy {

const std::string& calculator_to_aggregation_histogram::class_name() {
    static const std::string name("histogram");
    return name;
}

calculator_to_aggregation_histogram::calculator_to_aggregation_histogram()
    : name_(class_name()), result_(std::make_shared<result_data_histogram>()) {}

const std::string& calculator_to_aggregation_histogram::name() const {
    return name_;
}

const calculator_to_aggregation::result_data& calculator_to_aggregation_histogram::push_step(double value) {
    result_->data_.push_back(value);
    return *result_;
}

const calculator_to_aggregation::result_data& calculator_to_aggregation_histogram::result_step() {
    return *result_;
}

void calculator_to_aggregation_histogram::clear_step() {
    // Empties the record in place, so references returned earlier stay valid but then show no
    // values.
    result_->data_.clear();
}

// Accepts any parameter record unread, whereas the average throws for a foreign type.
void calculator_to_aggregation_histogram::set_parameters_step(const params&) {}

}  // namespace kelvora::kvostd::spectroscopy
