/*
 * Turns failures of protected Lua calls and of stack growth into lua_exception, and names Lua
 * status codes for the messages.
 */
#include "kvostd/app_framework/lua_protected.h"

#include <string>

#include "kvostd/app_framework/lua_exception.h"

namespace kelvora::kvostd::app_framework::lua_detail {

void throw_operation_failure(lua_State* state, int status) {
    std::string text = "lua: error: ";
    // Checked by type because lua_tolstring would convert a number in place, which can allocate
    // and raise outside protected mode; a table raised at run time gives "lua: error: runtime
    // error".
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* message = lua_tolstring(state, -1, &length);
        text.append(message, length);
    } else {
        text += status_kind(status);
        text += " error";
    }
    // Popped only after the copy, since Lua may collect the string once it leaves the stack.
    lua_pop(state, 1);
    throw lua_exception(text);
}

void ensure_stack(lua_State* state, int slots) {
    // lua_checkstack reports failure instead of raising.
    if (!lua_checkstack(state, slots)) throw lua_exception("lua: error: stack overflow");
}

const char* status_kind(int status) {
    switch (status) {
        case LUA_OK:
            return "ok";
        case LUA_YIELD:
            return "yielded";
        case LUA_ERRRUN:
            return "runtime";
        case LUA_ERRSYNTAX:
            return "syntax";
        case LUA_ERRMEM:
            return "memory";
        case LUA_ERRGCMM:
            return "gc";
        case LUA_ERRERR:
            return "handler";
        case LUA_ERRFILE:
            return "file";
        default:
            return "unknown";
    }
}

}  // namespace kelvora::kvostd::app_framework::lua_detail
