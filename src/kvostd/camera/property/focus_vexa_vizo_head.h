#pragma once

// The focus of the head module's side or top camera: it has no value of its
// own, only the head's focus motor, which `move` drives in, out or stops.
//
// Both cameras' properties share the one motor, whose stop halts both
// drives: stopping either camera's focus stops the other's too. `idle`
// reads what was last commanded for this camera's motor index. Everything
// runs on the caller's thread; the motor logs and swallows its own command
// failures.
//
// The motor belongs to the head module, and a camera handle (and with it
// this property) may be kept after the module is gone: the property holds
// the motor weakly, and once it is gone `move` does nothing and `idle`
// answers true, logged once at warning under "focus_vexa_vizo_head".

#include <atomic>
#include <cstdint>
#include <memory>

#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"
#include "kvostd/camera/property/property_base.h"

namespace kelvora::kvostd::camera::property {

class focus_vexa_vizo_head final : public property_base {
public:
    // Index 0 drives the side camera's focus, 1 the top camera's.
    focus_vexa_vizo_head(std::weak_ptr<focus_vexa_vizo_head_impl> motor, std::int32_t motor_index);

    bool available() override;
    bool auto_available() override;
    void set_auto(bool enabled) override;
    bool auto_enabled() override;
    bool auto_mode_available() override;
    bool auto_mode() override;
    bool one_push_available() override;

protected:
    void do_value(double value) override;

public:
    double device_value() override;
    double default_value() override;
    double min_value() override;
    double max_value() override;
    double step() override;
    bool has_value() override;
    bool idle() override;
    void auto_mode(bool enabled) override;
    void one_push() override;
    void move(motion direction) override;

private:
    // Null once the motor is gone.
    std::shared_ptr<focus_vexa_vizo_head_impl> motor();

    const std::weak_ptr<focus_vexa_vizo_head_impl> motor_;
    const std::int32_t motor_index_;
    std::atomic<bool> gone_logged_{false};
};

}  // namespace kelvora::kvostd::camera::property
