#pragma once

// Runs a short sequence of Lua API calls in protected mode.
//
// Lua reports errors (a failing metamethod, an allocation failure) with
// longjmp. Every operation of the binding layer that may raise one runs
// through `call_protected`, so the jump always lands in the lua_pcall below
// and reaches C++ as a `lua_exception`, never skipping a C++ destructor and
// never ending in the panic handler, which would leave the state unusable.
//
// The operation is a callable `int(lua_State*)` that finds its `nargs`
// arguments at stack indices 1..nargs, pushes its results and returns their
// number. A Lua error jumps over its frame, so it must hold nothing with a
// destructor (enforced for its captures) and must not throw.

#include <lua.hpp>

#include <type_traits>

namespace kelvora::kvostd::app_framework::lua_detail {

// Throws lua_exception "lua: error: <message>" for the error value on top
// of the stack, which it pops.
[[noreturn]] void throw_operation_failure(lua_State* state, int status);

// Makes room for `slots` more values or throws lua_exception.
void ensure_stack(lua_State* state, int slots);

template <class Operation>
int protected_trampoline(lua_State* state) {
    auto* operation = static_cast<Operation*>(lua_touserdata(state, 1));
    lua_remove(state, 1);
    return (*operation)(state);
}

// Calls `operation` with the top `nargs` values as arguments; returns the
// number of results it left in their place.
template <class Operation>
int call_protected(lua_State* state, int nargs, Operation& operation) {
    static_assert(std::is_trivially_destructible_v<Operation>,
                  "a Lua error would skip the destructor of the operation's captures");
    ensure_stack(state, 2);
    const int base = lua_gettop(state) - nargs;
    // Neither push allocates, so nothing can raise before the protected call.
    lua_pushcfunction(state, &protected_trampoline<Operation>);
    lua_insert(state, base + 1);
    lua_pushlightuserdata(state, &operation);
    lua_insert(state, base + 2);
    const int status = lua_pcall(state, nargs + 1, LUA_MULTRET, 0);
    if (status != LUA_OK) throw_operation_failure(state, status);
    return lua_gettop(state) - base;
}

// Returns the text of the Lua status code: "ok", "yielded", "runtime",
// "syntax", "memory", "gc", "handler", "file" ("unknown" for others).
const char* status_kind(int status);

}  // namespace kelvora::kvostd::app_framework::lua_detail
