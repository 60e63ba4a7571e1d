#pragma once

// Interface of the calculators that reduce one force curve to one number:
// the adhesion minimum, the slope of the contact region, Young's modulus,
// the contact point and the indentation depth.
//
// A curve arrives as two lines of equal length: x, a position in metres that
// grows towards and into the sample, and y, the force in newtons, rising
// after contact towards the end of the curve. `calculate` never changes them.
// The key identifies the curve (its phase and line); only calculators that
// cache results per curve read it. The result carries the value with its
// unit and, for calculators that fit a model, the model curve for display
// (empty otherwise). A value may be NaN or infinite when the curve cannot
// support one; callers do not publish such values.
//
// `calculate` may run on several threads at once for different curves (keys);
// a calculator keeps no state of its own that such calls would share, or
// guards it. `clear_cache` drops whatever a calculator keeps between calls. `name` is
// the calculator's fixed display name, which also identifies it among the
// calculators of a provider.

#include <cstdint>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/unit.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_scalar : public util::non_copyable_::non_copyable {
public:
    struct input {
        const data_buffer::data_line_physical* x = nullptr;
        const data_buffer::data_line_physical* y = nullptr;
        std::uint64_t key = 0;
    };

    struct result {
        double value = 0.0;
        util::unit unit{};
        std::vector<double> fit_x;
        std::vector<double> fit_y;
    };

    virtual ~calculator_to_scalar() = default;

    virtual result calculate(const input& in) = 0;
    virtual void clear_cache() = 0;
    virtual const std::string& name() const = 0;
};

}  // namespace kelvora::kvostd::spectroscopy
