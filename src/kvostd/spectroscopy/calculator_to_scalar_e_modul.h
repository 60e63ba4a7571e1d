#pragma once

// Young's modulus (Pa) of a force curve, with the fitted model curve for
// display: a view on the shared elasticity calculator (see
// calculator_elasticity.h for the models, windows, cache and what a curve
// that supports no fit gives). 0 while the elasticity calculator is
// disabled.
//
// The three elasticity calculators of one curve share one fit through the
// cache of the shared calculator; `clear_cache` here clears it for all
// three.

#include <string>

#include "kvostd/spectroscopy/calculator_to_scalar.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_elasticity;

class calculator_to_scalar_e_modul : public calculator_to_scalar {
public:
    calculator_to_scalar_e_modul();

    // "Young's Modulus E", also for callers without an instance.
    static const std::string& class_name();

    result calculate(const input& in) override;
    void clear_cache() override;
    const std::string& name() const override { return class_name(); }

private:
    calculator_elasticity* elasticity_;
};

}  // namespace kelvora::kvostd::spectroscopy
