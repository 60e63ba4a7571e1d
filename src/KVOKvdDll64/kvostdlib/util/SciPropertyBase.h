#pragma once

// A setting of a processor: a value element and, in the second form, a unit
// element (SciPropertyElement.h) guarded by one mutex of the property's own.
//
//   CSciDoubleUnitProperty range(CSciPropertyElementValue<double>(50.0),
//                                CSciPropertyElementUnit<std::string>("%"));
//   range.SetValueValidator(clamp);                 // re-validates 50 at once
//   range.OnValueChanged.connect(on_change, 0, true);
//   range.SetValue(150.0);
//
// The property takes the elements' values over; it starts without validators
// and without listeners, and so does a copy, which carries the value and the
// unit only. The mutex is not recursive, but no element calls out while
// holding it (validators run before, listeners after).

#include <mutex>
#include <string>

#include "kvostdlib/util/SciPropertyElement.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

template <class V, class U = void>
class CSciPropertyBase : public V, public U {
public:
    CSciPropertyBase() { AttachLock(); }
    CSciPropertyBase(const V& value, const U& unit) : V(value), U(unit) { AttachLock(); }
    CSciPropertyBase(const CSciPropertyBase& other) : V(other), U(other) { AttachLock(); }
    CSciPropertyBase& operator=(const CSciPropertyBase&) = delete;
    ~CSciPropertyBase() override = default;

private:
    void AttachLock() {
        this->V::SetLock(&mutex_);
        this->U::SetLock(&mutex_);
    }

    std::mutex mutex_;
};

template <class V>
class CSciPropertyBase<V, void> : public V {
public:
    CSciPropertyBase() { AttachLock(); }
    explicit CSciPropertyBase(const V& value) : V(value) { AttachLock(); }
    CSciPropertyBase(const CSciPropertyBase& other) : V(other) { AttachLock(); }
    CSciPropertyBase& operator=(const CSciPropertyBase&) = delete;
    ~CSciPropertyBase() override = default;

private:
    void AttachLock() { this->V::SetLock(&mutex_); }

    std::mutex mutex_;
};

// The enabled flag of every processor.
using CSciBoolProperty = CSciPropertyBase<CSciPropertyElementValue<bool>>;
// A number with its unit, such as a percentage.
using CSciDoubleUnitProperty = CSciPropertyBase<CSciPropertyElementValue<double>, CSciPropertyElementUnit<std::string>>;

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
