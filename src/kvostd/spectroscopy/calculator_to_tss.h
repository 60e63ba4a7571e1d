#pragma once

// Prepares one force curve for display and evaluation: z position x (m) and
// force y (N) per sample in, tip-sample separation (m) and tilt-free force
// (N) out.
//
//   1. Cut at the force maximum: only the samples before the first largest
//      force are kept (the retract part after it is no approach data).
//   2. "Noise Suppression" (off by default): the positions are replaced by a
//      fourth-order polynomial over the sample number, fitted to them; a cut
//      curve of fewer than five samples cannot carry that fit and keeps its
//      positions.
//   3. "Tilt Correction" (on by default): a straight line fitted to the part
//      of the curve between "Tilt Data Begin" and "Tilt Data End" (percent of
//      the cut length) is subtracted from every force of the curve. The line
//      is fitted once per curve (line index and phase: the two ramps of a
//      line drift apart, so each has its own) and kept until clear_cache, so
//      changed window settings apply only after it.
//   4. Separation = position - force / spring constant (the cantilever's
//      deflection). A spring constant of 0 gives non-finite separations.
//
// Both results have the length of the cut curve. An empty input leaves the
// previous results in place. x and y are expected to be of equal length;
// longer input on one side is ignored beyond the shorter one.
//
// The calculator also holds the two calibration values of the force
// conversion, the spring constant ("N/m") and the deflection sensitivity
// ("N/V"). Settings are properties with their own locks and may be changed
// from any thread; the computation itself takes no lock, so calls on one
// calculator must not overlap each other or the reading of the results.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/subtract_line_fit.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::spectroscopy {

class calculator_to_tss : util::non_copyable {
public:
    calculator_to_tss();

    // "Tilt Correction", "Tilt Data Begin", "Tilt Data End" and "Noise
    // Suppression", in this order, each shown without prefix. Every call
    // builds new entries pointing to this calculator's properties.
    std::vector<std::shared_ptr<calculators_properties>> properties();

    // Computes separation() and force() of one curve.
    void tilt_correction(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t line,
                         data_set::phase phase);

    // Subtracts the baseline of the curve (line, phase) from every force of
    // y (in place), fitting it first when the cache does not hold it yet.
    // Failures are logged under "calculator_to_tss" and leave y as it was.
    void remove_tilt(const std::vector<double>& x, std::vector<double>& y, std::uint64_t line, data_set::phase phase);

    // y divided by the spring constant, element by element.
    std::vector<double> to_deflection(const std::vector<double>& y) const;

    // Forgets every fitted baseline.
    void clear_cache();

    // Results of the last tilt_correction.
    const std::vector<double>& force() const { return force_; }
    const std::vector<double>& separation() const { return separation_; }

    double_calculator_property& spring_constant() { return spring_constant_; }
    double_calculator_property& deflection_sensitivity() { return deflection_sensitivity_; }

private:
    double_calculator_property spring_constant_;
    double_calculator_property deflection_sensitivity_;
    double_calculator_property tilt_data_begin_;
    double_calculator_property tilt_data_end_;
    bool_calculator_property tilt_correction_enabled_;
    bool_calculator_property noise_suppression_enabled_;

    std::vector<double> force_;
    std::vector<double> separation_;
    std::map<std::pair<std::uint64_t, data_set::phase>, line_fit_coefficients> fit_cache_;
};

}  // namespace kelvora::kvostd::spectroscopy
