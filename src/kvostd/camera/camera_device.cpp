/*
 * Forwards calls to the shared device and gives a neutral answer when the handle is empty.
 * Selecting a lens by name or by lens object ends in a selection by uid. The methods can be const
 * because they act on the device and leave the handle's pointer alone.
 */
#include "kvostd/camera/camera_device.h"

#include <algorithm>
#include <utility>

#include "kvostd/camera/device/base.h"

namespace kelvora::kvostd::camera {

namespace {

// Signals of no device: connecting is allowed, nothing ever emits.
const device::device_signals& silent_signals() {
    // `set` points at the signals beside it, so a copy would still refer to the original's; the
    // one instance is therefore returned by reference.
    struct silent {
        device::event_signal events;
        device::frame_signal new_frame;
        device::lens_changed_signal lens_changed;
        device::device_signals set{&events, &new_frame, &lens_changed};
    };
    // Built on first use and kept until program exit, so the reference outlives the handle that
    // returned it.
    static silent instance;
    return instance.set;
}

}  // namespace

camera_device::camera_device(std::shared_ptr<device::base> device) : device_(std::move(device)) {}

void camera_device::add_lens(camera_lens lens) const {
    if (device_) device_->add_lens(std::move(lens));
}

camera_device_category camera_device::category() const {
    return device_ ? device_->category() : camera_device_category::unknown;
}

tolvo::sigslot_connection camera_device::connect_lens_changed(std::function<void()> function) const {
    // The function is dropped and the caller gets a default-constructed connection.
    if (!device_) return {};
    return device_->connect_lens_changed(std::move(function));
}

void camera_device::select_lens(const std::string& name) const {
    if (!device_) return;
    // The search runs on a local copy, so `found` stays valid whatever happens to the device's own
    // list.
    const auto lenses = device_->lenses();
    auto found = std::find_if(lenses.begin(), lenses.end(), [&](const camera_lens& l) { return l.name() == name; });
    if (found != lenses.end()) device_->select_lens(found->uid());
}

void camera_device::select_lens(const lens_uid& uid) const {
    if (device_) device_->select_lens(uid);
}

// An empty lens has the nil uid, which is passed on to the device like any other.
void camera_device::select_lens(const camera_lens& lens) const {
    select_lens(lens.uid());
}

camera_lens camera_device::current_lens() const {
    return device_ ? device_->current_lens() : camera_lens{};
}

camera_property camera_device::exposure() const {
    return device_ ? device_->exposure() : camera_property{};
}

camera_property camera_device::focus() const {
    return device_ ? device_->focus() : camera_property{};
}

void camera_device::fps(std::int32_t fps) const {
    if (device_) device_->fps(fps);
}

cv::Mat camera_device::last_frame() const {
    return device_ ? device_->last_frame() : cv::Mat{};
}

camera_property camera_device::gain() const {
    return device_ ? device_->gain() : camera_property{};
}

bool camera_device::supports_lens_correction() const {
    return device_ && device_->supports_lens_correction();
}

bool camera_device::is_ready() const {
    // The null test must come first: the later operands dereference the device.
    return device_ && device_->is_open() && device_->is_connected();
}

bool camera_device::is_live() const {
    return device_ && device_->is_open() && device_->is_live();
}

std::vector<camera_lens> camera_device::lenses() const {
    return device_ ? device_->lenses() : std::vector<camera_lens>{};
}

std::string camera_device::name() const {
    if (!device_) return "No Implementation";
    return device_->name();
}

void camera_device::open() const {
    if (device_) device_->open();
}

void camera_device::remove_lens(const camera_lens& lens) const {
    if (device_) device_->remove_lens(lens);
}

// With three formats, indexes 0 to 2 pass and 3 is ignored; with none, every index is ignored.
void camera_device::video_format(unsigned index) const {
    if (device_ && index < device_->video_formats().size()) device_->video_format(index);
}

// A reference taken from an empty handle stays with the silent set, even if the handle is assigned
// a device later.
const device::device_signals& camera_device::signals() const {
    return device_ ? device_->signals() : silent_signals();
}

}  // namespace kelvora::kvostd::camera
