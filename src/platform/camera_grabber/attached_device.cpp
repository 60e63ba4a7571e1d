/*
 * Holds one simulated camera together with the failures scripted for it. The script methods fill a
 * queue of open outcomes and three refusal counters, and the take methods use them up one per call
 * under the same mutex; an exhausted script means normal success. Bind and property-read failures
 * are atomic switches that stay in force until they are set again.
 */
#include "platform/camera_grabber/attached_device.h"

#include <algorithm>

namespace kelvora::platform::camera_grabber {

namespace {

constexpr std::wstring_view friendly_name_property = L"FriendlyName";
constexpr std::wstring_view device_path_property = L"DevicePath";

}  // namespace

// vcd_ is built from description_ because the parameter has already been moved from; this relies
// on description_ being declared before vcd_.
attached_device::attached_device(device_description description, std::shared_ptr<frame_source> source)
    : description_(std::move(description)), source_(std::move(source)), vcd_(description_.vcd_elements) {}

void attached_device::script_opens(std::vector<open_outcome> outcomes) {
    std::lock_guard lock(script_mutex_);
    // Adds behind outcomes not yet used, whereas the refuse methods replace their counter.
    open_outcomes_.insert(open_outcomes_.end(), outcomes.begin(), outcomes.end());
}

void attached_device::refuse_start_live(int times) {
    std::lock_guard lock(script_mutex_);
    // Calling with 3 and then 1 leaves 1 refusal. Negative input becomes 0, because the take
    // methods stop only at exactly 0.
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

void attached_device::fail_property_read(std::wstring_view property, bool fail) {
    if (property == friendly_name_property)
        fail_friendly_name_ = fail;
    else if (property == device_path_property)
        fail_device_path_ = fail;
    else
        throw std::invalid_argument("simulated camera: only FriendlyName and DevicePath can be read");
}

open_outcome attached_device::take_open_outcome() {
    std::lock_guard lock(script_mutex_);
    if (open_outcomes_.empty()) return open_outcome::succeed;
    const open_outcome next = open_outcomes_.front();
    open_outcomes_.pop_front();
    return next;
}

bool attached_device::take_start_live_refusal() {
    std::lock_guard lock(script_mutex_);
    // After refuse_start_live(2), three calls give true, true, false.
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

bool attached_device::read_fails(std::wstring_view property) const {
    if (property == friendly_name_property) return fail_friendly_name_;
    if (property == device_path_property) return fail_device_path_;
    // An unknown property counts as a failed read here, while fail_property_read() throws for it.
    return true;
}

void attached_device::mark_detached() {
    // The flag is cleared before the gate is taken, so a callback that gets the gate afterwards
    // can already see the device as detached. Do not call this from a frame callback: its thread
    // holds the gate shared and would wait for itself.
    attached_ = false;
    // Waits for a frame callback that began before the flag was cleared.
    std::unique_lock wait_for_running_frame(frame_gate_);
}

}  // namespace kelvora::platform::camera_grabber
