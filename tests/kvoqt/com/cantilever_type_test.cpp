// Equality of the cantilever record, which decides whether a selection counts as a change.

#include "kvostd/controller/cantilever_type.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace {

using kelvora::kvostd::controller::cantilever_type;

// The tolerance is absolute, one double epsilon of about 2.2e-16. A difference of 1e-17 passes and
// 1e-15 does not, whatever the size of the values, so 0 and 1e-17 count as equal too.
TEST(cantilever_type, compares_numbers_within_one_epsilon_and_everything_else_exactly) {
    cantilever_type base;
    base.uuid.data[0] = 0x12;
    base.name = "tip";
    base.manufacturer = "maker";
    base.spring_constant_ = 0.1;
    // With a NaN in the base, even the plain copy depends on NaN being equal to NaN. Under
    // ordinary floating-point comparison an unchanged record would differ from itself and count as
    // a new selection.
    base.q_factor_vacuum_ = std::numeric_limits<double>::quiet_NaN();

    struct change_case {
        const char* name;
        std::function<void(cantilever_type&)> change;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<change_case> cases{
        {"copy", [](cantilever_type&) {}, true},
        {"spring constant + 1e-17", [](cantilever_type& c) { c.spring_constant_ += 1e-17; }, true},
        {"spring constant + 1e-15", [](cantilever_type& c) { c.spring_constant_ += 1e-15; }, false},
        {"tip radius 0 against 1e-17", [](cantilever_type& c) { c.tip_radius_ = 1e-17; }, true},
        {"NaN against NaN", [&](cantilever_type& c) { c.q_factor_vacuum_ = nan; }, true},
        {"NaN against 0", [](cantilever_type& c) { c.q_factor_vacuum_ = 0.0; }, false},
        {"0 against NaN", [&](cantilever_type& c) { c.resonance_frequency_air_ = nan; }, false},
        {"last double", [](cantilever_type& c) { c.q_factor_liquid_ = 1.0; }, false},
        {"name", [](cantilever_type& c) { c.name = "tap"; }, false},
        {"manufacturer", [](cantilever_type& c) { c.manufacturer.clear(); }, false},
        {"shape", [](cantilever_type& c) { c.shape_ = cantilever_type::shape_type::shape_2; }, false},
        {"identifier", [](cantilever_type& c) { c.uuid.data[15] = 1; }, false},
    };
    for (const auto& c : cases) {
        cantilever_type other = base;
        c.change(other);
        // Both directions are compared, because a NaN on one side must give the same answer
        // whichever operand holds it.
        EXPECT_EQ(other == base, c.equal) << c.name;
        EXPECT_EQ(base == other, c.equal) << c.name;
    }
}

}  // namespace
