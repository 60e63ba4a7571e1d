#pragma once

// The message of the exception a call throws, for comparing error texts in
// one line: "(nothing thrown)" when the call returns. An exception of
// another type than `Exception` passes through and fails the test.

#include <exception>
#include <string>

namespace ozu_test {

template <class Exception = std::exception, class Call>
std::string thrown_text(Call&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace ozu_test
