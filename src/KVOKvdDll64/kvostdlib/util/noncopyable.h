#pragma once

// Base for library classes whose objects own resources or hand out pointers
// into themselves (header stores, stateless line operations): a copy would
// either duplicate a file's store or dangle, so copying and assignment are
// not available. Derive privately; the base adds no state.

namespace kelvora::kvostdlib::util::noncopyable_ {

class noncopyable {
protected:
    noncopyable() = default;
    ~noncopyable() = default;

public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace kelvora::kvostdlib::util::noncopyable_
