#pragma once

// The kernel's identifier of the calling thread (gettid), as an unsigned
// 32-bit number: what the GUI-thread hand-off records for the GUI thread and
// compares with the caller's on every post. It is never 0, so 0 can stand for
// "no thread recorded yet".

#include <cstdint>

namespace kelvora::kvostd::mt {

std::uint32_t current_thread_id();

}  // namespace kelvora::kvostd::mt
