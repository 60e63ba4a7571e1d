#pragma once

// The measurement environment core: the medium the cantilever works in and
// its temperature, both passed to the controller as they change (and once
// when the core is built), and the medium's density and dynamic viscosity at
// that temperature. Everything runs on the caller's thread.

#include <memory>
#include <string>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/util/measurement_medium.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"

namespace kelvora::kvostd::core {

class com_core;
class measurement_environment_core_impl;

class measurement_environment_core final : public app_framework::core_module_base<measurement_environment_core> {
public:
    using temperature_property = util::sci_property_base<util::sci_property_element_value<double>,
                                                         util::sci_property_element_unit<std::string>>;
    using medium_property = util::sci_property_base<util::sci_property_element_value<util::measurement_medium>>;

    // Sends 20.0 °C and air to the controller.
    explicit measurement_environment_core(com_core& com);
    ~measurement_environment_core() override;

    // kg/m³; 0 for vacuum and for a value outside the known media.
    double density() const;
    // Pa·s; 0 for vacuum and for a value outside the known media.
    double viscosity() const;

    // °C.
    temperature_property& temperature();
    medium_property& medium();

private:
    std::unique_ptr<measurement_environment_core_impl> impl_;
};

}  // namespace kelvora::kvostd::core
