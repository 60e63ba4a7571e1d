#pragma once

// A C++ callable made callable from Lua.
//
// The callable runs inside whatever Lua code calls it. An exception leaving
// it is caught at the boundary and raised as a Lua error carrying `what()`,
// or the text "caught (...) exception" for an exception of another type; the
// Lua error is raised only after the C++ frames are gone, so no destructor is
// skipped. The callable itself must not raise Lua errors: it reads its
// arguments through the readers below (which throw C++ exceptions) and pushes
// anything that allocates through lua_detail::call_protected.
//
// `wrap` adapts an ordinary callable whose parameters are std::string,
// double, std::int64_t or bool (by value or const reference) and whose result
// is void or one of those. An argument of the wrong type fails with "bad
// argument #<n> (<type> expected, got <type>)"; strings and numbers do not
// convert into each other. Extra arguments are ignored, as Lua does.
//
// The Lua function owns the callable: it is destroyed when Lua collects the
// function, at the latest when the state is closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

struct lua_State;

namespace kelvora::kvostd::app_framework {

class lua_reference;

class lua_function {
public:
    // Reads its arguments from stack indices 1..n, pushes its results and
    // returns their number.
    using body_type = std::function<int(lua_State*)>;

    explicit lua_function(body_type body) : body_(std::move(body)) {}

    template <class F>
    static lua_function wrap(F function);

    // Creates the Lua function in the state; the body moves into it.
    lua_reference create_in(const std::shared_ptr<lua_State>& state) &&;

private:
    body_type body_;
};

namespace lua_detail {

// Prepares a new state for functions; runs in protected mode.
void install_function_support(lua_State* state);

std::string read_argument(lua_State* state, int index, std::string*);
double read_argument(lua_State* state, int index, double*);
std::int64_t read_argument(lua_State* state, int index, std::int64_t*);
bool read_argument(lua_State* state, int index, bool*);

void push_result(lua_State* state, const std::string& value);
void push_result(lua_State* state, double value);
void push_result(lua_State* state, std::int64_t value);
void push_result(lua_State* state, bool value);

template <class T>
T read_typed(lua_State* state, int index) {
    return read_argument(state, index, static_cast<T*>(nullptr));
}

template <class F>
struct callable_signature : callable_signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_signature<R (C::*)(A...) const> {
    using type = R (*)(A...);
};
template <class C, class R, class... A>
struct callable_signature<R (C::*)(A...)> {
    using type = R (*)(A...);
};
template <class R, class... A>
struct callable_signature<R (*)(A...)> {
    using type = R (*)(A...);
};

template <class R, class... A, class F, std::size_t... I>
int invoke_typed(F& function, lua_State* state, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        function(read_typed<std::decay_t<A>>(state, static_cast<int>(I) + 1)...);
        return 0;
    } else {
        push_result(state, static_cast<std::decay_t<R>>(
                               function(read_typed<std::decay_t<A>>(state, static_cast<int>(I) + 1)...)));
        return 1;
    }
}

template <class F, class R, class... A>
lua_function wrap_typed(F function, R (*)(A...)) {
    return lua_function([function = std::move(function)](lua_State* state) mutable -> int {
        return invoke_typed<R, A...>(function, state, std::index_sequence_for<A...>{});
    });
}

}  // namespace lua_detail

template <class F>
lua_function lua_function::wrap(F function) {
    using signature = typename lua_detail::callable_signature<std::decay_t<F>>::type;
    return lua_detail::wrap_typed(std::move(function), signature{});
}

}  // namespace kelvora::kvostd::app_framework
