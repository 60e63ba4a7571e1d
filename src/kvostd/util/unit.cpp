/*
 * Looks up a unit's symbol by using its code as a table index, so the texts must stay in code
 * order.
 */
#include "kvostd/util/unit.h"

#include <array>

namespace kelvora::kvostd::util {

const std::string& unit_text(unit u) {
    static const std::array<std::string, 6> texts = {"m", "N", "V", "V/m", "N/m", "Pa"};
    static const std::string none;
    if (u.type_ < 0 || u.type_ >= static_cast<std::int32_t>(texts.size())) return none;
    return texts[static_cast<std::size_t>(u.type_)];
}

}  // namespace kelvora::kvostd::util
