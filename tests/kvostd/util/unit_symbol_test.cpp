/*
 * Checks the lookup from unit codes to symbols, which covers the codes 0 to 5 and throws
 * std::out_of_range outside them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/util/unit_symbol.h"
#include "support/thrown_text.h"

namespace {

using kelvora::kvostd::util::unit;
using kelvora::kvostd::util::unit_symbol;

TEST(UnitSymbolTest, NamedKindsHaveSymbolsAndOthersThrow) {
    const std::vector<std::string> expected = {"m", "N", "V", "V/m", "N/m", "Pa"};
    for (std::int32_t kind = 0; kind < 6; ++kind) EXPECT_EQ(unit_symbol(unit{kind}), expected[kind]) << kind;
    // These are the nearest codes on either side of the named range.
    for (std::int32_t kind : {6, -1}) {
        EXPECT_EQ(ozu_test::thrown_text<std::out_of_range>([kind] { unit_symbol(unit{kind}); }),
                  "invalid map<K, T> key")
            << kind;
    }
}

}  // namespace
