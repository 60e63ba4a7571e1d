#pragma once

// The two units a deflection sensitivity comes in, and the one way between
// them.
//
//   m/V          what the calibration workflows and their views show, and
//                what a grid's record in the "measurement" file keeps;
//   controller   ten times the m/V number: what the controller software holds
//                ("CurrentDeflection", the calibration's results), what a kvd
//                file records in its input "In5" (labelled "m/V" all the
//                same), and what the XY provider's volt conversion expects
//                (force = volts * k * (s * 0.1)).
//
// A sensitivity handed to the XY provider is in the controller's unit: one
// in m/V goes through controller_deflection_sensitivity() first. Files keep
// their own unit; the conversion happens where a value crosses over.

namespace kelvora::kvostd::spectroscopy {

constexpr double controller_deflection_sensitivity(double metres_per_volt) {
    return metres_per_volt * 10.0;
}

constexpr double metres_per_volt_deflection_sensitivity(double controller_value) {
    return controller_value / 10.0;
}

}  // namespace kelvora::kvostd::spectroscopy
