/*
 * Simulates a camera's property tree over one shared state. A property set makes items,
 * find_element turns a path into an element, and find_interface and query_interface narrow that to
 * a range, switch or button object. These objects share ownership of the state, so they stay
 * usable after the set is gone. Calls on a known element go through element_call, which takes a
 * scripted answer or runs the call's body, then logs the result.
 */
#include "platform/camera_grabber/vcd_properties.h"

#include <deque>
#include <stdexcept>

#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/identifiers.h"

namespace kelvora::platform::camera_grabber {

namespace detail {

// The mutex guards element values and script queues, and callers of scripted must hold it. The
// element list keeps its length and identifiers after construction, so an index stays valid and
// names can be read without the lock.
struct vcd_state {
    explicit vcd_state(std::vector<vcd_element_definition> definitions) : elements(std::move(definitions)) {}

    // Whether a script answers this call; the answer is taken from the queue.
    bool scripted(std::size_t element, const std::string& call, std::int32_t& code) {
        // Answers come out in the order they were scripted, one per call. An emptied queue stays
        // in the map and counts as no script.
        const auto found = scripts.find({element, call});
        if (found == scripts.end() || found->second.empty()) return false;
        code = found->second.front();
        found->second.pop_front();
        return true;
    }

    std::size_t index_of(const guid& property, const guid& element) const {
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].property == property && elements[i].element == element) return i;
        return elements.size();
    }

    std::mutex mutex;
    std::vector<vcd_element_definition> elements;
    std::map<std::tuple<std::size_t, std::string>, std::deque<std::int32_t>> scripts;
    call_log log;
};

}  // namespace detail

namespace {

std::string log_text(const std::wstring& text) {
    try {
        return kvostd::util::wide_to_utf8(text);
    } catch (const std::range_error&) {
        return "(not encodable)";
    }
}

std::string element_name(const detail::vcd_state& state, std::size_t element) {
    const auto& item = state.elements[element];
    return log_text(string_from_clsid(item.property) + L":" + string_from_clsid(item.element));
}

const guid& interface_id(vcd_interface_kind kind) {
    switch (kind) {
        case vcd_interface_kind::range: return vcd_interface_range();
        case vcd_interface_kind::switch_: return vcd_interface_switch();
        case vcd_interface_kind::button: break;
    }
    return vcd_interface_button();
}

// The shared frame of every element call: script, run, record.
template <class Body>
std::int32_t element_call(detail::vcd_state& state, std::size_t element, const std::string& call,
                          std::string arguments, Body&& body) {
    std::int32_t code = result_ok;
    {
        std::lock_guard lock(state.mutex);
        // A scripted code replaces the body altogether: the element keeps its value and a getter's
        // output argument stays untouched, whatever the code says.
        if (!state.scripted(element, call, code)) code = body(state.elements[element]);
    }
    const std::string target = element_name(state, element);
    // Recorded after the mutex is released, so entries of concurrent calls may stand in another
    // order than the calls took effect. For put_value(5) the logged arguments are the element's
    // name, a comma and 5.
    state.log.record(call, arguments.empty() ? target : target + ", " + arguments, std::to_string(code));
    return code;
}

}  // namespace

vcd_range_interface::vcd_range_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element)
    : state_(std::move(state)), element_(element) {}

std::int32_t vcd_range_interface::get_value(std::int32_t& value) const {
    return element_call(*state_, element_, "get_value", {}, [&](const vcd_element_definition& item) {
        value = item.value;
        return result_ok;
    });
}

std::int32_t vcd_range_interface::put_value(std::int32_t value) {
    return element_call(*state_, element_, "put_value", std::to_string(value), [&](vcd_element_definition& item) {
        // Both limits are allowed. An out-of-range value is refused, not clamped: with limits 0
        // and 63, passing 64 leaves the old value in place.
        if (value < item.minimum || value > item.maximum) return result_invalid_argument;
        item.value = value;
        return result_ok;
    });
}

std::int32_t vcd_range_interface::get_range_min(std::int32_t& value) const {
    return element_call(*state_, element_, "get_range_min", {}, [&](const vcd_element_definition& item) {
        value = item.minimum;
        return result_ok;
    });
}

std::int32_t vcd_range_interface::get_range_max(std::int32_t& value) const {
    return element_call(*state_, element_, "get_range_max", {}, [&](const vcd_element_definition& item) {
        value = item.maximum;
        return result_ok;
    });
}

std::int32_t vcd_range_interface::get_default(std::int32_t& value) const {
    return element_call(*state_, element_, "get_default", {}, [&](const vcd_element_definition& item) {
        value = item.default_value;
        return result_ok;
    });
}

vcd_switch_interface::vcd_switch_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element)
    : state_(std::move(state)), element_(element) {}

std::int32_t vcd_switch_interface::get_switch(std::int16_t& value) const {
    return element_call(*state_, element_, "get_switch", {}, [&](const vcd_element_definition& item) {
        value = static_cast<std::int16_t>(item.value);
        return result_ok;
    });
}

std::int32_t vcd_switch_interface::put_switch(std::int16_t value) {
    return element_call(*state_, element_, "put_switch", std::to_string(value), [&](vcd_element_definition& item) {
        // Any non-zero input is stored as -1, so put_switch(1) reads back as -1, while the log
        // keeps the 1 that was passed.
        item.value = value != 0 ? -1 : 0;
        return result_ok;
    });
}

vcd_button_interface::vcd_button_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element)
    : state_(std::move(state)), element_(element) {}

std::int32_t vcd_button_interface::push() {
    // A push changes no element value; it leaves a log entry and a result, which a script can set.
    return element_call(*state_, element_, "push", {}, [](const vcd_element_definition&) { return result_ok; });
}

vcd_property_interface::vcd_property_interface(std::shared_ptr<detail::vcd_state> state, std::size_t element)
    : state_(std::move(state)), element_(element) {}

// Shared by the three query_interface overloads, whose output type fixes the kind. Both the
// element's kind and the identifier must match it, so a range pointer with the switch identifier
// gets result_no_interface.
template <class Interface>
std::int32_t vcd_property_interface::query(const guid& id, vcd_interface_kind kind,
                                           std::shared_ptr<Interface>& found) const {
    found.reset();
    const std::string argument = log_text(string_from_clsid(id));
    const std::int32_t code =
        element_call(*state_, element_, "query_interface", argument, [&](const vcd_element_definition& item) {
            return item.kind == kind && id == interface_id(kind) ? result_ok : result_no_interface;
        });
    // Any non-negative code yields an object, so a scripted 1 does too, where find_element and
    // find_interface insist on exactly result_ok. A scripted success skips the kind test above.
    if (code >= 0) found = std::make_shared<Interface>(state_, element_);
    return code;
}

std::int32_t vcd_property_interface::query_interface(const guid& id,
                                                     std::shared_ptr<vcd_range_interface>& found) const {
    return query(id, vcd_interface_kind::range, found);
}

std::int32_t vcd_property_interface::query_interface(const guid& id,
                                                     std::shared_ptr<vcd_switch_interface>& found) const {
    return query(id, vcd_interface_kind::switch_, found);
}

std::int32_t vcd_property_interface::query_interface(const guid& id,
                                                     std::shared_ptr<vcd_button_interface>& found) const {
    return query(id, vcd_interface_kind::button, found);
}

vcd_property_element::vcd_property_element(std::shared_ptr<detail::vcd_state> state, std::size_t element)
    : state_(std::move(state)), element_(element) {}

std::int32_t vcd_property_element::find_interface(const std::wstring& interface_text,
                                                  std::shared_ptr<vcd_property_interface>& found) const {
    found.reset();
    const std::int32_t code =
        element_call(*state_, element_, "find_interface", log_text(interface_text), [&](const vcd_element_definition& item) {
            try {
                return clsid_from_string(interface_text) == interface_id(item.kind) ? result_ok : result_fail;
            } catch (const std::invalid_argument&) {
                return result_fail;
            }
        });
    if (code == result_ok) found = std::make_shared<vcd_property_interface>(state_, element_);
    return code;
}

vcd_property_items::vcd_property_items(std::shared_ptr<detail::vcd_state> state) : state_(std::move(state)) {}

std::int32_t vcd_property_items::find_element(const std::wstring& path,
                                              std::shared_ptr<vcd_property_element>& found) const {
    found.reset();
    // The element count stands for not found, so a path without a colon, one with malformed text
    // and one naming an unknown pair meet in the same failure branch.
    std::size_t element = state_->elements.size();
    const auto colon = path.find(L':');
    if (colon != std::wstring::npos) {
        try {
            // The path splits at its first colon. Registry texts hold none, so a valid path has 38
            // characters on each side of the colon at index 38.
            element = state_->index_of(clsid_from_string(std::wstring_view(path).substr(0, colon)),
                                       clsid_from_string(std::wstring_view(path).substr(colon + 1)));
        } catch (const std::invalid_argument&) {
        }
    }
    if (element == state_->elements.size()) {
        // There is no element to script or name here, so the raw path is logged directly instead
        // of through element_call.
        state_->log.record("find_element", log_text(path), std::to_string(result_fail));
        return result_fail;
    }
    const std::int32_t code =
        element_call(*state_, element, "find_element", {}, [](const vcd_element_definition&) { return result_ok; });
    if (code == result_ok) found = std::make_shared<vcd_property_element>(state_, element);
    return code;
}

vcd_property_set::vcd_property_set(std::vector<vcd_element_definition> elements)
    : state_(std::make_shared<detail::vcd_state>(std::move(elements))) {}

std::shared_ptr<vcd_property_items> vcd_property_set::items() const {
    return std::make_shared<vcd_property_items>(state_);
}

// Queues one answer behind those already waiting for this element and call. The call text must
// equal the name given to element_call, such as "put_value"; another name is stored but never
// matched.
void vcd_property_set::script_result(const guid& property, const guid& element, const std::string& call,
                                     std::int32_t code) {
    std::lock_guard lock(state_->mutex);
    const std::size_t index = state_->index_of(property, element);
    if (index == state_->elements.size()) throw std::out_of_range("no such VCD element");
    state_->scripts[{index, call}].push_back(code);
}

// Reads the value past scripts and log, so checking it uses up no scripted answer and adds no
// entry.
std::int32_t vcd_property_set::current_value(const guid& property, const guid& element) const {
    std::lock_guard lock(state_->mutex);
    const std::size_t index = state_->index_of(property, element);
    if (index == state_->elements.size()) throw std::out_of_range("no such VCD element");
    return state_->elements[index].value;
}

// The reference points into the shared state and lasts as long as the set or an object made from
// it.
call_log& vcd_property_set::calls() const {
    return state_->log;
}

}  // namespace kelvora::platform::camera_grabber
