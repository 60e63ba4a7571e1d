/*
 * Reads and writes a Lua table through a registry handle. Each operation pushes the table first
 * and then its operands, so inside the protected function the table sits at index 1. Results come
 * back on the stack, where `pop_from` turns them into handles of their own.
 */
#include "kvostd/app_framework/lua_table.h"

#include <lua.hpp>

#include <string>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/lua_protected.h"

namespace kelvora::kvostd::app_framework {

lua_table::lua_table(lua_reference reference) : reference_(std::move(reference)) {
    // Asks the member, since the parameter has already been moved from.
    const int type = reference_.type();
    if (type != LUA_TTABLE)
        throw lua_exception(std::string("lua: error: table expected, got ") + lua_typename(nullptr, type));
}

// An absent key with no metamethod to supply it gives a nil handle, not an exception.
lua_reference lua_table::get(std::string_view key) const {
    std::shared_ptr<lua_State> state = reference_.push();
    auto read = [key](lua_State* L) noexcept -> int {
        lua_pushlstring(L, key.data(), key.size());
        lua_gettable(L, 1);
        return 1;
    };
    lua_detail::call_protected(state.get(), 1, read);
    return lua_reference::pop_from(state);
}

lua_reference lua_table::get(std::int64_t index) const {
    std::shared_ptr<lua_State> state = reference_.push();
    auto read = [index](lua_State* L) noexcept -> int {
        // Indexes are Lua's own, so the first element of a script's array is 1, not 0.
        lua_geti(L, 1, static_cast<lua_Integer>(index));
        return 1;
    };
    lua_detail::call_protected(state.get(), 1, read);
    return lua_reference::pop_from(state);
}

void lua_table::set(std::string_view key, const lua_reference& value) {
    std::shared_ptr<lua_State> state = reference_.push();
    try {
        value.push_onto(state);
    } catch (...) {
        // Takes the table off again when the value is from another state or its state is closed,
        // so a failed call leaves nothing on the stack.
        lua_pop(state.get(), 1);
        throw;
    }
    auto write = [key](lua_State* L) noexcept -> int {
        lua_pushlstring(L, key.data(), key.size());
        // `lua_settable` wants the key below the value: table, value, key becomes table, key,
        // value.
        lua_insert(L, 2);
        lua_settable(L, 1);
        return 0;
    };
    lua_detail::call_protected(state.get(), 2, write);
}

void lua_table::set(std::string_view key, lua_function function) {
    set(key, std::move(function).create_in(reference_.lock_state()));
}

std::size_t lua_table::length() const {
    std::shared_ptr<lua_State> state = reference_.push();
    // The raw length ignores a `__len` metamethod, so no script code runs and no protected call is
    // needed.
    const std::size_t length = lua_rawlen(state.get(), -1);
    lua_pop(state.get(), 1);
    return length;
}

void lua_table::set_metatable(const lua_table& metatable) {
    std::shared_ptr<lua_State> state = reference_.push();
    try {
        metatable.reference_.push_onto(state);
    } catch (...) {
        lua_pop(state.get(), 1);
        throw;
    }
    auto attach = [](lua_State* L) noexcept -> int {
        // Pops the metatable from the top and attaches it to the table at index 1, which is why
        // the table is pushed first.
        lua_setmetatable(L, 1);
        return 0;
    };
    lua_detail::call_protected(state.get(), 2, attach);
}

}  // namespace kelvora::kvostd::app_framework
