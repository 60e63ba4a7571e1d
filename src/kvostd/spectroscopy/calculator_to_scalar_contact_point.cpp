/*
 * Takes the contact point from the fit that the shared elasticity calculator holds or makes under
 * the curve's key, and labels it with the unit of the x line.
 */
#include "kvostd/spectroscopy/calculator_to_scalar_contact_point.h"

#include "kvostd/spectroscopy/calculator_elasticity.h"

namespace kelvora::kvostd::spectroscopy {

calculator_to_scalar_contact_point::calculator_to_scalar_contact_point()
    : elasticity_(&calculator_elasticity::shared_properties()) {}

const std::string& calculator_to_scalar_contact_point::class_name() {
    static const std::string name = "Contact Point";
    return name;
}

calculator_to_scalar::result calculator_to_scalar_contact_point::calculate(const input& in) {
    result r;
    // The fit's model curve is not passed on, so fit_x and fit_y stay empty.
    r.value = elasticity_->fit(in.x->data_, in.y->data_, in.key).contact_point;
    r.unit = in.x->physical_.unit_;
    return r;
}

void calculator_to_scalar_contact_point::clear_cache() {
    elasticity_->clear_cache();
}

}  // namespace kelvora::kvostd::spectroscopy
