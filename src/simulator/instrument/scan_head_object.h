#pragma once

// The simulated controller's `ScanHead`: the laser and the detector over the
// world, the scan head's calibration values and signals, and the
// ThermalTuning and DeflectionCalibration objects.
// - AFMSensorStatus: 49 while the spot is on the detector, 55 with the laser
//   off, 51 off the detector sideways, 52 off it vertically. The sensor and
//   detector status read valid 100 ms (simulated) after their triggers,
//   never while the fault is planned.
// - CurrentSpringConst and CurrentDeflection (ten times m/V) are what the
//   software believes: the true values until a list entry is chosen
//   (CantileverByGUID sets the entry's nominal spring constant) or a value
//   is written. DeflectionUnitMode 0 V, 1 m, 2 N (the default).
// - Calibration signals per id: 0 x and 1 y (the scanner's reach), 2 z (its
//   range), others empty until set; the setters answer true.
// - A z-compensation calibration runs two simulated seconds, then gives its result.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

// The sensor status code of the detector for this laser.
int sensor_status_code(const laser_state& l);

class scan_head_object final : public sim_object {
public:
    explicit scan_head_object(std::shared_ptr<controller_server> server);

private:
    ~scan_head_object() override = default;
};

}  // namespace kelvora::simulator::instrument
