#pragma once

// The automation errors the simulated controller answers with, and the
// exception through which a member's handler reports one. The exception
// never leaves the server: the dispatcher turns it into the error answer.

#include <QString>

#include <cstdint>
#include <stdexcept>

#include "platform/automation/dispatch_interface.h"

namespace kelvora::simulator::instrument {

namespace automation = platform::automation;

using automation::automation_error;

// Error codes as the automation runtime numbers them.
namespace error_code {
using automation::error_code::bad_parameter_count;
using automation::error_code::type_mismatch;
using automation::error_code::unknown_name;
inline constexpr int member_not_found = static_cast<int>(0x80020003u);
inline constexpr int invalid_argument = static_cast<int>(0x80070057u);
inline constexpr int not_implemented = static_cast<int>(0x80004001u);
inline constexpr int disconnected = static_cast<int>(0x80010108u);
inline constexpr int failed = static_cast<int>(0x80004005u);
}  // namespace error_code

class automation_failure : public std::runtime_error {
public:
    explicit automation_failure(automation_error error)
        : std::runtime_error(error.description.toStdString()), error_(std::move(error)) {}
    const automation_error& error() const { return error_; }

private:
    automation_error error_;
};

}  // namespace kelvora::simulator::instrument
