#pragma once

// What the camera code asked of a stand-in: one record per call with its
// arguments, its result and the calling thread, in call order. Tests read it
// to see which calls were made, from which thread, with which outcome.
//
// Thread-safe: frame threads and the callers of a grabber record at the same
// time.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::platform::camera_grabber {

struct call_record {
    std::string call;       // the member's name, "openDevByDisplayName", "set_value", ...
    std::string arguments;  // UTF-8, comma-separated
    std::string result;
    std::uint32_t thread = 0;  // kernel thread id of the caller
};

class call_log {
public:
    void record(std::string call, std::string arguments, std::string result);

    std::vector<call_record> records() const;
    // The records of one call, in order.
    std::vector<call_record> records_of(std::string_view call) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<call_record> records_;
};

}  // namespace kelvora::platform::camera_grabber
