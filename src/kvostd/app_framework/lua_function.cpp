#include "kvostd/app_framework/lua_function.h"

#include <lua.hpp>

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/lua_protected.h"
#include "kvostd/app_framework/lua_reference.h"

namespace kelvora::kvostd::app_framework {

namespace {

constexpr const char* box_metatable_name = "kelvora.lua_function";

// The Lua side of a function: a full userdata holding the callable and the
// text of its last failure, finalised by Lua's garbage collector.
struct function_box {
    lua_function::body_type body;
    std::string error;
};
// Moving into the userdata happens where a C++ exception must not fly.
static_assert(std::is_nothrow_move_constructible_v<function_box>);

void remember_error(function_box& box, const char* text) noexcept {
    try {
        box.error = text;
    } catch (...) {
        box.error.clear();
    }
}

// Every C++ object of the call lives and dies in here.
int invoke(function_box& box, lua_State* state) noexcept {
    try {
        return box.body(state);
    } catch (const std::exception& error) {
        remember_error(box, error.what());
    } catch (...) {
        remember_error(box, "caught (...) exception");
    }
    return -1;
}

// lua_error does not return: this frame holds nothing with a destructor.
int call_box(lua_State* state) {
    auto* box = static_cast<function_box*>(lua_touserdata(state, lua_upvalueindex(1)));
    const int results = invoke(*box, state);
    if (results >= 0) return results <= lua_gettop(state) ? results : lua_gettop(state);
    lua_settop(state, 0);
    lua_pushlstring(state, box->error.data(), box->error.size());
    return lua_error(state);
}

int destroy_box(lua_State* state) {
    static_cast<function_box*>(lua_touserdata(state, 1))->~function_box();
    return 0;
}

[[noreturn]] void throw_bad_argument(lua_State* state, int index, const char* expected) {
    throw lua_exception("bad argument #" + std::to_string(index) + " (" + expected + " expected, got " +
                        luaL_typename(state, index) + ")");
}

void require_type(lua_State* state, int index, int type) {
    if (lua_type(state, index) != type) throw_bad_argument(state, index, lua_typename(state, type));
}

}  // namespace

namespace lua_detail {

// Run once per state, in protected mode, before any function is created.
void install_function_support(lua_State* state) {
    luaL_newmetatable(state, box_metatable_name);
    lua_pushcfunction(state, &destroy_box);
    lua_setfield(state, -2, "__gc");
    // Scripts cannot fetch the metatable and finalise a box twice.
    lua_pushboolean(state, 0);
    lua_setfield(state, -2, "__metatable");
    lua_pop(state, 1);
}

std::string read_argument(lua_State* state, int index, std::string*) {
    require_type(state, index, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    return std::string(text, length);
}

double read_argument(lua_State* state, int index, double*) {
    require_type(state, index, LUA_TNUMBER);
    return lua_tonumber(state, index);
}

std::int64_t read_argument(lua_State* state, int index, std::int64_t*) {
    require_type(state, index, LUA_TNUMBER);
    int exact = 0;
    const lua_Integer value = lua_tointegerx(state, index, &exact);
    if (!exact)
        throw lua_exception("bad argument #" + std::to_string(index) + " (number has no integer representation)");
    return value;
}

bool read_argument(lua_State* state, int index, bool*) {
    require_type(state, index, LUA_TBOOLEAN);
    return lua_toboolean(state, index) != 0;
}

void push_result(lua_State* state, const std::string& value) {
    auto push = [&value](lua_State* L) noexcept -> int {
        lua_pushlstring(L, value.data(), value.size());
        return 1;
    };
    call_protected(state, 0, push);
}

void push_result(lua_State* state, double value) {
    ensure_stack(state, 1);
    lua_pushnumber(state, value);
}

void push_result(lua_State* state, std::int64_t value) {
    ensure_stack(state, 1);
    lua_pushinteger(state, static_cast<lua_Integer>(value));
}

void push_result(lua_State* state, bool value) {
    ensure_stack(state, 1);
    lua_pushboolean(state, value ? 1 : 0);
}

}  // namespace lua_detail

lua_reference lua_function::create_in(const std::shared_ptr<lua_State>& state) && {
    function_box prepared{std::move(body_), {}};
    auto create = [&prepared](lua_State* L) noexcept -> int {
        // Everything that can raise before the move leaves `prepared` with
        // the caller; after it, the finaliser owns the box.
        luaL_getmetatable(L, box_metatable_name);
        void* memory = lua_newuserdata(L, sizeof(function_box));
        new (memory) function_box(std::move(prepared));
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
        lua_pushcclosure(L, &call_box, 1);
        return 1;
    };
    lua_detail::call_protected(state.get(), 0, create);
    return lua_reference::pop_from(state);
}

}  // namespace kelvora::kvostd::app_framework
