#pragma once

// Helpers for tests that call the exports as a host does: a handle closed at
// the end of the test, and the last failure's text or message.

#include <cstdint>
#include <string>

#include "KVOKvdDll.h"

namespace kvokvd_test {

// Closes the handle when the test ends, so that the next test finds the
// handle table as it was.
class ScopedKvdHandle {
public:
    explicit ScopedKvdHandle(std::uint64_t handle) : handle_(handle) {}
    ScopedKvdHandle(const ScopedKvdHandle&) = delete;
    ScopedKvdHandle& operator=(const ScopedKvdHandle&) = delete;
    ~ScopedKvdHandle() { CloseKvdFile(handle_); }
    std::uint64_t get() const { return handle_; }

private:
    std::uint64_t handle_;
};

// The text of the last failure, fetched (which clears the flag); empty when
// the flag is clear.
inline std::string LastError() {
    return KVOHasLastError() ? std::string(KVOGetLastError()) : std::string();
}

// The message of the failure since the last call (one line); empty when
// nothing failed. Clears the last-error flag.
inline std::string LastFailure() {
    return LastError();
}

}  // namespace kvokvd_test
