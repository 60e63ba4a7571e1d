/*
 * Stores Lua values in the registry and brings them back onto the stack to be read. Taking a value
 * pops it into a slot through `luaL_ref`, and each reader pushes it again, converts it and leaves
 * the stack at its former height. Copying goes through the same push and pop, while moving only
 * hands over the slot number. Registry changes run through `call_protected`, because they can
 * raise Lua errors.
 */
#include "kvostd/app_framework/lua_reference.h"

#include <lua.hpp>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/lua_protected.h"
#include "kvostd/app_framework/lua_table.h"

namespace kelvora::kvostd::app_framework {

namespace {

// Restores the stack height when a conversion below throws.
class stack_restorer {
public:
    explicit stack_restorer(lua_State* state) : state_(state), top_(lua_gettop(state)) {}
    ~stack_restorer() { lua_settop(state_, top_); }
    stack_restorer(const stack_restorer&) = delete;
    stack_restorer& operator=(const stack_restorer&) = delete;

private:
    lua_State* state_;
    int top_;
};

// Converting a string handle with `as_integer`, for example, gives "lua: error: number expected,
// got string".
[[noreturn]] void throw_type_mismatch(int expected, int actual) {
    throw lua_exception(std::string("lua: error: ") + lua_typename(nullptr, expected) + " expected, got " +
                        lua_typename(nullptr, actual));
}

}  // namespace

lua_reference::lua_reference(const lua_reference& other) : state_(other.state_) {
    if (other.slot_ == LUA_REFNIL) return;
    std::shared_ptr<lua_State> state = other.state_.lock();
    if (!state) {
        slot_ = other.slot_;  // a copy of an inert handle is inert too
        return;
    }
    // One slot cannot serve two handles, since the first to be destroyed would free it for both;
    // the round trip over the stack gets a second one.
    other.push_onto(state);
    *this = pop_from(state);
}

lua_reference::lua_reference(lua_reference&& other) noexcept : state_(std::move(other.state_)), slot_(other.slot_) {
    // The source now reads as nil, so its destructor leaves the slot to the new owner.
    other.slot_ = LUA_REFNIL;
}

lua_reference& lua_reference::operator=(const lua_reference& other) {
    // The copy is finished before this handle changes, so a throw while copying leaves the old
    // value in place.
    if (this != &other) *this = lua_reference(other);
    return *this;
}

lua_reference& lua_reference::operator=(lua_reference&& other) noexcept {
    if (this != &other) {
        // Must come before `state_` is overwritten, because the old slot can only be freed in the
        // old state.
        release();
        state_ = std::move(other.state_);
        slot_ = other.slot_;
        other.slot_ = LUA_REFNIL;
    }
    return *this;
}

lua_reference::~lua_reference() {
    release();
}

void lua_reference::release() noexcept {
    if (slot_ == LUA_REFNIL) return;
    const int slot = slot_;
    // Cleared before the slot is freed, so a second call returns at once and cannot free a slot
    // that Lua may have given out again.
    slot_ = LUA_REFNIL;
    // While the state closes the pointer no longer locks: nothing to free.
    std::shared_ptr<lua_State> state = state_.lock();
    if (!state) return;
    auto unref = [slot](lua_State* L) noexcept -> int {
        luaL_unref(L, LUA_REGISTRYINDEX, slot);
        return 0;
    };
    try {
        lua_detail::call_protected(state.get(), 0, unref);
    } catch (...) {
        // Only an allocation failure gets here; the slot stays taken.
    }
}

std::shared_ptr<lua_State> lua_reference::lock_state() const {
    std::shared_ptr<lua_State> state = state_.lock();
    if (!state) throw lua_exception("lua: error: the Lua state of this value is closed");
    return state;
}

// For nil, `luaL_ref` pops the value and returns LUA_REFNIL without using a slot, which is why the
// other methods can test for nil by slot number alone.
lua_reference lua_reference::pop_from(const std::shared_ptr<lua_State>& state) {
    int slot = LUA_NOREF;
    auto take = [&slot](lua_State* L) noexcept -> int {
        slot = luaL_ref(L, LUA_REGISTRYINDEX);
        return 0;
    };
    lua_detail::call_protected(state.get(), 1, take);
    return lua_reference(state, slot);
}

std::shared_ptr<lua_State> lua_reference::push() const {
    std::shared_ptr<lua_State> state = lock_state();
    push_onto(state);
    return state;
}

void lua_reference::push_onto(const std::shared_ptr<lua_State>& target) const {
    // Nil is the same in every state.
    if (slot_ != LUA_REFNIL && lock_state() != target)
        throw lua_exception("lua: error: the value belongs to another Lua state");
    lua_detail::ensure_stack(target.get(), 1);
    // For a nil handle this looks up registry index -1, which `luaL_ref` never fills, so nil is
    // pushed.
    lua_rawgeti(target.get(), LUA_REGISTRYINDEX, slot_);
}

int lua_reference::type() const {
    if (slot_ == LUA_REFNIL) return LUA_TNIL;
    std::shared_ptr<lua_State> state = push();
    const int type = lua_type(state.get(), -1);
    lua_pop(state.get(), 1);
    return type;
}

std::string lua_reference::type_name() const {
    return lua_typename(nullptr, type());
}

std::string lua_reference::as_string() const {
    const int actual = type();
    // The check comes first because `lua_tolstring` would also accept a number and turn it into a
    // string.
    if (actual != LUA_TSTRING) throw_type_mismatch(LUA_TSTRING, actual);
    std::shared_ptr<lua_State> state = lock_state();
    stack_restorer restore(state.get());
    push();
    std::size_t length = 0;
    const char* text = lua_tolstring(state.get(), -1, &length);
    // Copied while the value is still on the stack, which keeps `text` valid; passing the length
    // preserves embedded zero bytes. Allocating the copy may throw, hence the restorer.
    return std::string(text, length);
}

std::int64_t lua_reference::as_integer() const {
    const int actual = type();
    if (actual != LUA_TNUMBER) throw_type_mismatch(LUA_TNUMBER, actual);
    std::shared_ptr<lua_State> state = push();
    int exact = 0;
    const lua_Integer value = lua_tointegerx(state.get(), -1, &exact);
    // Popped before the exactness check so that the throw leaves the stack balanced. A float 3.0
    // yields 3, while 3.5 clears `exact` and throws.
    lua_pop(state.get(), 1);
    if (!exact) throw lua_exception("lua: error: number has no integer representation");
    return value;
}

double lua_reference::as_number() const {
    const int actual = type();
    if (actual != LUA_TNUMBER) throw_type_mismatch(LUA_TNUMBER, actual);
    std::shared_ptr<lua_State> state = push();
    // Lua integers are accepted too, but those beyond 2^53 in magnitude may be rounded to fit a
    // double.
    const double value = lua_tonumber(state.get(), -1);
    lua_pop(state.get(), 1);
    return value;
}

bool lua_reference::as_boolean() const {
    const int actual = type();
    if (actual != LUA_TBOOLEAN) throw_type_mismatch(LUA_TBOOLEAN, actual);
    std::shared_ptr<lua_State> state = push();
    const bool value = lua_toboolean(state.get(), -1) != 0;
    lua_pop(state.get(), 1);
    return value;
}

lua_table lua_reference::as_table() const {
    return lua_table(*this);
}

}  // namespace kelvora::kvostd::app_framework
