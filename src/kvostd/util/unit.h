#pragma once

// The physical unit of a value, passed by value with every curve, scalar
// result and aggregate.
//
// A unit is a kind code. Codes 0 to 5 name metre, newton, volt, volt per
// metre, newton per metre and pascal; result files store the code as "type_"
// and any other code read from a file is carried along unchanged, never
// rejected. `unit_text` gives the symbol of a named kind and the empty text
// for any other code.

#include <cstdint>
#include <string>

namespace kelvora::kvostd::util {

struct unit {
    static constexpr std::int32_t meter = 0;
    static constexpr std::int32_t newton = 1;
    static constexpr std::int32_t volt = 2;
    static constexpr std::int32_t volt_per_meter = 3;
    static constexpr std::int32_t newton_per_meter = 4;
    static constexpr std::int32_t pascal = 5;

    std::int32_t type_ = meter;

    friend constexpr bool operator==(const unit&, const unit&) = default;
};

// "m", "N", "V", "V/m", "N/m", "Pa" for the named kinds, "" otherwise.
const std::string& unit_text(unit u);

}  // namespace kelvora::kvostd::util
