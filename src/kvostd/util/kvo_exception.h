#pragma once

// The one exception type of OZU.
//
// kvo_exception<Payload> is a std::runtime_error carrying a message and,
// as a second base, a payload: a small value type that names the kind of
// failure (its name ends in "_pl" or begins with "expl_") and may carry
// fields. Catching std::runtime_error or std::exception catches every kind,
// catching kvo_exception<P> selects one. kvo_exception<> has no payload.
//
// Objects are thrown only through KVO_THROW (kvo_throw.h), which logs the
// throw site and attaches origin and stack trace.

#include <stdexcept>
#include <string>
#include <utility>

namespace kelvora::kvostd::util {

// Payload of failures that have no kind of their own: the message says it all.
struct kvo_exception_no_payload {};

template <typename Payload = kvo_exception_no_payload>
class kvo_exception : public std::runtime_error, public Payload {
public:
    // The kind alone, as in KVO_THROW(kvo_exception<P>{}): what() is empty.
    kvo_exception() : std::runtime_error(std::string()), Payload() {}

    explicit kvo_exception(const std::string& message) : std::runtime_error(message), Payload() {}

    // A kind without a message: what() is empty.
    explicit kvo_exception(Payload payload) : std::runtime_error(std::string()), Payload(std::move(payload)) {}

    kvo_exception(Payload payload, const std::string& message)
        : std::runtime_error(message), Payload(std::move(payload)) {}

    kvo_exception(const kvo_exception&) = default;
    kvo_exception& operator=(const kvo_exception&) = default;
    ~kvo_exception() override = default;
};

}  // namespace kelvora::kvostd::util
