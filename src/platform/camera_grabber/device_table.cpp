/*
 * Keeps simulated cameras in a table and tells discovery when they come and go. Attaching checks
 * the description and appends the device, detaching erases it, and both push the device path to
 * the queue of every open discovery source. A source sleeps on its queue and enumerates monikers,
 * which reach their device through a weak pointer. The table mutex may be held while a queue's
 * mutex is taken, so code that holds a queue's mutex must not call into the table.
 */
#include "platform/camera_grabber/device_table.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/video_format.h"

namespace kelvora::platform::camera_grabber {

namespace {

constexpr std::wstring_view friendly_name_property = L"FriendlyName";
constexpr std::wstring_view device_path_property = L"DevicePath";
const std::string logger = "camera_grabber";

// The converted text is thrown away: only the conversion's failure matters, turned here into the
// exception type that `attach` promises.
void require_utf8(const std::wstring& text, const char* what) {
    try {
        kvostd::util::wide_to_utf8(text);
    } catch (const std::range_error&) {
        throw std::invalid_argument(std::string("simulated camera: the ") + what + " cannot be written as UTF-8");
    }
}

}  // namespace

// `vcd_` reads the member `description_`, not the parameter, which has been moved from by then.
// This relies on `description_` being declared before `vcd_` in the class.
attached_device::attached_device(device_description description, std::shared_ptr<frame_source> source)
    : description_(std::move(description)), source_(std::move(source)), vcd_(description_.vcd_elements) {}

void attached_device::script_opens(std::vector<open_outcome> outcomes) {
    std::lock_guard lock(script_mutex_);
    // Appends to what is left of earlier scripts: {fail} followed by {succeed, fail} makes the
    // next three opens fail, succeed and fail.
    open_outcomes_.insert(open_outcomes_.end(), outcomes.begin(), outcomes.end());
}

void attached_device::refuse_start_live(int times) {
    std::lock_guard lock(script_mutex_);
    // Replaces the remaining count instead of adding to it. A negative `times` becomes 0, as the
    // take functions test for exactly 0 before they count down.
    start_live_refusals_ = std::max(times, 0);
}

void attached_device::refuse_stop_live(int times) {
    std::lock_guard lock(script_mutex_);
    stop_live_refusals_ = std::max(times, 0);
}

void attached_device::refuse_close(int times) {
    std::lock_guard lock(script_mutex_);
    close_refusals_ = std::max(times, 0);
}

void attached_device::fail_bind_property_bag(bool fail) {
    fail_bind_ = fail;
}

// The two read flags are atomics outside the script mutex, because property bags test them from
// whichever thread reads a property.
void attached_device::fail_property_read(std::wstring_view property, bool fail) {
    if (property == friendly_name_property)
        fail_friendly_name_ = fail;
    else if (property == device_path_property)
        fail_device_path_ = fail;
    else
        throw std::invalid_argument("simulated camera: only FriendlyName and DevicePath can be read");
}

// Test and removal happen under one lock, so two grabbers opening the device at once never get the
// same scripted outcome.
open_outcome attached_device::take_open_outcome() {
    std::lock_guard lock(script_mutex_);
    if (open_outcomes_.empty()) return open_outcome::succeed;
    const open_outcome next = open_outcomes_.front();
    open_outcomes_.pop_front();
    return next;
}

bool attached_device::take_start_live_refusal() {
    std::lock_guard lock(script_mutex_);
    if (start_live_refusals_ == 0) return false;
    --start_live_refusals_;
    return true;
}

bool attached_device::take_stop_live_refusal() {
    std::lock_guard lock(script_mutex_);
    if (stop_live_refusals_ == 0) return false;
    --stop_live_refusals_;
    return true;
}

bool attached_device::take_close_refusal() {
    std::lock_guard lock(script_mutex_);
    if (close_refusals_ == 0) return false;
    --close_refusals_;
    return true;
}

// An unknown property counts as failing. The reader in `bag_of` depends on this: what gets past
// the check and is not the friendly name must be the device path.
bool attached_device::read_fails(std::wstring_view property) const {
    if (property == friendly_name_property) return fail_friendly_name_;
    if (property == device_path_property) return fail_device_path_;
    return true;
}

// The flag must be cleared before the gate is taken. Frame delivery takes the gate shared and then
// tests the flag, so a frame either sees the device gone or is waited for here.
void attached_device::mark_detached() {
    attached_ = false;
    // Waits for a frame callback that began before the flag was cleared.
    std::unique_lock wait_for_running_frame(frame_gate_);
}

namespace {

// The bag owns a share of the device, so one bound before a detach can still be read afterwards.
std::shared_ptr<property_bag> bag_of(std::shared_ptr<attached_device> device) {
    return std::make_shared<property_bag>(
        [device = std::move(device)](std::wstring_view property) -> std::optional<std::wstring> {
            if (device->read_fails(property)) return std::nullopt;
            if (property == friendly_name_property) return device->description().friendly_name;
            return kvostd::util::utf8_to_wide(device->description().device_path);
        });
}

}  // namespace

// The device paths that changed since a discovery source was opened, for
// its waits.
struct device_table::change_queue {
    // Runs with the table mutex held by `attach` or `detach`. The queue's own mutex is released
    // before the notify, so a woken waiter does not run straight into it.
    void push(const std::string& path) {
        {
            std::lock_guard lock(mutex);
            paths.push_back(path);
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> paths;
    bool stopped = false;
};

class table_discovery_source : public discovery_source {
public:
    // The queue is shared with the table's listener list, while the table is only referenced and
    // must outlive the source.
    table_discovery_source(device_table& table, std::shared_ptr<device_table::change_queue> queue)
        : table_(table), queue_(std::move(queue)) {}
    ~table_discovery_source() override { table_.unregister(queue_.get()); }

    std::vector<enumerated_video_input> enumerate() override {
        std::vector<enumerated_video_input> found;
        int index = 0;
        // The numbers come from one snapshot of the table. A device detached after it keeps its
        // place in the result, but its moniker then binds to null.
        for (auto& moniker : table_.monikers()) found.push_back({index++, std::move(moniker)});
        return found;
    }

    std::optional<std::string> wait_for_change() override {
        std::unique_lock lock(queue_->mutex);
        queue_->changed.wait(lock, [&] { return queue_->stopped || !queue_->paths.empty(); });
        // Tested before the queue is read, so paths still waiting when `stop` is called are not
        // given out.
        if (queue_->stopped) return std::nullopt;
        std::string path = std::move(queue_->paths.front());
        queue_->paths.pop_front();
        return path;
    }

    void stop() override {
        {
            std::lock_guard lock(queue_->mutex);
            // Set under the mutex, so it cannot fall between a waiter's test of the condition and
            // its sleep, where the notify would be lost.
            queue_->stopped = true;
        }
        queue_->changed.notify_all();
    }

private:
    device_table& table_;
    std::shared_ptr<device_table::change_queue> queue_;
};

device_table& device_table::instance() {
    static device_table table;
    return table;
}

// All checks on the description run before the lock and before the device is built, so a refused
// attach leaves the table unchanged and wakes no discovery source.
std::shared_ptr<attached_device> device_table::attach(device_description description,
                                                      std::shared_ptr<frame_source> source) {
    if (!source) throw std::invalid_argument("simulated camera: no frame source");
    if (description.device_path.empty()) throw std::invalid_argument("simulated camera: empty device path");
    require_utf8(description.friendly_name, "friendly name");
    require_utf8(description.unique_name, "unique name");
    try {
        kvostd::util::utf8_to_wide(description.device_path);
    } catch (const std::range_error&) {
        throw std::invalid_argument("simulated camera: the device path is no UTF-8 text");
    }
    for (const auto& format : description.formats)
        if (!parse_video_format(format)) throw std::invalid_argument("simulated camera: unknown format " + format);

    auto device = std::make_shared<attached_device>(std::move(description), std::move(source));
    // Taken from the device because `description` has been moved from.
    const std::string& path = device->description().device_path;
    {
        std::lock_guard lock(mutex_);
        // The duplicate check and the append share one lock, so two threads attaching the same
        // path cannot both succeed.
        for (const auto& present : devices_)
            if (present->description().device_path == path)
                throw std::invalid_argument("simulated camera: device path already attached: " + path);
        devices_.push_back(device);
        // Pushed under the table lock, so each source hears of changes in the order the table made
        // them. A source opened at the same moment is either registered in time to get the path or
        // finds the device when it enumerates.
        for (const auto& listener : listeners_) listener->push(path);
    }
    kvostd::util::log(kvostd::util::log_level::info, logger,
                      "simulated camera attached: " + kvostd::util::wide_to_utf8(device->description().friendly_name) +
                          " at " + path);
    return device;
}

bool device_table::detach(const std::string& device_path) {
    std::shared_ptr<attached_device> device;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& present) {
            return present->description().device_path == device_path;
        });
        if (found == devices_.end()) return false;
        device = *found;
        devices_.erase(found);
        for (const auto& listener : listeners_) listener->push(device_path);
    }
    // Done after the table mutex is released: this waits for a running frame callback, and a
    // callback that itself asks the table for something would otherwise deadlock with it.
    device->mark_detached();
    kvostd::util::log(kvostd::util::log_level::info, logger, "simulated camera detached: " + device_path);
    return true;
}

void device_table::detach_all() {
    // Walks a copy of the list, since `detach` locks the mutex and erases from the original. The
    // copy also keeps each device alive, and with it the path passed by reference. A device
    // attached after the copy was made stays.
    for (const auto& device : devices()) detach(device->description().device_path);
}

std::vector<std::shared_ptr<attached_device>> device_table::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::shared_ptr<attached_device> device_table::find(std::string_view device_path) const {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_)
        if (device->description().device_path == device_path) return device;
    return nullptr;
}

std::shared_ptr<attached_device> device_table::at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < devices_.size() ? devices_[index] : nullptr;
}

std::vector<video_input_moniker> device_table::monikers() const {
    std::lock_guard lock(mutex_);
    std::vector<video_input_moniker> found;
    for (const auto& device : devices_)
        found.emplace_back([weak = std::weak_ptr<attached_device>(device)]() -> std::shared_ptr<property_bag> {
            auto device = weak.lock();
            if (!device || !device->is_attached() || device->bind_fails()) return nullptr;
            return bag_of(std::move(device));
        });
    return found;
}

std::unique_ptr<discovery_source> device_table::open_discovery_source() {
    auto queue = std::make_shared<change_queue>();
    {
        std::lock_guard lock(mutex_);
        // Listed before the source exists, so a change made between here and the caller's first
        // wait is already queued.
        listeners_.push_back(queue);
    }
    return std::make_unique<table_discovery_source>(*this, std::move(queue));
}

void device_table::unregister(const change_queue* queue) {
    std::lock_guard lock(mutex_);
    // Matches by the queue's address, so other open sources stay registered.
    std::erase_if(listeners_, [&](const auto& listener) { return listener.get() == queue; });
}

}  // namespace kelvora::platform::camera_grabber
