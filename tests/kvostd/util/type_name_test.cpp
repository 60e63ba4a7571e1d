/*
 * Checks that a type's name is given as a keyword followed by its demangled, fully qualified name,
 * and that text which cannot be demangled is replaced by a fixed phrase.
 */
#include "kvostd/util/type_name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util = kelvora::kvostd::util;

namespace ozu_test {

class sample_machine {
public:
    struct start_e {};
    class declared_as_class_s {};
};

template <class T>
struct holder {};

}  // namespace ozu_test

namespace {

struct name_case {
    // A reference and not a copy, so the strings the functions return must stay alive until the
    // loop has compared them.
    const std::string& actual;
    const char* expected;
};

TEST(TypeName, KeywordComesFromTheRoleAndTheNameIsDemangled) {
    const std::vector<name_case> cases = {
        {util::class_type_name<ozu_test::sample_machine>(), "class ozu_test::sample_machine"},
        {util::struct_type_name<ozu_test::sample_machine::start_e>(), "struct ozu_test::sample_machine::start_e"},
        // Declared with "class", named as a state: the role decides.
        {util::struct_type_name<ozu_test::sample_machine::declared_as_class_s>(),
         "struct ozu_test::sample_machine::declared_as_class_s"},
        {util::class_type_name<ozu_test::holder<ozu_test::sample_machine::start_e>>(),
         "class ozu_test::holder<ozu_test::sample_machine::start_e>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TypeName, TextTheDemanglerCannotReadNeverPassesThrough) {
    EXPECT_EQ(util::demangled_type_name(typeid(ozu_test::sample_machine).name()), "ozu_test::sample_machine");
    // The 8 announces the eight letters of ozu_test, but the E that must close a nested name begun
    // with N is absent.
    EXPECT_EQ(util::demangled_type_name("N8ozu_test"), "unknown type");
    EXPECT_EQ(util::demangled_type_name(""), "unknown type");
}

}  // namespace
