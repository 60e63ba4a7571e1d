#pragma once

// The simulated controller's `Approach`: the approach motor of the world.
// StartApproach lowers the head (with AFMMotorSource 1 it raises the stage's
// z axis) at ApproachSpeed percent of 1 mm/s until the tip meets the surface
// at the z controller's set point (status 3), or gives up after
// ApproachMaxSteps steps of 1.5 µm (10); without a laser signal it refuses at
// once (9). StartWithdraw lifts by WithdrawSteps steps (0), up to the top
// 10 mm at most. StartHome is a reference run at 1 mm/s whatever
// ApproachSpeed says: the head goes up or down to 100 µm above the surface
// under the tip, the stage's z axis to its lowest (6). StartAdvance and
// StartRetract move until Stop, which ends any move where it is (12).
// IsMoving is true while the motor moves.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class approach_object final : public sim_object {
public:
    explicit approach_object(std::shared_ptr<controller_server> server);

private:
    ~approach_object() override = default;
    approach_settings settings() const;
};

}  // namespace kelvora::simulator::instrument
