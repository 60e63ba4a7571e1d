#pragma once

// The error the Lua binding layer raises in C++.
//
// Its text is complete as given: a failed script says "<kind> error <message>"
// ("syntax error [string \"return +\"]:1: unexpected symbol near <eof>"), an
// error outside any protected call and a failed table or registry operation
// say "lua: error: <message>".

#include <stdexcept>
#include <string>

namespace kelvora::kvostd::app_framework {

class lua_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kelvora::kvostd::app_framework
