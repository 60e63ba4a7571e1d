#pragma once

// The session's experiment record: the experiment's name, its measurements
// in the order they were created or loaded, and the current one.
//
// Names compare byte for byte. No lock: the session orders its callers.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "application/my_ozu_measurement.h"

namespace kelvora::my_ozu::application {

class my_ozu_experiment {
public:
    // The new measurement with an empty list; null, with nothing changed,
    // when the name is taken. A name that is not valid (measurement_folder.h)
    // throws std::invalid_argument "Invalid measurement name '<name>'.",
    // likewise changing nothing.
    std::shared_ptr<my_ozu_measurement> add_measurement(const std::string& name);
    // Without any check: for measurements loaded from the session file.
    void append_measurement(std::shared_ptr<my_ozu_measurement> measurement);
    // The first of that name, or null.
    std::shared_ptr<my_ozu_measurement> find_measurement(const std::string& name) const;
    bool has_measurement(const std::string& name) const;
    std::shared_ptr<my_ozu_measurement> current_measurement() const { return current_measurement_; }
    bool is_current_measurement(const std::string& name) const;
    // An unknown name keeps the current measurement (or none).
    void set_current_measurement(const std::string& name);
    std::size_t measurement_count() const { return measurements_.size(); }

    std::string name_;
    std::vector<std::shared_ptr<my_ozu_measurement>> measurements_;
    // Null, or an entry of measurements_.
    std::shared_ptr<my_ozu_measurement> current_measurement_;
};

}  // namespace kelvora::my_ozu::application
