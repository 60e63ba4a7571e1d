#pragma once

// A scientific property: a value that observers can watch, optionally with a
// unit text, all parts guarded by one mutex of the property.
//
// Two shapes exist:
//   sci_property_base<sci_property_element_value<T>>
//       a value without unit;
//   sci_property_base<sci_property_element_value<T>, sci_property_element_unit<std::string>>
//       a value with a unit text. The value operations (get_value, set_value,
//       set_validator, value_changed) act on the value part; the unit part has
//       its own validator and signal, reached through get_unit, set_unit,
//       set_unit_validator and unit_changed. A text value with a unit would
//       give the property two text parts that cannot be told apart, so that
//       shape does not exist.
//
// A property carries no name; its holder names it. Building or copying a
// property takes values (and unit text) only, never validators or
// connections: holders install validators afterwards. Assigning one property
// to another sets the value, then the unit, through the target's own
// validators and with notification of the target's observers. See
// sci_property_element.h for the locking contract.

#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"

namespace kelvora::kvostd::util {

template <class... Parts>
class sci_property_base;

template <class T>
class sci_property_base<sci_property_element_value<T>> : public sci_property_element_value<T> {
public:
    using value_part = sci_property_element_value<T>;

    sci_property_base() : sci_property_base(value_part()) {}

    sci_property_base(value_part value) : value_part(value.get_value()) { this->attach_guard(&mutex_); }

    // The source is read under its own lock.
    sci_property_base(const sci_property_base& other) : value_part(other.get_value()) { this->attach_guard(&mutex_); }

    sci_property_base& operator=(const sci_property_base& other) { return assign_from(other); }

    sci_property_base& assign_from(const sci_property_base& other) {
        this->set_value(other.get_value(), true);
        return *this;
    }

    ~sci_property_base() override = default;

private:
    std::mutex mutex_;
};

template <class T>
class sci_property_base<sci_property_element_value<T>, sci_property_element_unit<std::string>>
    : public sci_property_element_value<T>, public sci_property_element_unit<std::string> {
    static_assert(!std::is_same_v<T, std::string>, "a text value with a unit cannot tell its two parts apart");

public:
    using value_part = sci_property_element_value<T>;
    using unit_part = sci_property_element_unit<std::string>;
    using value_type = T;
    using validator_type = typename value_part::validator_type;
    using signal_type = typename value_part::signal_type;

    using value_part::get_value;
    using value_part::set_validator;
    using value_part::set_value;
    using value_part::validate;
    using value_part::value_changed;

    sci_property_base() : sci_property_base(value_part(), unit_part()) {}

    sci_property_base(value_part value, unit_part unit) : value_part(value.get_value()), unit_part(unit.get_value()) {
        attach_guards();
    }

    // The source is read under its own lock.
    sci_property_base(const sci_property_base& other) : value_part(other.get_value()), unit_part(other.get_unit()) {
        attach_guards();
    }

    sci_property_base& operator=(const sci_property_base& other) { return assign_from(other); }

    sci_property_base& assign_from(const sci_property_base& other) {
        set_value(other.get_value(), true);
        set_unit(other.get_unit(), true);
        return *this;
    }

    std::string get_unit() const { return unit_part::get_value(); }
    bool set_unit(std::string unit, bool notify) { return unit_part::set_value(std::move(unit), notify); }
    void set_unit_validator(const typename unit_part::validator_type& validator) {
        unit_part::set_validator(validator);
    }
    typename unit_part::signal_type& unit_changed() { return unit_part::value_changed(); }

    ~sci_property_base() override = default;

private:
    void attach_guards() {
        value_part::attach_guard(&mutex_);
        unit_part::attach_guard(&mutex_);
    }

    std::mutex mutex_;
};

}  // namespace kelvora::kvostd::util
