#pragma once

// Sets logging up from a log configuration, once, early at start-up.
//
// Discards every logger and sink there may be (spdlog is shut down, its queue
// written out), starts one background thread with a queue of 128 messages,
// creates the listed sinks in order, installs the default level and the
// channel filters, and then writes every message logged so far, in arrival
// order, each under its own logger and level (stamped with the time of this
// call). A sink that cannot be created throws spdlog's exception; logging
// then stays uninitialised and messages keep being held back.
//
// `queue_size` and `flush_interval` are not applied: the queue and the
// flushing after every message are fixed.

#include "kvostd/util/log_configuration.h"

namespace kelvora::kvostd::util {

void init_logging(const log_configuration_v3& config);

}  // namespace kelvora::kvostd::util
