#pragma once

// A C++ handle that keeps one Lua value alive: a slot in the registry of the
// state the value belongs to.
//
// Copying makes a second slot for the same value; destroying frees the slot.
// The handle knows its state only weakly: once the state is closed the
// handle is inert (destroying it does nothing, reading it throws
// `lua_exception`), so results may outlive the interpreter that made them.
// A default-constructed handle is nil and belongs to no state.
//
// Like the state itself, a handle is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace kelvora::kvostd::app_framework {

class lua_table;

class lua_reference {
public:
    lua_reference() = default;
    lua_reference(const lua_reference& other);
    lua_reference(lua_reference&& other) noexcept;
    lua_reference& operator=(const lua_reference& other);
    lua_reference& operator=(lua_reference&& other) noexcept;
    ~lua_reference();

    // LUA_TNIL, LUA_TSTRING, ... (LUA_TNIL without a state).
    int type() const;
    // Lua's name of the type: "nil", "string", "table", ...
    std::string type_name() const;
    bool is_nil() const { return type() == 0; }

    // The value as the named C++ type; a value of another Lua type throws
    // lua_exception. A number converts to an integer only when it has an
    // exact integer value; strings never convert to numbers, nor numbers to
    // strings.
    std::string as_string() const;
    std::int64_t as_integer() const;
    double as_number() const;
    bool as_boolean() const;
    lua_table as_table() const;

    // Binding-layer internals -----------------------------------------------

    // Takes the value on top of the state's stack (popping it).
    static lua_reference pop_from(const std::shared_ptr<lua_State>& state);

    // Pushes the value onto the stack of its state; the state, locked.
    std::shared_ptr<lua_State> push() const;
    // Pushes the value onto the stack of `target`, which must be its own
    // (open) state; nil goes anywhere.
    void push_onto(const std::shared_ptr<lua_State>& target) const;

    std::shared_ptr<lua_State> lock_state() const;
    int registry_slot() const { return slot_; }

private:
    lua_reference(std::weak_ptr<lua_State> state, int slot) : state_(std::move(state)), slot_(slot) {}
    void release() noexcept;

    std::weak_ptr<lua_State> state_;
    // LUA_REFNIL (-1) for nil, which takes no registry slot.
    int slot_ = -1;
};

}  // namespace kelvora::kvostd::app_framework
