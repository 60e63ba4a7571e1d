#pragma once

// The unit part of a scientific property: the unit text ("m", "N/m", "%",
// or empty), with a validator and a change signal of its own.

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "kvostd/util/sci_property_element.h"

namespace kelvora::kvostd::util {

template <class T = std::string>
class sci_property_element_unit : public sci_property_element<T> {
    static_assert(std::is_same_v<T, std::string>, "a unit is a text");
    using base = sci_property_element<T>;

public:
    sci_property_element_unit() = default;

    template <class U>
    requires std::convertible_to<U&&, T> &&
        (!std::derived_from<std::remove_cvref_t<U>, base>)sci_property_element_unit(U&& unit)
        : base(T(std::forward<U>(unit))) {}

    sci_property_element_unit(const sci_property_element_unit&) = default;
    ~sci_property_element_unit() override = default;
};

}  // namespace kelvora::kvostd::util
