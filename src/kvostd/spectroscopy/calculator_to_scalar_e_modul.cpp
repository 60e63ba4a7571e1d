/*
 * Turns the shared elasticity fit of a curve into a modulus result and, unlike the other two views
 * on that fit, hands on the model curve as well.
 */
#include "kvostd/spectroscopy/calculator_to_scalar_e_modul.h"

#include <utility>

#include "kvostd/spectroscopy/calculator_elasticity.h"

namespace kelvora::kvostd::spectroscopy {

calculator_to_scalar_e_modul::calculator_to_scalar_e_modul()
    : elasticity_(&calculator_elasticity::shared_properties()) {}

const std::string& calculator_to_scalar_e_modul::class_name() {
    static const std::string name = "Young's Modulus E";
    return name;
}

calculator_to_scalar::result calculator_to_scalar_e_modul::calculate(const input& in) {
    // Not const, so that the two curve vectors can be moved out below.
    auto fitted = elasticity_->fit(in.x->data_, in.y->data_, in.key);
    result r;
    r.value = fitted.e_modul;
    // Fixed, not derived from the units of the lines.
    r.unit.type_ = util::unit::pascal;
    r.fit_x = std::move(fitted.fit_x);
    r.fit_y = std::move(fitted.fit_y);
    return r;
}

void calculator_to_scalar_e_modul::clear_cache() {
    elasticity_->clear_cache();
}

}  // namespace kelvora::kvostd::spectroscopy
