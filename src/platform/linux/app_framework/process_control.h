#pragma once

// Linux process control through /proc and signals, never through a shell.
//
// Counting and ending work on one /proc snapshot (see process_snapshot.h).
// Ending sends SIGKILL to every matching process of the current user and to
// all of its descendants, all found before the first signal, since children
// are re-parented once their parent dies. No command line is ever built
// from a name, so any character in it is harmless.
//
// Starting is a `posix_spawn` of the path itself: no PATH search, no shell,
// argv = {path}, the caller's environment and working folder; only the
// standard streams are inherited, and signal mask and ignored signals are
// reset. A detached waiter reaps exactly that child
// (never `waitpid(-1)`, which would steal other children's statuses), so no
// zombie remains. A failed start is logged under "process_control" and
// otherwise silent.

#include <cstdint>
#include <string>

#include "kvostd/app_framework/process_control.h"

namespace kelvora::kvolinux::app_framework {

class process_control final : public kvostd::app_framework::process_control {
public:
    std::uint64_t count_by_image_name(const std::string& image_name) override;
    void start_process(const std::string& path) override;
    void kill_by_image_name(const std::string& image_name) override;
};

}  // namespace kelvora::kvolinux::app_framework
