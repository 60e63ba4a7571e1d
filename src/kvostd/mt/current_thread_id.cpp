#include "kvostd/mt/current_thread_id.h"

#include <unistd.h>

namespace kelvora::kvostd::mt {

std::uint32_t current_thread_id() {
    // Kernel thread ids are positive pid_t values.
    return static_cast<std::uint32_t>(::gettid());
}

}  // namespace kelvora::kvostd::mt
