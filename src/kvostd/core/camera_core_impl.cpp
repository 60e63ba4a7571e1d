/*
 * Keeps the list of camera modules in step with the attached cameras and ticks them from a capture
 * thread. start() connects to the discovery listener, builds modules from the classified cameras,
 * launches the thread and waits for the modules to open. Later plug events arrive through
 * on_camera_event() and change the same list. The caller, capture and discovery threads meet at
 * module_mutex_, which is not recursive, so signals are emitted and the thread is joined without
 * holding it.
 */
#include "kvostd/core/camera_core_impl.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/camera/module/factory.h"
#include "kvostd/core/core_timing.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

using namespace std::chrono_literals;
using camera::camera_info;
using camera::camera_module_category;
using camera::camera_module_group;
using camera::event_reason;

const char* const camera_core_logger = "camera_core_impl";

// Capture cycles per second, and the pause of one cycle.
constexpr unsigned capture_rate = 25;
// 1000 ms / 25 = 40 ms. The time spent ticking comes on top of the pause, so the real rate lies
// somewhat below 25.
constexpr std::chrono::milliseconds capture_pause{40};
constexpr std::chrono::milliseconds open_poll_pause{100};
// Above the camera driver's ten open attempts of 2 s each, so that a camera
// that opens late is still waited for.
constexpr std::chrono::milliseconds open_wait_bound{30000};

// The cast is reached for the three named values alone, so an arbitrary int from a caller can't
// become an enumerator the modules don't know.
camera_module_category module_category_of(int value) {
    switch (value) {
    case static_cast<int>(camera_module_category::vexa_vizo_head):
    case static_cast<int>(camera_module_category::vexa_vizo_overview):
    case static_cast<int>(camera_module_category::vexa_vizo_umv):
        return static_cast<camera_module_category>(value);
    default:
        return camera_module_category::generic;
    }
}

bool has_path(const camera::module::base& module, const std::string& device_path) {
    for (const auto& camera : module.cameras())
        if (camera.device_path == device_path) return true;
    return false;
}

}  // namespace

// An empty factory is replaced by module::create. The null check reads the member because the
// parameter has already been moved from.
camera_core_impl::camera_core_impl(std::unique_ptr<camera::camera_discovery_listener> listener, module_factory factory)
    : listener_(std::move(listener)), factory_(factory ? std::move(factory) : module_factory(&camera::module::create)) {
    if (!listener_) throw std::invalid_argument("camera_core_impl() no discovery listener");
}

camera_core_impl::~camera_core_impl() {
    // Also joins the capture thread; destroying a std::thread that is still joinable would
    // terminate the program.
    stop();
}

void camera_core_impl::start(const camera_lens_configuration& configuration) {
    // The exchange tests and sets in one step, so of two concurrent calls one goes on and the
    // other returns at once.
    if (started_.exchange(true)) return;
    try {
        {
            std::lock_guard lock(module_mutex_);
            lenses_ = configuration.lenses;
            user_settings_ = configuration.user_settings;
        }
        {
            // Connected before the listener starts, so that an event raised during its start is
            // not missed.
            std::lock_guard lock(connection_mutex_);
            connections_.push_back(
                listener_->connect_camera_changed([this](const camera_info& info) { on_camera_event(info); }));
        }
        listener_->start();

        const auto groups = camera::module::classify_cameras(listener_->cameras());
        {
            std::lock_guard lock(module_mutex_);
            create_modules(groups);
        }

        // Set before the thread exists, because capture_loop() tests it first and an earlier
        // stop() has left it false.
        running_ = true;
        capture_thread_ = std::thread([this] { capture_loop(); });
    } catch (...) {
        // Undone, so that the start can be tried again.
        stop();
        throw;
    }
    wait_until_open();
}

// Polls until no module is closed. The lock is dropped before each sleep so that the capture and
// discovery threads can go on. The list of closed names is taken before the sleep, so even a fully
// open set costs one pause of 100 ms; an empty list returns at once, also when stop() has cleared
// it meanwhile. With a bound of 30000 ms that makes at most about 300 rounds.
void camera_core_impl::wait_until_open() {
    const auto deadline = mt::now() + open_wait_bound;
    for (;;) {
        std::string closed;
        {
            std::lock_guard lock(module_mutex_);
            if (modules_.empty()) return;
            for (const auto& module : modules_)
                if (!module->is_open()) closed += (closed.empty() ? "" : ", ") + module->name();
        }
        core_sleep(open_poll_pause);
        if (closed.empty()) return;
        if (mt::now() >= deadline) {
            util::log(util::log_level::warning, camera_core_logger,
                      "start() modules not open after " + std::to_string(open_wait_bound.count()) + " ms: " + closed);
            return;
        }
    }
}

void camera_core_impl::create_modules(const std::vector<camera_module_group>& groups) {
    // A start begins with an empty list; modules made earlier are dropped from it.
    modules_.clear();
    for (const auto& group : groups) {
        auto module = factory_(group);
        modules_.push_back(module);
        apply_lenses(*module, group);
        util::log(util::log_level::debug, camera_core_logger, "create module " + module->name());
    }
}

// Gives the module its group and then the stored lenses and selections whose category matches a
// camera of the module. The lenses go in before the selections because a selection names its lens
// by uid: with two records for a category, both are added first and then one of them is selected.
// Devices without lens correction are passed over.
void camera_core_impl::apply_lenses(camera::module::base& module, const camera_module_group& group) {
    module.assign(group);
    for (const auto& camera : module.cameras()) {
        for (const auto& record : lenses_) {
            if (record.camera_category != camera.category) continue;
            const auto device = module.camera(camera.category);
            if (device.supports_lens_correction()) device.add_lens(camera::lens::create(record));
        }
        for (const auto& selection : user_settings_) {
            if (selection.cat != camera.category) continue;
            const auto device = module.camera(camera.category);
            if (!device.supports_lens_correction()) continue;
            device.select_lens(selection.lens_uid);
            auto lens = device.current_lens();
            lens.select_correction(selection.lens_correction_uid);
            lens.correction_enabled(selection.active);
        }
    }
}

// The pause comes before the lock, so the other threads can take the mutex between ticks. running_
// is read once per cycle, so a stop is noticed after at most one pause and one round of ticks.
void camera_core_impl::capture_loop() {
    util::log(util::log_level::debug, camera_core_logger, "starting camera frame capture thread");
    while (running_) {
        core_sleep(capture_pause);
        std::lock_guard lock(module_mutex_);
        for (const auto& module : modules_) module->frame_tick(capture_rate);
    }
    util::log(util::log_level::debug, camera_core_logger, "stopping camera frame capture thread");
}

void camera_core_impl::on_camera_event(const camera_info& info) {
    switch (info.state) {
    case event_reason::connected:
        util::log(util::log_level::debug, camera_core_logger,
                  "camera_connected " + std::to_string(info.index) + " " + info.name);
        camera_connected(info);
        break;
    case event_reason::disconnected:
        util::log(util::log_level::debug, camera_core_logger,
                  "camera_disconnected " + std::to_string(info.index) + " " + info.name);
        camera_disconnected(info);
        break;
    default:
        util::log(util::log_level::error, camera_core_logger,
                  "camera event unknown state " + (info.state == event_reason::unknown
                                                       ? std::string("unknown")
                                                       : std::to_string(static_cast<int>(info.state))));
        break;
    }
    // Emitted after the handlers have released module_mutex_, so a slot may call module_of() or
    // lens_configuration(). It goes out for an unknown state as well.
    cameras_changed_();
}

// Looks for a place for the camera in three steps: the module that already lists it, then a closed
// module of the same category, then a new module. When no classified group contains the device
// path, nothing changes.
void camera_core_impl::camera_connected(const camera_info& info) {
    std::lock_guard lock(module_mutex_);
    for (const auto& module : modules_) {
        for (const auto& camera : module->cameras()) {
            // Path and name must both match. Another camera on the same path is treated as new and
            // goes through classification below.
            if (camera.device_path == info.device_path && camera.name == info.name) {
                module->connect(info);
                return;
            }
        }
    }
    // All attached cameras are classified again, because the group a camera belongs to comes from
    // the whole list and not from this event.
    for (const auto& group : camera::module::classify_cameras(listener_->cameras())) {
        bool ours = false;
        for (const auto& camera : group.cameras) ours = ours || camera.device_path == info.device_path;
        if (!ours) continue;
        for (const auto& module : modules_) {
            if (module->category() == group.category && !module->is_open()) {
                apply_lenses(*module, group);
                module->connect(info);
                return;
            }
        }
        // A new group: set up and connected as the modules made at start are.
        auto module = factory_(group);
        modules_.push_back(module);
        apply_lenses(*module, group);
        module->connect(info);
        util::log(util::log_level::debug, camera_core_logger, "create module " + module->name());
        return;
    }
}

// Matches by path alone. The module stays in modules_, so pointers handed out by module_of()
// remain valid.
void camera_core_impl::camera_disconnected(const camera_info& info) {
    std::lock_guard lock(module_mutex_);
    for (const auto& module : modules_)
        if (has_path(*module, info.device_path)) module->disconnect(info);
}

camera::module::base* camera_core_impl::module_of(int module_category) {
    const auto category = module_category_of(module_category);
    std::lock_guard lock(module_mutex_);
    for (const auto& module : modules_)
        if (module->category() == category) return module.get();
    // A module without cameras stands in until one is plugged in. The vector holds shared
    // pointers, so its growth moves those and not the modules, and pointers returned earlier stay
    // good.
    modules_.push_back(factory_(camera_module_group{category, {}}));
    return modules_.back().get();
}

// Collects what start() accepts, so the result can be passed back in. A camera whose device holds
// two lenses adds two lens records and one selection. After stop() there are no modules and both
// lists are empty.
camera_lens_configuration camera_core_impl::lens_configuration() {
    camera_lens_configuration configuration;
    std::lock_guard lock(module_mutex_);
    for (const auto& module : modules_) {
        for (const auto& camera : module->cameras()) {
            const auto device = module->camera(camera.category);
            if (!device.supports_lens_correction()) continue;
            for (const auto& lens : device.lenses()) configuration.lenses.push_back(lens.description());
            const auto lens = device.current_lens();
            const auto correction = lens.current_correction().uid;
            // A nil correction uid means that none is chosen; it is recorded as inactive without
            // asking the lens.
            configuration.user_settings.push_back(
                {device.category(), lens.uid(), correction, correction.is_nil() ? false : lens.correction_enabled()});
        }
    }
    return configuration;
}

// Event sources are shut first, then the capture thread, then the modules, so nothing adds or
// ticks a module while they are released. It also runs after a failed start and from the
// destructor, hence the joinable() test.
void camera_core_impl::stop() {
    listener_->stop();
    {
        std::lock_guard lock(connection_mutex_);
        for (auto& connection : connections_) connection.disconnect();
        connections_.clear();
    }
    running_ = false;
    // Joined before module_mutex_ is taken: the thread may be waiting for that mutex, and holding
    // it here would block both for good.
    if (capture_thread_.joinable()) capture_thread_.join();
    std::lock_guard lock(module_mutex_);
    for (const auto& module : modules_) module->release();
    modules_.clear();
    // Cleared last, so a start() that comes in during the shutdown returns without doing anything.
    started_ = false;
}

}  // namespace kelvora::kvostd::core
