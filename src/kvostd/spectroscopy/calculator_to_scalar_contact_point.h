#pragma once

// Contact point of a force curve, the position (in the unit of the x line)
// at which the selected contact model starts to carry force: a view on the
// shared elasticity calculator (see calculator_elasticity.h for the models,
// windows, cache and what a curve that supports no fit gives). 0 while the
// elasticity calculator is disabled.
//
// `clear_cache` clears the fit cache shared by the three elasticity
// calculators.

#include <string>

#include "kvostd/spectroscopy/calculator_to_scalar.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_elasticity;

class calculator_to_scalar_contact_point : public calculator_to_scalar {
public:
    calculator_to_scalar_contact_point();

    // "Contact Point", also for callers without an instance.
    static const std::string& class_name();

    result calculate(const input& in) override;
    void clear_cache() override;
    const std::string& name() const override { return class_name(); }

private:
    calculator_elasticity* elasticity_;
};

}  // namespace kelvora::kvostd::spectroscopy
