#pragma once

// Stiffness of the contact region of a force curve: the slope of the
// straight line fitted by least squares to the points from the contact
// point (`find_contact_point`) to the end of the curve.
//
// The unit is N/m when x is in metres and y in newtons; any other pairing
// of units leaves the unit at its default (metre), since the quotient has no
// unit kind of its own. A curve on which the contact point or the line
// cannot be found (no points, a single point) gives 0. An x line shorter than
// the y line is invalid input and gives NaN, which callers do not publish.
// Keeps nothing between calls.

#include <string>

#include "kvostd/spectroscopy/calculator_to_scalar.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_scalar_slope : public calculator_to_scalar {
public:
    // "Slope", also for callers without an instance.
    static const std::string& class_name();

    result calculate(const input& in) override;
    void clear_cache() override {}
    const std::string& name() const override { return class_name(); }
};

}  // namespace kelvora::kvostd::spectroscopy
