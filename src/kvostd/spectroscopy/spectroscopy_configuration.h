#pragma once

// Codes of the controller's spectroscopy settings that the program passes on
// without interpreting them: the output that the modulation drives and the
// behaviour of a ramp's pause. Their values belong to the controller
// software, so every 32-bit value travels unchanged; no value is named here.

#include <cstdint>

namespace kelvora::kvostd::spectroscopy::configuration {

enum class modulation_output : std::int32_t {};

namespace pause {

enum class mode : std::int32_t {};

}  // namespace pause

}  // namespace kelvora::kvostd::spectroscopy::configuration
