#pragma once

// The two process-wide message channels and send_message.
//
// Any thread may send; delivery runs synchronously on the sender's thread,
// under the channel's recursive lock, and send_message returns when every
// slot has returned (a slot's exception reaches the sender). Each slot
// receives its own copy of the message, answer callback included. A message
// sent while nobody listens is discarded.
//
// The main window is the only listener in the application. Because most
// senders are worker threads, its slots only copy the message into a task for
// run_in_ui_thread and return; showing the text and calling the answer
// callback happen on the GUI thread.

#include <utility>

#include "kvostd/app_framework/message_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::app_framework {

class app_messages {
public:
    app_messages() = default;
    app_messages(const app_messages&) = delete;
    app_messages& operator=(const app_messages&) = delete;

    // The one instance the application uses; it lives until the process ends.
    static app_messages& instance();

    tolvo::sigslot_unorderedslots::signal<void(message_base<0>)> error_channel;
    tolvo::sigslot_unorderedslots::signal<void(message_base<1>)> info_channel;

    template <int N>
    auto& channel() {
        if constexpr (N == 0)
            return error_channel;
        else
            return info_channel;
    }
};

// Emits the message on the channel of its kind; the sender's copy dies when
// the call returns.
template <int N>
void send_message(app_messages& channels, message_base<N> message) {
    channels.channel<N>().emit(std::move(message));
}

}  // namespace kelvora::kvostd::app_framework
