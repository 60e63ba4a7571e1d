#pragma once

// Names for the cases of a parameterised test, made from a text of the case:
// every character that may not appear in a test name becomes '_'. Without a
// name the case is printed by value, which for a struct is a dump of its
// bytes: such names change from build to build.
//
//     INSTANTIATE_TEST_SUITE_P(Cases, MyTable, ::testing::ValuesIn(cases),
//                              ozu_test::case_name_from_what);

#include <string>

namespace ozu_test {

inline std::string case_name(std::string text) {
    for (char& c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) c = '_';
    }
    return text;
}

// Name generator for cases that describe themselves in a `what` field.
inline constexpr auto case_name_from_what = [](const auto& info) { return case_name(info.param.what); };

}  // namespace ozu_test
