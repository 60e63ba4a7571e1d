#pragma once

// The camera core owns the optical camera modules of a session. start()
// discovers the attached cameras, sorts them into modules (overview, UMV,
// head, generic), gives the devices the stored lenses and corrections, runs
// a capture thread that ticks every module 25 times a second, and returns
// once every module is open (or after a bound, with a warning, for a camera
// that never opens). While started it follows cameras plugged in or pulled
// out; cameras_changed is emitted on the discovery thread after each such
// event.
//
// camera_module() hands out a handle of the first module of a category
// (creating one without a camera when there is none); handles do not own
// their module and are invalid after stop(). stop() must not be called from
// the capture thread.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/camera/camera_module.h"
#include "kvostd/core/camera_lens_configuration.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::camera {
class camera_discovery_listener;
}

namespace kelvora::kvostd::core {

class camera_core_impl;

class camera_core final : public app_framework::core_module_base<camera_core> {
public:
    using changed_signal_ref = tolvo::sigslot_unorderedslots::signal_ref<void()>;

    struct signals {
        changed_signal_ref cameras_changed;
    };

    // Over this platform's discovery listener; discovers nothing yet.
    camera_core();
    // Over the given listener; throws std::invalid_argument for a null one.
    explicit camera_core(std::unique_ptr<camera::camera_discovery_listener> listener);
    // Stops first.
    ~camera_core() override;

    // Nothing while started. A start that throws (the discovery failed) is
    // undone, so it may be tried again.
    void start(const camera_lens_configuration& configuration);
    void stop();
    // Module categories: 1 head, 2 overview, 3 UMV, any other value generic.
    camera::camera_module camera_module(int module_category);
    // The lens records and selections as the devices hold them now.
    camera_lens_configuration lens_configuration();
    signals signals_pi();

private:
    std::unique_ptr<camera_core_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::core
