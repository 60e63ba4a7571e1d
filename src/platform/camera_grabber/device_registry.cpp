/*
 * Keeps one process-wide atomic pointer to the registry in use, which it does not own.
 */
#include "platform/camera_grabber/device_registry.h"

#include <atomic>

namespace kelvora::platform::camera_grabber {

namespace {

std::atomic<device_registry*> installed_registry{nullptr};

}  // namespace

void install_device_registry(device_registry* registry) {
    installed_registry = registry;
}

void remove_device_registry(const device_registry* registry) {
    device_registry* expected = const_cast<device_registry*>(registry);
    // Clears the pointer only while it still equals `registry`, so a late removal cannot undo a
    // newer install.
    installed_registry.compare_exchange_strong(expected, nullptr);
}

device_registry* installed_device_registry() {
    return installed_registry;
}

}  // namespace kelvora::platform::camera_grabber
