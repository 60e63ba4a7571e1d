/*
 * Maps the automation members onto the approach motor of the world. Moves and status questions go
 * straight to the world, so no motor state is kept here. Speed, step counts and motor source are
 * kept as settings and gathered into one approach_settings for each start, so a change made
 * between two starts applies to the second.
 */
#include "simulator/instrument/approach_object.h"

namespace kelvora::simulator::instrument {

approach_object::approach_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("Approach")) {
    // The defaults are taken from a fresh approach_settings, so the members and the struct start
    // from the same numbers.
    const approach_settings initial;
    default_setting("ApproachSpeed", initial.speed_percent);
    default_setting("ApproachMaxSteps", initial.max_steps);
    default_setting("WithdrawSteps", initial.withdraw_steps);
    default_setting("AFMMotorSource", initial.motor_source);

    on_read("IsMoving", [this] { return QVariant(the_world().motor_moving()); });
    on_call("Status", [this](QVariantList&) { return QVariant(the_world().motor_status()); });
    on_call("ForceApproachStatus", [this](QVariantList& args) {
        the_world().force_motor_status(args[0].toInt());
        return QVariant();
    });
    // The approach window is not shown anywhere; the request is remembered.
    on_call("ShowWindow", [this](QVariantList& args) {
        store("WindowShown", args[0].toInt());
        return QVariant();
    });
    const std::pair<const char*, motor_move> starts[] = {
        {"StartApproach", motor_move::approach}, {"StartWithdraw", motor_move::withdraw},
        {"StartHome", motor_move::home},         {"StartAdvance", motor_move::advance},
        {"StartRetract", motor_move::retract},
    };
    for (const auto& [name, move] : starts) {
        // The init capture copies the move into the handler, which is called after the loop
        // variable is gone.
        on_call(name, [this, move = move](QVariantList&) {
            the_world().motor_start(move, settings());
            return QVariant();
        });
    }
    on_call("Stop", [this](QVariantList&) {
        the_world().motor_stop();
        return QVariant();
    });
}

// Reads the settings anew on each call; a stored value that does not convert to a number comes out
// as 0.
approach_settings approach_object::settings() const {
    approach_settings s;
    s.speed_percent = setting("ApproachSpeed").toDouble();
    s.max_steps = setting("ApproachMaxSteps").toInt();
    s.withdraw_steps = setting("WithdrawSteps").toInt();
    s.motor_source = setting("AFMMotorSource").toInt();
    return s;
}

}  // namespace kelvora::simulator::instrument
