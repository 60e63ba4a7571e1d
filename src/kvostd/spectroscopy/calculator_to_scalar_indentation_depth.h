#pragma once

// Indentation depth of a force curve: how far the tip went beyond the
// contact point, in the unit of the x line. It is the position at the first
// largest force of the whole curve (not only of the fitted window) minus the
// contact point of the shared elasticity calculator (see
// calculator_elasticity.h).
//
// No fit (E and the contact point both exactly 0: calculator disabled, too
// short a curve, unknown model) gives 0. A NaN in either counts as a fit and
// makes the depth NaN; so does a largest force without a position (an x line
// shorter than the y line). `clear_cache` clears the fit cache shared by the
// three elasticity calculators.

#include <string>

#include "kvostd/spectroscopy/calculator_to_scalar.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_elasticity;

class calculator_to_scalar_indentation_depth : public calculator_to_scalar {
public:
    calculator_to_scalar_indentation_depth();

    // "Indentation Depth", also for callers without an instance.
    static const std::string& class_name();

    result calculate(const input& in) override;
    void clear_cache() override;
    const std::string& name() const override { return class_name(); }

private:
    calculator_elasticity* elasticity_;
};

}  // namespace kelvora::kvostd::spectroscopy
