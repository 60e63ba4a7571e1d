#pragma once

// Adhesion of a force curve: minus its smallest force, so that a dip below
// zero force gives a positive number, in the unit of the y line.
//
// Reads only the forces; the first of equal smallest values counts. A curve
// without forces gives minus zero (-0.0). A curve that only rises gives
// minus its first force. Keeps nothing between calls.

#include <string>

#include "kvostd/spectroscopy/calculator_to_scalar.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_scalar_minimum : public calculator_to_scalar {
public:
    // "Minimum", also for callers without an instance.
    static const std::string& class_name();

    result calculate(const input& in) override;
    void clear_cache() override {}
    const std::string& name() const override { return class_name(); }
};

}  // namespace kelvora::kvostd::spectroscopy
