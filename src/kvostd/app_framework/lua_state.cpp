#include "kvostd/app_framework/lua_state.h"

#include <lua.hpp>

#include <string>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/lua_protected.h"

namespace kelvora::kvostd::app_framework {

namespace {

// Lua calls this for an error outside any protected call and aborts the
// process if it returns.
int panic_handler(lua_State* state) {
    std::string text = "lua: error: ";
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* message = lua_tolstring(state, -1, &length);
        text.append(message, length);
    } else {
        text += "An unexpected error occurred and forced the lua state to call atpanic";
    }
    lua_settop(state, 0);
    throw lua_exception(text);
}

// Throws "<kind> error[ <message>]" for the error value on top, popping it.
[[noreturn]] void throw_script_failure(lua_State* state, int status) {
    std::string text = lua_detail::status_kind(status);
    text += " error";
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* message = lua_tolstring(state, -1, &length);
        text += ' ';
        text.append(message, length);
    }
    lua_pop(state, 1);
    throw lua_exception(text);
}

}  // namespace

lua_state::lua_state() {
    lua_State* raw = luaL_newstate();
    if (raw == nullptr) throw lua_exception("lua: error: not enough memory for a Lua state");
    state_ = std::shared_ptr<lua_State>(raw, [](lua_State* s) { lua_close(s); });
    // Installed first, so that no error can ever reach Lua's abort.
    lua_atpanic(raw, &panic_handler);
    auto prepare = [](lua_State* L) noexcept -> int {
        luaL_openlibs(L);
        lua_detail::install_function_support(L);
        return 0;
    };
    lua_detail::call_protected(raw, 0, prepare);
}

lua_state::~lua_state() = default;

lua_table lua_state::globals() const {
    lua_detail::ensure_stack(native(), 1);
    lua_rawgeti(native(), LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    return lua_table(lua_reference::pop_from(state_));
}

lua_table lua_state::create_table(int array_size, int field_count) const {
    auto create = [array_size, field_count](lua_State* L) noexcept -> int {
        lua_createtable(L, array_size, field_count);
        return 1;
    };
    lua_detail::call_protected(native(), 0, create);
    return lua_table(lua_reference::pop_from(state_));
}

lua_reference lua_state::create_function(lua_function function) const {
    return std::move(function).create_in(state_);
}

lua_call_result lua_state::run_chunk(const lua_table& environment, std::string_view text) const {
    lua_State* L = native();
    lua_detail::ensure_stack(L, 2);
    const int base = lua_gettop(L);
    // Lua names a chunk loaded from a string after the string itself.
    const std::string chunk_name(text);
    int status = luaL_loadbufferx(L, text.data(), text.size(), chunk_name.c_str(), "t");
    if (status != LUA_OK) throw_script_failure(L, status);
    try {
        environment.reference().push_onto(state_);
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
    // The first upvalue of a main chunk is its _ENV.
    if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) throw_script_failure(L, status);

    const int count = lua_gettop(L) - base;
    lua_call_result results;
    try {
        results.resize(static_cast<std::size_t>(count));
        // Each reference takes the value on top, so fill from the back.
        for (int i = count; i > 0; --i) results[static_cast<std::size_t>(i - 1)] = lua_reference::pop_from(state_);
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
    return results;
}

}  // namespace kelvora::kvostd::app_framework
