#pragma once

// One pass over /proc: the processes of this machine with their parent, their
// owner and the base name of their executable, as the process control
// counts and ends them.
//
// The executable name is the base name of the `exe` link (a binary replaced
// since its start reads "... (deleted)"; that suffix is cut). When the link
// cannot be read (a process that cannot be inspected), it is argv[0] from
// `cmdline`; never `comm`, which the kernel cuts to 15 characters.
// Processes without either (kernel threads, zombies) keep an empty name and
// match nothing. Processes that vanish during the scan and entries that
// cannot be read are left out: /proc changes under the reader all the time,
// and that is no error.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::kvolinux::app_framework {

struct process_entry {
    pid_t pid = 0;
    pid_t parent_pid = 0;
    // Real user id equals the caller's: the only processes we count or signal.
    bool own = false;
    std::string executable_name;
};

std::vector<process_entry> take_process_snapshot(const std::filesystem::path& proc_root = "/proc");

// Whether a process with the executable base name `executable_name` is one
// the caller means by `image_name`: equal without regard to ASCII case; a
// Windows-style name ending in ".exe" (any case) also matches the name
// without it. An empty name matches nothing.
bool image_name_matches(std::string_view executable_name, std::string_view image_name);

// The caller's processes that match `image_name`, then all their descendants
// among the caller's processes, parents before children, each once.
std::vector<pid_t> processes_to_end(const std::vector<process_entry>& snapshot, std::string_view image_name);

}  // namespace kelvora::kvolinux::app_framework
