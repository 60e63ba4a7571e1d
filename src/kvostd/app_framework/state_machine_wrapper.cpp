#include "kvostd/app_framework/state_machine_wrapper.h"

#include "kvostd/util/log.h"

namespace kelvora::kvostd::app_framework {

const std::string& name_registry::get(std::type_index type) const {
    static const std::string unnamed;
    const auto found = names_.find(type);
    return found == names_.end() ? unnamed : found->second;
}

namespace state_machine_detail {
namespace {

void log_line(const std::string& text) {
    util::log(util::log_level::debug, "StateMachine", text);
}

// "SM: " and the machine in double quotes, the start of every line.
std::string line_start(const std::string& machine) {
    return "SM: \"" + machine + "\"";
}

}  // namespace

// The ProcessEvent and Action lines end without a closing quote: readers of
// the logs match them as written.
void log_process_event(const std::string& machine, const std::string& event) {
    log_line(line_start(machine) + " ProcessEvent: \"" + event);
}

void log_guard(const std::string& machine, const std::string& guard, const std::string& event, bool result) {
    log_line(line_start(machine) + " Guard: \"" + guard + "\" Event: \"" + event +
             "\" Result: " + (result ? "[OK]" : "[Reject]"));
}

void log_transition(const std::string& machine, const std::string& source, const std::string& target) {
    log_line(line_start(machine) + " Transition: " + source + " -> " + target);
}

void log_action(const std::string& machine, const std::string& action, const std::string& event) {
    log_line(line_start(machine) + " Action: \"" + action + "\" Event: \"" + event);
}

}  // namespace state_machine_detail
}  // namespace kelvora::kvostd::app_framework
