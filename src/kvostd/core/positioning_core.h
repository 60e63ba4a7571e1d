#pragma once

// The positioning core: brings the cantilever over a target given in stage
// coordinates (metres). Per request it shifts the piezo scanner's scan
// centre when the target lies within the scanner's reach, and otherwise
// moves the motor stage there in a few trials of falling speed.
//
// Moves queue on the core's worker and run one after the other; the caller
// never waits. Each move emits the state twice on the worker: moving, then
// idle or failed. cancel() ends the running move as failed at its next check
// and drops the queued ones. clamp_range() is synchronous.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/core/positioning_core_common.h"
#include "kvostd/math/point_xy_template.h"
#include "tolvo/sigslot_orderedslots.h"

namespace kelvora::kvostd::core {

class imaging_core;
class positioning_core_impl;
class scan_head_core;
class stage_core;

class positioning_core final : public app_framework::core_module_base<positioning_core> {
public:
    using point = math::point_xy_template<double>;
    using state_signal = tolvo::sigslot_orderedslots::signal<void(positioning_core_common::state)>;

    positioning_core(stage_core& stage, imaging_core& imaging, scan_head_core& scan_head);
    ~positioning_core() override;

    // Clamps a range length to 0 .. twice what the actuator covers on the
    // axis; std::runtime_error for an invalid dim or actuator.
    double clamp_range(double value, positioning_core_common::dim d, positioning_core_common::actuator_type actuator);
    // One move with one stage trial.
    void move(const point& target);
    // A move to the rectangle's centre, by the scanner only when the whole
    // rectangle is within its reach; up to `retries` stage trials otherwise.
    void move_ranged_center(const point& lower_left, const point& upper_right, int retries);
    void cancel();

    state_signal& signals_pi();
    positioning_core_common::state state() const;
    // Stores the absolute value: the depth of the z move before a stage
    // move mostly along x.
    void z_clearance(double value);
    double z_clearance() const;

private:
    std::unique_ptr<positioning_core_impl> impl_;
};

}  // namespace kelvora::kvostd::core
