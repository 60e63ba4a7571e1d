#pragma once

// Counting, starting and ending processes of this machine by executable name.
//
// The launcher counts the processes of its own executable to learn whether
// another OZU runs; the controller connection ends the controller software's
// processes before it reconnects. Names are executable file names in UTF-8
// ("OZU.exe" style names match the executable without ".exe" as well);
// only the current user's processes are ever seen or touched. No operation
// throws: a process that cannot be started is logged, a name that matches
// nothing changes nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/util/platform_factory_base.h"

namespace kelvora::kvostd::app_framework {

class process_control : public util::platform_factory_base<process_control> {
public:
    virtual ~process_control() = default;

    // Running processes whose executable name equals `image_name`, compared
    // without regard to ASCII case; the calling process counts too.
    virtual std::uint64_t count_by_image_name(const std::string& image_name) = 0;
    // Starts the executable at `path` with no arguments and returns at once.
    virtual void start_process(const std::string& path) = 0;
    // Ends every process matching `image_name` together with its descendants.
    virtual void kill_by_image_name(const std::string& image_name) = 0;

    static std::uint64_t count_processes(const std::string& image_name);
    static void kill_processes(const std::string& image_name);

    // Defined by the platform's unit.
    static std::unique_ptr<process_control> create();
};

}  // namespace kelvora::kvostd::app_framework
