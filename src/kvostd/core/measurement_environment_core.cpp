/*
 * Keeps the medium and its temperature as two properties and derives density and viscosity from
 * them. A change of either property runs a slot that passes the value to the controller side,
 * while the derived values are computed afresh at each call from whatever the properties hold
 * then. The public class forwards to an implementation object that owns the properties and their
 * connections.
 */
#include "kvostd/core/measurement_environment_core.h"

#include <cmath>

#include "kvostd/controller/controller_accessor.h"
#include "kvostd/controller/thermal_tune_accessor.h"
#include "kvostd/core/com_core.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::core {

namespace {

using util::measurement_medium;
using environment_type = controller::controller_accessor::environment_type;

// Air and any value not listed go to the controller as air, whereas density() and viscosity() give
// 0 for an unlisted value.
environment_type to_environment(measurement_medium medium) {
    switch (medium) {
        case measurement_medium::liquid:
            return environment_type::liquid;
        case measurement_medium::vacuum:
            return environment_type::vacuum;
        default:
            return environment_type::air;
    }
}

}  // namespace

class measurement_environment_core_impl {
public:
    measurement_environment_core_impl(controller::controller_accessor& controller,
                                      controller::thermal_tune_accessor& thermal_tune)
        : controller_(controller), thermal_tune_(thermal_tune) {
        // The handles are kept: dropping them disconnects.
        temperature_connection_ =
            temperature_.value_changed().connect([this](double t) { thermal_tune_.cantilever_temperature(t); });
        medium_connection_ = medium_.value_changed().connect(
            [this](measurement_medium m) { controller_.measurement_environment(to_environment(m)); });
        // The slots react to changes alone, so the initial values have to be sent by hand.
        thermal_tune_.cantilever_temperature(temperature_.get_value());
        controller_.measurement_environment(to_environment(medium_.get_value()));
    }

    double density() const {
        const auto medium = medium_.get_value();
        const double t = temperature_.get_value();
        switch (medium) {
            case measurement_medium::air:
                // Ideal gas law with the temperature in kelvin: at 20 °C, 101325 / (293.15 ×
                // 287.05) is about 1.204 kg/m³.
                return 101325.0 / ((t + 273.15) * 287.05);
            case measurement_medium::liquid: {
                // Distance from the temperature of greatest density. At 3.983035 °C it is 0 and
                // the result is the full 999.97495; at 20 °C it is about 16.017, which gives about
                // 998.21 kg/m³.
                const double e = t - 3.983035;
                return (1.0 - e * e * (t + 301.797) / ((t + 69.34881) * 522528.9)) * 999.97495;
            }
            default:
                return 0.0;
        }
    }

    double viscosity() const {
        const auto medium = medium_.get_value();
        const double t = temperature_.get_value();
        switch (medium) {
            case measurement_medium::air: {
                // Sutherland's formula in degrees Rankine; the constant is
                // 0.555 × 524.07 + 120, and centipoise become Pa·s.
                const double r = (t + 273.15) * 1.8;
                // At r = 524.07 the power and the quotient are both 1, leaving 0.01827 centipoise.
                // At 20 °C r is 527.67 and the result is about 1.837e-5 Pa·s.
                return std::pow(r / 524.07, 1.5) * (410.8588500000001 / (0.555 * r + 120.0) * 0.01827) / 1000.0;
            }
            case measurement_medium::liquid:
                // The exponent needs kelvin, hence the 273.15. At 20 °C it is 247.8 / 153.15,
                // about 1.618, which gives about 1.00e-3 Pa·s.
                return std::pow(10.0, 247.8 / (t + 273.15 - 140.0)) * 2.414e-5;
            default:
                return 0.0;
        }
    }

    measurement_environment_core::temperature_property temperature_{20.0, std::string("°C")};
    measurement_environment_core::medium_property medium_{measurement_medium::air};
    controller::controller_accessor& controller_;
    controller::thermal_tune_accessor& thermal_tune_;
    // Declared after the properties and references, so the handles are destroyed first and no slot
    // outlives what it uses.
    tolvo::sigslot_connection temperature_connection_;
    tolvo::sigslot_connection medium_connection_;
};

measurement_environment_core::measurement_environment_core(com_core& com)
    : core_module_base("measurement_environment_core"),
      impl_(std::make_unique<measurement_environment_core_impl>(com.controller(), com.thermal_tune())) {}

// Defaulted here, where the implementation class is complete, as the unique_ptr needs in order to
// delete it.
measurement_environment_core::~measurement_environment_core() = default;

double measurement_environment_core::density() const { return impl_->density(); }

double measurement_environment_core::viscosity() const { return impl_->viscosity(); }

// Hands out the live property: setting it with notification calls the controller side before the
// setter returns.
measurement_environment_core::temperature_property& measurement_environment_core::temperature() {
    return impl_->temperature_;
}

measurement_environment_core::medium_property& measurement_environment_core::medium() { return impl_->medium_; }

}  // namespace kelvora::kvostd::core
