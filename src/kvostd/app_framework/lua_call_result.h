#pragma once

// What a protected call of a Lua chunk returned: its results in order (none
// for a chunk without `return`).

#include <vector>

#include "kvostd/app_framework/lua_reference.h"

namespace kelvora::kvostd::app_framework {

using lua_call_result = std::vector<lua_reference>;

}  // namespace kelvora::kvostd::app_framework
