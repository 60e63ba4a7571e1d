/*
 * Device access goes through find(), which walks from the bound device's items to the property's
 * element and on to the interface asked for, and gives null as soon as a link is missing. Callers
 * turn that null into false, 0 or a skipped write, and pass result codes to check(). Ramps build
 * on the same methods: move() starts run_ramp() on another thread, which writes through do_value()
 * until stop_ramp() ends it.
 */
#include "kvowin32/camera/vizo_camera_driver_property.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/camera_grabber/identifiers.h"

namespace kelvora::kvowin32::camera {

namespace cg = platform::camera_grabber;
using kvostd::camera::property::motion;

namespace {

// A failed device call is reported by its result code alone.
void check(std::int32_t code) {
    if (code < 0) throw std::int32_t{code};
}

// Casting a double outside the 32-bit range is undefined, so the clamp comes first: 3e9 becomes
// 2147483647, while -2.9 is cut to -2. NaN is tested before that because it would pass through
// both comparisons unchanged.
std::int32_t device_integer(double value) {
    if (std::isnan(value)) throw std::int32_t{cg::result_invalid_argument};
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::min(std::max(value, lowest), highest)));
}

}  // namespace

vizo_camera_driver_property::vizo_camera_driver_property(std::string name, cg::guid property_id)
    : property_base(std::move(name)), property_id_(property_id) {}

vizo_camera_driver_property::~vizo_camera_driver_property() {
    // The ramp writes through this object: it must be over before any
    // member goes. Its failure has nobody left to go to.
    stop_.request();
    // Unlike get(), wait() leaves a stored exception in the future; rethrown from a destructor, it
    // would end the program.
    if (ramp_.valid()) ramp_.wait();
}

void vizo_camera_driver_property::rebind(vcd_items items) {
    std::lock_guard lock(items_mutex_);
    items_ = std::move(items);
}

void vizo_camera_driver_property::set_bound(bool bound) {
    bound_.store(bound);
}

// ------------------------------------------------------------------ lookup

template <class Interface>
std::shared_ptr<Interface> vizo_camera_driver_property::find(const cg::guid& element,
                                                             const cg::guid& interface_id) const {
    if (!bound_.load()) return nullptr;
    vcd_items items;
    {
        // Only the pointer is copied under the lock. The copy keeps the items alive if rebind()
        // replaces them meanwhile, and the device calls below do not hold up the driver.
        std::lock_guard lock(items_mutex_);
        items = items_;
    }
    if (!items) return nullptr;
    std::shared_ptr<cg::vcd_property_element> found_element;
    // The path is the property's and the element's identifiers as text, joined by a colon. Any
    // non-zero result counts as absent here, whereas check() fails on negative codes only.
    if (items->find_element(cg::string_from_clsid(property_id_) + L":" + cg::string_from_clsid(element),
                            found_element) != 0)
        return nullptr;
    std::shared_ptr<cg::vcd_property_interface> found_interface;
    if (found_element->find_interface(cg::string_from_clsid(interface_id), found_interface) != 0) return nullptr;
    std::shared_ptr<Interface> typed;
    if (found_interface->query_interface(interface_id, typed) < 0) return nullptr;
    return typed;
}

std::shared_ptr<cg::vcd_range_interface> vizo_camera_driver_property::value_range() const {
    return find<cg::vcd_range_interface>(cg::vcd_element_value(), cg::vcd_interface_range());
}

std::shared_ptr<cg::vcd_switch_interface> vizo_camera_driver_property::auto_switch() const {
    return find<cg::vcd_switch_interface>(cg::vcd_element_auto(), cg::vcd_interface_switch());
}

double vizo_camera_driver_property::range_read(std::int32_t (cg::vcd_range_interface::*read)(std::int32_t&)
                                                   const) const {
    const auto range = value_range();
    // A missing range reads as 0.0, just like a real 0; available() tells them apart.
    if (!range) return 0.0;
    std::int32_t value = 0;
    check(((*range).*read)(value));
    return value;
}

// ------------------------------------------------------------- operations

bool vizo_camera_driver_property::available() {
    return value_range() != nullptr;
}

bool vizo_camera_driver_property::auto_available() {
    return auto_switch() != nullptr;
}

void vizo_camera_driver_property::set_auto(bool enabled) {
    if (const auto on_off = auto_switch()) check(on_off->put_switch(enabled ? -1 : 0));
}

bool vizo_camera_driver_property::auto_enabled() {
    const auto on_off = auto_switch();
    if (!on_off) return false;
    std::int16_t value = 0;
    check(on_off->get_switch(value));
    // On is exactly -1, the value set_auto() writes; 1 would read as off.
    return value == -1;
}

bool vizo_camera_driver_property::auto_mode_available() {
    return auto_available();
}

bool vizo_camera_driver_property::auto_mode() {
    return auto_enabled();
}

bool vizo_camera_driver_property::one_push_available() {
    return find<cg::vcd_button_interface>(cg::vcd_element_one_push(), cg::vcd_interface_button()) != nullptr;
}

void vizo_camera_driver_property::do_value(double value) {
    if (!bound_.load()) return;
    // Converted after the bound test, so NaN is ignored while unbound but throws while bound, even
    // if the camera lacks the range.
    const std::int32_t written = device_integer(value);
    if (const auto range = value_range()) check(range->put_value(written));
}

double vizo_camera_driver_property::device_value() {
    return range_read(&cg::vcd_range_interface::get_value);
}

double vizo_camera_driver_property::default_value() {
    return range_read(&cg::vcd_range_interface::get_default);
}

double vizo_camera_driver_property::min_value() {
    return range_read(&cg::vcd_range_interface::get_range_min);
}

double vizo_camera_driver_property::max_value() {
    return range_read(&cg::vcd_range_interface::get_range_max);
}

double vizo_camera_driver_property::step() {
    if (!bound_.load()) return 0.0;
    // A hundredth of the range, fraction kept: 0 to 1023 gives 10.23.
    return (max_value() - min_value()) / 100.0;
}

bool vizo_camera_driver_property::has_value() {
    return true;
}

bool vizo_camera_driver_property::idle() {
    return true;
}

void vizo_camera_driver_property::auto_mode(bool enabled) {
    set_auto(enabled);
}

void vizo_camera_driver_property::one_push() {
    if (const auto button = find<cg::vcd_button_interface>(cg::vcd_element_one_push(), cg::vcd_interface_button()))
        check(button->push());
}

// ------------------------------------------------------------------- ramps

void vizo_camera_driver_property::move(motion direction) {
    if (direction != motion::stop && direction != motion::in && direction != motion::out) return;
    // Waits for the old ramp and may rethrow its failure, in which case no new one starts. The
    // stop request is cleared only afterwards; cleared earlier, the old ramp could miss it and
    // keep this call waiting.
    stop_ramp();
    if (direction == motion::stop) return;
    stop_.clear();
    ramp_ = std::async(std::launch::async, [this, up = direction == motion::in] { run_ramp(up); });
}

void vizo_camera_driver_property::stop_ramp() {
    stop_.request();
    // Emptied before the wait, so a failure it rethrows is reported once.
    std::future<void> ramp = std::move(ramp_);
    if (ramp.valid()) ramp.get();
}

void vizo_camera_driver_property::run_ramp(bool up) {
    double value = device_value();
    const double minimum = min_value();
    const double maximum = max_value();
    // Unbound, all three read 0: the ramp then runs on a step of 0 and
    // writes nothing.
    kvostd::camera::property::ramp_step steps((maximum - minimum) / 100.0);
    // The position stays in a local double, so the fraction do_value() cuts off still reaches the
    // next step. Both tests include the limit: a value resting on it does not end the ramp, but
    // one already past it writes nothing.
    while (!stop_.requested() && (up ? maximum >= value : value >= minimum)) {
        value = steps.next(value, up, minimum, maximum);
        do_value(value);
        stop_.wait_tick();
    }
}

}  // namespace kelvora::kvowin32::camera
