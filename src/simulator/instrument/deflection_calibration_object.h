#pragma once

// The simulated controller's `DeflectionCalibration`: the deflection
// sensitivity from force curves on the sample under the tip.
//
// Start steps State through 1 (a second of approach when DoApproach), 2
// (NumberOfCurves curves of TimeForward + TimeBackward each) and 3 (half a
// second of evaluation) back to 0. The curves are those of the simulated
// spectroscopy at the tip's point, 55 % of RangeForward above the surface,
// in detector volts of the true cantilever; the sensitivity of each is the
// slope (m of z per V) of a line through the last PercentOfCurveUsed percent
// of its forward samples in contact, where the tip presses on the sample
// (never fewer than two). The results,
// over the last NumberOfCurvesUsed curves, are in the controller's unit, ten
// times m/V: on a stiff sample the true sensitivity, on a soft one too large
// (the indentation adds to the deflection), as on a real instrument.
// Enumerated settings outside their ranges are ignored. Reset clears the
// results; Stop returns to 0 at once without results.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class deflection_calibration_object final : public sim_object {
public:
    explicit deflection_calibration_object(std::shared_ptr<controller_server> server);

private:
    ~deflection_calibration_object() override = default;

    // Measures the curves now; the results stay pending until the run ends.
    void measure();
    int state();
};

}  // namespace kelvora::simulator::instrument
