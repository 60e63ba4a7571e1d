#pragma once

// The failure to open an experiment whose files cannot be read: its session
// file, or every measurement it lists. It carries a message for the
// operator, which names the file and the reason and says that the
// experiment is not opened; what() keeps the text the load has always failed
// with. The launcher shows the message where it shows its other messages.

#include <exception>
#include <string>

#include "kvostd/util/kvo_exception.h"

namespace kelvora::my_ozu::application {

struct unreadable_experiment_pl {
    std::string message;
};
using unreadable_experiment_error = kvostd::util::kvo_exception<unreadable_experiment_pl>;

// The operator's message of such a failure; empty for any other error and
// for none.
inline std::string unreadable_experiment_message(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const unreadable_experiment_error& unreadable) {
        return unreadable.message;
    } catch (...) {
        return {};
    }
}

}  // namespace kelvora::my_ozu::application
