/*
 * Forwards the public camera core to its implementation, which holds the modules, the capture
 * thread and the discovery listener.
 */
#include "kvostd/core/camera_core.h"

#include <utility>

#include "kvostd/camera/camera_discovery_listener.h"
#include "kvostd/core/camera_core_impl.h"

namespace kelvora::kvostd::core {

camera_core::camera_core() : camera_core(camera::camera_discovery_listener::create()) {}

// The signal reference points into the implementation, so impl_ has to be declared and built
// before signals_.
camera_core::camera_core(std::unique_ptr<camera::camera_discovery_listener> listener)
    : core_module_base("camera_core"),
      impl_(std::make_unique<camera_core_impl>(std::move(listener))),
      signals_{changed_signal_ref(impl_->cameras_changed())} {}

// Defined here, where camera_core_impl is complete, as unique_ptr needs for deleting it.
camera_core::~camera_core() = default;

void camera_core::start(const camera_lens_configuration& configuration) { impl_->start(configuration); }
void camera_core::stop() { impl_->stop(); }

camera::camera_module camera_core::camera_module(int module_category) {
    return camera::camera_module(impl_->module_of(module_category));
}

camera_lens_configuration camera_core::lens_configuration() { return impl_->lens_configuration(); }

camera_core::signals camera_core::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::core
