/*
 * Checks that uuid_base keys with different tag types cannot be mixed up, while their text form
 * stays the same. The first part is settled at compile time, the second by one runtime test.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "kvostd/core/element_tag_key.h"
#include "kvostd/core/scalar_tag_key.h"
#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace {

using kelvora::kvostd::core::element_tag_key;
using kelvora::kvostd::core::scalar_tag_key;
using kelvora::kvostd::core::system_tag_key;
using kelvora::kvostd::util::uuid_base;

using system_key = uuid_base<system_tag_key>;
using element_key = uuid_base<element_tag_key>;
using scalar_key = uuid_base<scalar_tag_key>;

// A system key handed where an element key is expected must not compile.
static_assert(!std::is_convertible_v<system_key, element_key>);
static_assert(!std::is_convertible_v<element_key, scalar_key>);
static_assert(!std::is_convertible_v<scalar_key, system_key>);
// Convertibility covers implicit conversion only; this also rules out an explicit
// element_key(a_system_key).
static_assert(!std::is_constructible_v<element_key, system_key>);

// The text must survive parsing and printing unchanged; a default-constructed key is nil.
TEST(CoordinateTagKeysTest, KeysOfEveryKindShareTheTextForm) {
    const char* text = "7ac70b04-cc95-480b-9e9a-3a83b37eb21e";
    EXPECT_EQ(system_key::from_string(text).to_string(), text);
    EXPECT_EQ(element_key::from_string(text).to_string(), text);
    EXPECT_EQ(scalar_key::from_string(text).to_string(), text);
    EXPECT_TRUE(element_key().is_nil());
}

}  // namespace
