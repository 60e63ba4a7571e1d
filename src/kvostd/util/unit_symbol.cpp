#include "kvostd/util/unit_symbol.h"

#include <cstdint>
#include <map>

#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::util {

const std::string& unit_symbol(unit u) {
    // The named kinds and their texts come from unit_text.
    static const std::map<std::int32_t, std::string> symbols = [] {
        std::map<std::int32_t, std::string> table;
        for (std::int32_t kind = unit::meter; kind <= unit::pascal; ++kind) table.emplace(kind, unit_text(unit{kind}));
        return table;
    }();
    return tolvo::crt::map_at(symbols, u.type_);
}

}  // namespace kelvora::kvostd::util
