#pragma once

// Base of every abstract platform service (well-known folders, processes,
// drives, ...). Portable code reaches the service only through `instance()`;
// the platform's own unit defines the service's static `create()`, which
// returns the one implementation built for this platform, so exactly one
// platform unit is linked per service and nothing else ever names it.
//
// The object is created on the first `instance()` call (concurrent first
// calls wait until that one creation has finished) and destroyed at process
// exit. Services hold no state, so their operations may run on any thread.

#include <memory>

namespace kelvora::kvostd::util {

template <class T>
class platform_factory_base {
public:
    static T& instance() {
        static const std::unique_ptr<T> object{T::create()};
        return *object;
    }

protected:
    platform_factory_base() = default;
    ~platform_factory_base() = default;
};

}  // namespace kelvora::kvostd::util
