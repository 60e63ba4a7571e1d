/*
 * Keeps the measurements in order and marks one as current. Adding checks the name's validity and
 * then its uniqueness, while appending checks neither, so lookups must cope with null entries and
 * repeated names.
 */
#include "application/my_ozu_experiment.h"

#include <stdexcept>
#include <utility>

#include "application/measurement_folder.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::my_ozu::application {

std::shared_ptr<my_ozu_measurement> my_ozu_experiment::add_measurement(const std::string& name) {
    if (!is_valid_measurement_name(name)) KVO_THROW(std::invalid_argument(invalid_measurement_name_text(name)));
    if (find_measurement(name)) return nullptr;
    auto measurement = std::make_shared<my_ozu_measurement>(name);
    measurements_.push_back(measurement);
    return measurement;
}

void my_ozu_experiment::append_measurement(std::shared_ptr<my_ozu_measurement> measurement) {
    measurements_.push_back(std::move(measurement));
}

std::shared_ptr<my_ozu_measurement> my_ozu_experiment::find_measurement(const std::string& name) const {
    // Linear search in list order; the null test is needed because append_measurement stores its
    // pointer unchecked.
    for (const auto& measurement : measurements_)
        if (measurement && measurement->name_ == name) return measurement;
    return nullptr;
}

bool my_ozu_experiment::has_measurement(const std::string& name) const { return find_measurement(name) != nullptr; }

bool my_ozu_experiment::is_current_measurement(const std::string& name) const {
    return current_measurement_ && current_measurement_->name_ == name;
}

void my_ozu_experiment::set_current_measurement(const std::string& name) {
    // Leaves the current pointer alone when the name already matches, even if an earlier entry
    // with the same name would be found by the search.
    if (is_current_measurement(name)) return;
    if (auto found = find_measurement(name)) current_measurement_ = std::move(found);
}

}  // namespace kelvora::my_ozu::application
