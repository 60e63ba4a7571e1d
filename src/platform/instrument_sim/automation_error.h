#pragma once

// The automation errors the simulated controller answers with, and the
// exception through which a member's handler reports one. The exception
// never leaves the server: the dispatcher turns it into the error answer.

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace kelvora::platform::instrument_sim {

struct automation_error {
    std::int32_t code = 0;
    QString source;
    QString description;
    QString help;
};

// Error codes as the automation runtime numbers them.
namespace error_code {
inline constexpr std::int32_t unknown_name = static_cast<std::int32_t>(0x80020006u);
inline constexpr std::int32_t member_not_found = static_cast<std::int32_t>(0x80020003u);
inline constexpr std::int32_t bad_parameter_count = static_cast<std::int32_t>(0x8002000Eu);
inline constexpr std::int32_t type_mismatch = static_cast<std::int32_t>(0x80020005u);
inline constexpr std::int32_t invalid_argument = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t not_implemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t disconnected = static_cast<std::int32_t>(0x80010108u);
inline constexpr std::int32_t failed = static_cast<std::int32_t>(0x80004005u);
}  // namespace error_code

class automation_failure : public std::runtime_error {
public:
    explicit automation_failure(automation_error error)
        : std::runtime_error(error.description.toStdString()), error_(std::move(error)) {}
    const automation_error& error() const { return error_; }

private:
    automation_error error_;
};

}  // namespace kelvora::platform::instrument_sim
