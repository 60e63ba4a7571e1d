#include "kvostd/util/non_copyable.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace util = kelvora::kvostd::util;

namespace {

struct owner : util::non_copyable_::non_copyable {
    int value = 0;
};

// Derived classes lose copying (and, declaring no moves, moving) but stay
// default-constructible and destructible, and the base adds no storage.
static_assert(!std::is_copy_constructible_v<owner>);
static_assert(!std::is_copy_assignable_v<owner>);
static_assert(!std::is_move_constructible_v<owner>);
static_assert(std::is_default_constructible_v<owner>);
static_assert(std::is_nothrow_destructible_v<owner>);
static_assert(sizeof(owner) == sizeof(int));
static_assert(std::is_same_v<util::non_copyable, util::non_copyable_::non_copyable>);

TEST(non_copyable, is_an_empty_base_that_forbids_copies) {
    owner o;
    EXPECT_EQ(o.value, 0);
}

}  // namespace
