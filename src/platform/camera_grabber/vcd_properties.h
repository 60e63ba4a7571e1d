#pragma once

// The VCD property tree of one simulated camera: the elements (gain value,
// exposure auto, ...) that the camera code finds by the path text
// "{PROPERTY}:{ELEMENT}", the interface of an element that it finds by the
// text of the interface identifier, and the range, switch and button
// interfaces it then queries for and reads or writes.
//
// Every call answers a result code as the camera library does: 0 for
// success, a negative code for failure (a missing element answers a
// non-zero code as well). A test can script the next result of any call on
// one element; the scripted call then changes nothing. Values belong to the
// camera, so they survive closing and reopening it; every call is recorded
// in the set's call log.
//
// Thread-safe: the camera code's ramps write from worker threads while
// frame sources read exposure and gain.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/camera_grabber/call_log.h"
#include "platform/camera_grabber/guid.h"

namespace kelvora::platform::camera_grabber {

// Result codes the stand-ins answer.
inline constexpr std::int32_t result_ok = 0;
inline constexpr std::int32_t result_fail = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t result_no_interface = static_cast<std::int32_t>(0x80004002);
inline constexpr std::int32_t result_invalid_argument = static_cast<std::int32_t>(0x80070057);

enum class vcd_interface_kind { range, switch_, button };

// One element of a camera's property tree. A range holds 32-bit values
// within [minimum, maximum]; a switch holds -1 (on) or 0 (off) in `value`;
// a button holds nothing.
struct vcd_element_definition {
    guid property;
    guid element;
    vcd_interface_kind kind = vcd_interface_kind::range;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t default_value = 0;
    std::int32_t value = 0;
};

namespace detail {
struct vcd_state;
}

class vcd_range_interface {
public:
    vcd_range_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element);
    std::int32_t get_value(std::int32_t& value) const;
    // A value outside the range answers result_invalid_argument and changes nothing.
    std::int32_t put_value(std::int32_t value);
    std::int32_t get_range_min(std::int32_t& value) const;
    std::int32_t get_range_max(std::int32_t& value) const;
    std::int32_t get_default(std::int32_t& value) const;

private:
    std::shared_ptr<detail::vcd_state> state_;
    std::size_t element_;
};

class vcd_switch_interface {
public:
    vcd_switch_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element);
    // -1 on, 0 off.
    std::int32_t get_switch(std::int16_t& value) const;
    // Any non-zero value switches on.
    std::int32_t put_switch(std::int16_t value);

private:
    std::shared_ptr<detail::vcd_state> state_;
    std::size_t element_;
};

class vcd_button_interface {
public:
    vcd_button_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element);
    std::int32_t push();

private:
    std::shared_ptr<detail::vcd_state> state_;
    std::size_t element_;
};

// An element's interface as found by its identifier text; the query for the
// same identifier gives the typed interface, any other answers
// result_no_interface.
class vcd_property_interface {
public:
    vcd_property_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element);
    std::int32_t query_interface(const guid& id, std::shared_ptr<vcd_range_interface>& found) const;
    std::int32_t query_interface(const guid& id, std::shared_ptr<vcd_switch_interface>& found) const;
    std::int32_t query_interface(const guid& id, std::shared_ptr<vcd_button_interface>& found) const;

private:
    template <class Interface>
    std::int32_t query(const guid& id, vcd_interface_kind kind, std::shared_ptr<Interface>& found) const;

    std::shared_ptr<detail::vcd_state> state_;
    std::size_t element_;
};

class vcd_property_element {
public:
    vcd_property_element(std::shared_ptr<detail::vcd_state> state, std::size_t element);
    // `interface_id` is the registry text of vcd_interface_range(),
    // vcd_interface_switch() or vcd_interface_button(), in either case.
    std::int32_t find_interface(const std::wstring& interface_id, std::shared_ptr<vcd_property_interface>& found) const;

private:
    std::shared_ptr<detail::vcd_state> state_;
    std::size_t element_;
};

// The items a grabber hands out for its open camera.
class vcd_property_items {
public:
    explicit vcd_property_items(std::shared_ptr<detail::vcd_state> state);
    // `path` is "{PROPERTY}:{ELEMENT}" of registry texts, in either case.
    std::int32_t find_element(const std::wstring& path, std::shared_ptr<vcd_property_element>& found) const;

private:
    std::shared_ptr<detail::vcd_state> state_;
};

class vcd_property_set {
public:
    explicit vcd_property_set(std::vector<vcd_element_definition> elements);

    std::shared_ptr<vcd_property_items> items() const;

    // The next `call` ("find_element", "find_interface", "query_interface",
    // "get_value", "put_value", "get_range_min", "get_range_max",
    // "get_default", "get_switch", "put_switch", "push") on the element
    // answers `code` instead of running. Scripts of one call queue up.
    void script_result(const guid& property, const guid& element, const std::string& call, std::int32_t code);

    // The current value of a range or switch element, without a log record:
    // what the simulated optics read. Throws std::out_of_range for an
    // element the camera does not have.
    std::int32_t current_value(const guid& property, const guid& element) const;

    call_log& calls() const;

private:
    std::shared_ptr<detail::vcd_state> state_;
};

}  // namespace kelvora::platform::camera_grabber
