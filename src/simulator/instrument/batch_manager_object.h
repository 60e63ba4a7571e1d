#pragma once

// The simulated controller's `BatchManager`: a configuration of point
// records and a script, worked through one record per simulated second.
// Unconfigured until CreateNewConfiguration. Configured and not stopping,
// exactly one of IsIdle, IsWorking and IsPaused holds; unconfigured, or for
// the 200 ms a Stop takes (IsStopFlag), none of them does. Start(n) works
// through the first n records (all when n exceeds them); while paused, Start
// resumes.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class batch_manager_object final : public sim_object {
public:
    explicit batch_manager_object(std::shared_ptr<controller_server> server);

private:
    ~batch_manager_object() override = default;
};

}  // namespace kelvora::simulator::instrument
