#pragma once

// One typed element of a setting: a value (or a unit) that announces its
// changes and may run every requested value through a validator.
//
// Elements live inside a property (SciPropertyBase.h), whose one mutex they
// all point at: every read and every compare-and-store of the value takes
// it. An element standing on its own has no lock and is only a carrier of
// its value, used to hand initial values to a property.
//
// Setting a value:
//   1. the validator, when there is one, turns the request into the value
//      to store; it runs before the lock is taken, so it must not touch the
//      property;
//   2. under the lock the new value is compared with the stored one (for
//      floating-point values a NaN on either side always counts as a
//      difference, so a NaN-holding setting announces every set);
//   3. a different value is stored and announced; an equal value is still
//      announced when the validator changed the request (the caller asked for
//      150, the setting is clamped at 100 and stays there: listeners hear
//      100); otherwise nothing happens.
// The change signal is emitted after the lock is released, on the setting
// thread, so listeners may read or set this and other properties.
//
// Copies take the value only: never the validator, the listeners or the lock.

#include <cmath>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "tolvo/sigslot_orderedslots.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

template <class T>
class CSciPropertyElement {
public:
    using ValueType = T;
    // Listeners connect with an order key; connection order is key 0 with
    // place_after set.
    using ChangeSignal = tolvo::sigslot_orderedslots::signal<void(T)>;
    using Validator = std::function<T(const T&)>;

    CSciPropertyElement() = default;
    explicit CSciPropertyElement(T value) : value_(std::move(value)) {}
    CSciPropertyElement(const CSciPropertyElement& other) : value_(other.Get()) {}
    CSciPropertyElement& operator=(const CSciPropertyElement&) = delete;
    virtual ~CSciPropertyElement() = default;

protected:
    T Get() const {
        auto lock = Lock();
        return value_;
    }

    // Whether a change was announced.
    bool Set(const T& requested) {
        Validator validator;
        {
            auto lock = Lock();
            validator = validator_;
        }
        T validated = validator ? validator(requested) : requested;
        {
            auto lock = Lock();
            if (Differs(value_, validated))
                value_ = validated;
            else if (!Differs(requested, validated))
                return false;
        }
        change_signal_.emit(validated);
        return true;
    }

    // Installs the validator and runs the current value through it; a value
    // that the validator changes is stored and announced.
    void SetValidator(Validator validator) {
        T current{};
        {
            auto lock = Lock();
            validator_ = std::move(validator);
            if (!validator_) return;
            validator = validator_;
            current = value_;
        }
        T validated = validator(current);
        {
            auto lock = Lock();
            if (!Differs(value_, validated)) return;
            value_ = validated;
        }
        change_signal_.emit(validated);
    }

    // Called by the owning property once its mutex exists.
    void SetLock(std::mutex* lock) { lock_ = lock; }

    ChangeSignal change_signal_;

private:
    static bool Differs(const T& a, const T& b) {
        if constexpr (std::is_floating_point_v<T>)
            return a != b || std::isnan(a) || std::isnan(b);
        else
            return !(a == b);
    }

    std::unique_lock<std::mutex> Lock() const {
        return lock_ ? std::unique_lock<std::mutex>(*lock_) : std::unique_lock<std::mutex>();
    }

    T value_{};
    std::mutex* lock_ = nullptr;
    Validator validator_;
};

// The element in its role as a setting's value.
template <class T>
class CSciPropertyElementValue : public CSciPropertyElement<T> {
    using Base = CSciPropertyElement<T>;

public:
    using typename Base::ChangeSignal;
    using typename Base::Validator;

    CSciPropertyElementValue() : OnValueChanged(this->change_signal_) {}
    explicit CSciPropertyElementValue(T value) : Base(std::move(value)), OnValueChanged(this->change_signal_) {}
    CSciPropertyElementValue(const CSciPropertyElementValue& other)
        : Base(other), OnValueChanged(this->change_signal_) {}

    T GetValue() const { return this->Get(); }
    bool SetValue(const T& value) { return this->Set(value); }
    void SetValueValidator(Validator validator) { this->SetValidator(std::move(validator)); }

    ChangeSignal& OnValueChanged;
};

// The element in its role as a setting's unit.
template <class T>
class CSciPropertyElementUnit : public CSciPropertyElement<T> {
    using Base = CSciPropertyElement<T>;

public:
    using typename Base::ChangeSignal;
    using typename Base::Validator;

    CSciPropertyElementUnit() : OnUnitChanged(this->change_signal_) {}
    explicit CSciPropertyElementUnit(T unit) : Base(std::move(unit)), OnUnitChanged(this->change_signal_) {}
    CSciPropertyElementUnit(const CSciPropertyElementUnit& other) : Base(other), OnUnitChanged(this->change_signal_) {}

    T GetUnit() const { return this->Get(); }
    bool SetUnit(const T& unit) { return this->Set(unit); }
    void SetUnitValidator(Validator validator) { this->SetValidator(std::move(validator)); }

    ChangeSignal& OnUnitChanged;
};

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
