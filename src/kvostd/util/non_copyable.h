#pragma once

// Marker base for classes whose objects own something that must not be
// duplicated (a thread, a file, a registration, a signal connection).
//
// Deriving from it deletes copy construction and copy assignment of the
// derived class; since no move operations are declared either, the derived
// class is not movable unless it declares its own. The base has no data and
// no virtual operations, so it adds nothing to the derived object. It lives
// in a namespace of its own so that argument-dependent lookup on derived
// classes does not drag the whole util namespace in.

namespace kelvora::kvostd::util {
namespace non_copyable_ {

class non_copyable {
protected:
    non_copyable() = default;
    ~non_copyable() = default;

public:
    non_copyable(const non_copyable&) = delete;
    non_copyable& operator=(const non_copyable&) = delete;
};

}  // namespace non_copyable_

using non_copyable = non_copyable_::non_copyable;

}  // namespace kelvora::kvostd::util
