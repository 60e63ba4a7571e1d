#pragma once

// One guarded, observable value: the building block of scientific
// properties (`sci_property_base`).
//
// An element holds a value, a validator that corrects every candidate before
// it is stored (numeric settings install clamping functions, and callers learn
// the limits by passing the lowest and the largest finite double through it),
// and a change signal that observers connect to. Inside a property the value
// is guarded by the property's mutex; a free-standing element has no guard and
// belongs to one thread.
//
// The guard is held only for a read or for a compare-and-store, never while a
// validator runs or the signal is emitted, so slots may read and write the
// same property and validators may read other properties. Values compare with
// `==`; anything that is not equal counts as a change, so a NaN is never equal
// to the stored NaN.
//
// `set_validator` reads and stores in two separate critical sections: a write
// from another thread between them may be replaced by the re-validated older
// value. Install validators before the property is shared.

#include <functional>
#include <mutex>
#include <utility>

#include "tolvo/sigslot_orderedslots.h"

namespace kelvora::kvostd::util {

template <class T>
class sci_property_element {
public:
    using value_type = T;
    using validator_type = std::function<T(T)>;
    using signal_type = tolvo::sigslot_orderedslots::signal<void(T)>;

    sci_property_element& operator=(const sci_property_element&) = delete;
    virtual ~sci_property_element() = default;

    T get_value() const {
        auto lock = lock_guard();
        return value_;
    }

    // Stores the validated value. True when the stored value changed, or when
    // the validator corrected the candidate to the value already held (the
    // observers then learn that their input was not taken as given); with
    // `notify` set the signal then carries the value now held.
    bool set_value(T value, bool notify) {
        const bool validated = static_cast<bool>(validator_);
        T candidate = validated ? validator_(value) : value;
        bool changed = false;
        {
            auto lock = lock_guard();
            if (differs(candidate, value_)) {
                value_ = candidate;
                changed = true;
            }
        }
        const bool corrected = !changed && validated && differs(value, candidate);
        if (!changed && !corrected) return false;
        if (notify) signal_.emit(candidate);
        return true;
    }

    // Replaces the validator and applies it to the value held; a correction
    // is always signalled. An empty validator re-stores the value as it is,
    // which signals a NaN once.
    void set_validator(const validator_type& validator) {
        validator_ = validator;
        T current = get_value();
        T candidate = validator_ ? validator_(current) : current;
        bool changed = false;
        {
            auto lock = lock_guard();
            if (differs(candidate, value_)) {
                value_ = candidate;
                changed = true;
            }
        }
        if (changed) signal_.emit(candidate);
    }

    signal_type& value_changed() { return signal_; }

    // What the validator makes of a candidate, without storing it; the
    // candidate itself when none is installed. Input widgets learn a numeric
    // property's limits by passing the lowest and the largest finite value.
    T validate(T candidate) const { return validator_ ? validator_(std::move(candidate)) : candidate; }

protected:
    sci_property_element() : value_() {}
    explicit sci_property_element(T value) : value_(std::move(value)) {}

    // A copy takes the value only: validator and observers stay with the
    // source, and the copy has a signal of its own.
    sci_property_element(const sci_property_element& other) : value_(other.get_value()) {}

    // Called by the property that owns this element, once, before it is used.
    void attach_guard(std::mutex* guard) { guard_ = guard; }

private:
    static bool differs(const T& a, const T& b) { return !(a == b); }

    std::unique_lock<std::mutex> lock_guard() const {
        return guard_ ? std::unique_lock<std::mutex>(*guard_) : std::unique_lock<std::mutex>();
    }

    signal_type signal_;
    T value_;
    std::mutex* guard_ = nullptr;
    validator_type validator_;
};

}  // namespace kelvora::kvostd::util
