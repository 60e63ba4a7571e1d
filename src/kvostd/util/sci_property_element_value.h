#pragma once

// The value part of a scientific property; also usable alone as an
// unguarded observable value owned by one thread.
//
// Built from anything convertible to the value type, so that holders can
// write `speed_{100u}` or `path_{"/tmp"}`.

#include <concepts>
#include <type_traits>
#include <utility>

#include "kvostd/util/sci_property_element.h"

namespace kelvora::kvostd::util {

template <class T>
class sci_property_element_value : public sci_property_element<T> {
    using base = sci_property_element<T>;

public:
    sci_property_element_value() = default;

    template <class U>
    requires std::convertible_to<U&&, T> &&
        (!std::derived_from<std::remove_cvref_t<U>, base>)sci_property_element_value(U&& value)
        : base(T(std::forward<U>(value))) {}

    sci_property_element_value(const sci_property_element_value&) = default;
    ~sci_property_element_value() override = default;
};

}  // namespace kelvora::kvostd::util
