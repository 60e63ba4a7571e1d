#pragma once

// Tells which cameras are attached and reports every camera plugged in or
// pulled out while it runs.
//
// The camera core creates one listener through `create()`, connects one
// callback, starts it, reads `cameras()`, and stops it before it drops its
// connection. Slots run on the discovery thread, one change at a time, and
// may call `cameras()` from there; `cameras()` already shows the change a
// slot is told of.
//
// Started and stopped listeners: `start()` returns once discovery watches for
// changes and `cameras()` holds the cameras present then; `stop()` returns
// once the discovery thread has ended. Each does nothing in the wrong state.

#include <functional>
#include <memory>
#include <vector>

#include "kvostd/camera/camera_info.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/platform_factory_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::camera {

class camera_discovery_listener : public util::platform_factory_base<camera_discovery_listener>, util::non_copyable {
public:
    using changed_signal = tolvo::sigslot_unorderedslots::signal<void(const camera_info&)>;

    // A new listener of this platform, not started yet; the caller owns it.
    // Defined by the platform's unit.
    static std::unique_ptr<camera_discovery_listener> create();

    virtual ~camera_discovery_listener() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    // The cameras known right now, each with its state and index as last seen.
    virtual std::vector<camera_info> cameras() = 0;

    tolvo::sigslot_connection connect_camera_changed(std::function<void(const camera_info&)> slot) {
        return camera_changed_.connect(std::move(slot));
    }

    // Every slot is called with the camera that changed. The signal keeps its
    // own lock, so connecting while changes are reported stays safe.
    changed_signal camera_changed_;

protected:
    camera_discovery_listener() = default;
};

}  // namespace kelvora::kvostd::camera
