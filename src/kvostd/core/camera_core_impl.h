/*
 * Declares the implementation behind the camera core: a list of shared modules, the thread that
 * ticks them and the connection to camera discovery. Modules come from a replaceable factory, both
 * at start and when a camera is plugged in later. The module list and the stored lens settings
 * share one mutex, while the connections have their own.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kvostd/camera/camera_discovery_listener.h"
#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_module_group.h"
#include "kvostd/camera/module/base.h"
#include "kvostd/core/camera_lens_configuration.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {

class camera_core_impl {
public:
    using module_factory = std::function<std::shared_ptr<camera::module::base>(const camera::camera_module_group&)>;

    // Throws std::invalid_argument for a null listener or an empty factory.
    // The factory makes every module; the core's own is module::create.
    explicit camera_core_impl(std::unique_ptr<camera::camera_discovery_listener> listener,
                              module_factory factory = nullptr);
    ~camera_core_impl();

    // The capture thread and the discovery slot hold this pointer, so the object must stay in
    // place.
    camera_core_impl(const camera_core_impl&) = delete;
    camera_core_impl& operator=(const camera_core_impl&) = delete;

    void start(const camera_lens_configuration& configuration);
    void stop();
    // The result is owned by modules_; callers must not delete it or keep it past stop().
    camera::module::base* module_of(int module_category);
    camera_lens_configuration lens_configuration();

    tolvo::sigslot_unorderedslots::signal<void()>& cameras_changed() { return cameras_changed_; }

private:
    using module_ptr = std::shared_ptr<camera::module::base>;

    void on_camera_event(const camera::camera_info& info);
    void camera_connected(const camera::camera_info& info);
    void camera_disconnected(const camera::camera_info& info);
    // The module lock is held by the callers of these two.
    void create_modules(const std::vector<camera::camera_module_group>& groups);
    void apply_lenses(camera::module::base& module, const camera::camera_module_group& group);
    void wait_until_open();
    void capture_loop();

    tolvo::sigslot_unorderedslots::signal<void()> cameras_changed_;
    const std::unique_ptr<camera::camera_discovery_listener> listener_;
    const module_factory factory_;

    // Guards modules_, lenses_ and user_settings_.
    std::mutex module_mutex_;
    std::vector<module_ptr> modules_;
    // Kept after start() so that cameras plugged in later get the same lenses and selections.
    std::vector<camera::camera_lens_config> lenses_;
    std::vector<camera::lens_selection> user_settings_;

    std::recursive_mutex connection_mutex_;
    std::vector<tolvo::sigslot_connection> connections_;

    std::thread capture_thread_;
    // Tells the capture loop to go on; started_ covers the whole span from start() to the end of
    // stop().
    std::atomic<bool> running_{true};
    std::atomic<bool> started_{false};
};

}  // namespace kelvora::kvostd::core
