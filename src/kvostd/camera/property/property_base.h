#pragma once

// One adjustable setting of a camera device (gain, exposure, focus): the
// interface every implementation fills in, plus the name, the last value
// asked for and the signal that reports each new value.
//
// `value(x)` writes through `do_value` first; only when that returns is x
// stored and emitted, so a device that refuses (throws) leaves the stored
// value and the listeners untouched. A device that ignores or clamps the
// value still gets x stored and emitted: `value()` reports what was asked
// for, `device_value()` what the device holds.
//
// The stored value is written by whoever sets it and read by the video
// stream's controls on other threads, hence atomic. The signal has its own
// lock; slots run on the thread that set the value.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::camera::property {

// The argument of `move`.
enum class motion : std::int32_t {
    stop = 0,
    in = 1,
    out = 2,
};

class property_base : util::non_copyable {
public:
    using value_function = std::function<void(const double&)>;

    explicit property_base(std::string name);
    virtual ~property_base();

    const std::string& name() const { return name_; }

    void value(double value);
    // The last value set through value(double); 0 until then.
    double value() const { return value_.load(); }

    tolvo::sigslot_connection connect_value_changed(value_function function);

    // The implementation's interface; the order is the vtable's.
    virtual bool available() = 0;
    virtual bool auto_available() = 0;
    virtual void set_auto(bool enabled) = 0;
    virtual bool auto_enabled() = 0;
    virtual bool auto_mode_available() = 0;
    virtual bool auto_mode() = 0;
    virtual bool one_push_available() = 0;

protected:
    // Writes the value to the device.
    virtual void do_value(double value) = 0;

public:
    virtual double device_value() = 0;
    virtual double default_value() = 0;
    virtual double min_value() = 0;
    virtual double max_value() = 0;
    virtual double step() = 0;
    virtual bool has_value() = 0;
    virtual bool idle() = 0;
    virtual void auto_mode(bool enabled) = 0;
    virtual void one_push() = 0;
    virtual void move(motion direction) = 0;

private:
    const std::string name_;
    tolvo::sigslot_unorderedslots::signal<void(const double&)> value_changed_;
    std::atomic<double> value_{0.0};
};

}  // namespace kelvora::kvostd::camera::property
