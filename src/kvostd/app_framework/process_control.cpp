/*
 * Forwards the static calls to the virtual methods of the platform object that instance() returns.
 */
#include "kvostd/app_framework/process_control.h"

namespace kelvora::kvostd::app_framework {

std::uint64_t process_control::count_processes(const std::string& image_name) {
    return instance().count_by_image_name(image_name);
}

void process_control::kill_processes(const std::string& image_name) { instance().kill_by_image_name(image_name); }

}  // namespace kelvora::kvostd::app_framework
