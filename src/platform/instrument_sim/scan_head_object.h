#pragma once

// The simulated controller's `ScanHead`: it hands out the ThermalTuning and
// DeflectionCalibration objects and shows the world's laser (LaserOn,
// LaserPower and the spot on the detector). Its other members are settings
// until the scan head's simulation is completed.

#include <memory>

#include "platform/instrument_sim/sim_object.h"

namespace kelvora::platform::instrument_sim {

class scan_head_object final : public sim_object {
public:
    explicit scan_head_object(std::shared_ptr<controller_server> server);

private:
    ~scan_head_object() override = default;
};

}  // namespace kelvora::platform::instrument_sim
