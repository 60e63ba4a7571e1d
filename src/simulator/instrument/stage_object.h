#pragma once

// The simulated controller's `Stage`: the world's motorised stage.
// Targets are collected by AppendToMoveTransaction and start together at
// CommitMoveTransaction, clamped to the travel (HasLastPositionReached is
// then false once the move ends, as after a stop or a refusal). GetState is
// 3 while the stage moves or searches its references (the world's reference
// duration, at once by default) and 0 otherwise. Positions are absolute; zero
// positions are only stored. GetAxisValue reads the encoder, whose last
// digits carry the world's noise. The instance is named by the stage file's
// root attribute "Name" ("simulated stage" until a file names one; an
// unreadable file leaves no instance). The special operations answer
// value + 1, number + 1 and a text saying so.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class stage_object final : public sim_object {
public:
    explicit stage_object(std::shared_ptr<controller_server> server);

    static constexpr const char* default_instance_name = "simulated stage";
    // Deviation of an encoder reading, metres.
    static constexpr double encoder_noise = 0.1e-9;

private:
    ~stage_object() override = default;
    int axis_argument(const QVariant& v) const;
};

}  // namespace kelvora::simulator::instrument
