#pragma once

// An application message: a text the operator must see, sent by a workflow,
// the session or a window that does not know which window shows it.
//
// The kind N picks the channel (see app_messages): 0 is an error message,
// 1 an information message. An information message with an answer callback
// is a question; the listener asks the operator and calls the callback with
// true for yes and false for no, on the GUI thread. Without a callback it is
// a plain notice. Messages are copied by value: every listener gets its own.

#include <functional>
#include <string>

namespace kelvora::kvostd::app_framework {

template <int N>
struct message_base {
    static_assert(N == 0 || N == 1, "0 is the error kind, 1 the information kind");

    static constexpr int kind = N;

    std::string text_;
    std::function<void(bool)> answer_;
};

}  // namespace kelvora::kvostd::app_framework
