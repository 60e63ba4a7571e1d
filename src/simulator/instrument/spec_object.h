#pragma once

// The simulated controller's `Spec`: force spectroscopy over the world, as
// spectroscopy_run.h describes. Its ramp and mode settings round-trip; the
// read-only ones are computed (pause sampling rate = pause points / pause
// time, 0 without a time; line error numbers 0; the position list's count).
// The run itself belongs to the server, so that every `Spec` of a
// connection sees the same maps, list and run.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class spec_object final : public sim_object {
public:
    explicit spec_object(std::shared_ptr<controller_server> server);

private:
    ~spec_object() override = default;
};

}  // namespace kelvora::simulator::instrument
