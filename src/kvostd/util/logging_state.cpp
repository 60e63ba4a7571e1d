#include "kvostd/util/logging_state.h"

namespace kelvora::kvostd::util::detail {

logging_state& shared_logging_state() {
    // Deliberately never destroyed (see the header).
    static logging_state* const state = new logging_state;
    return *state;
}

}  // namespace kelvora::kvostd::util::detail
