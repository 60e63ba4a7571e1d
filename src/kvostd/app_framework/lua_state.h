#pragma once

// An embedded Lua 5.3 interpreter with all standard libraries: the thin
// binding layer of OZU's script core over Lua's C API.
//
// The state is created with Lua's standard allocator and closed by the
// destructor. Handles to its values (lua_reference, lua_table) may outlive
// it; they go inert when it closes.
//
// Errors: every operation of the layer runs in protected mode and reports
// failure as `lua_exception`. Lua code run outside any protected call (only
// possible through `native()`) ends in the panic handler, which throws
// lua_exception "lua: error: <message>" for a string error value, otherwise
// "lua: error: An unexpected error occurred and forced the lua state to call
// atpanic". The panic handler must not return (Lua would abort) and the
// exception unwinds through Lua's C frames, which Debian's amd64 build keeps
// unwind tables for; Lua has marked the state dead by then, so nothing but
// destroying it is safe afterwards.
//
// Not thread-safe: one thread at a time uses the state and its handles.

#include <memory>
#include <string_view>

#include "kvostd/app_framework/lua_call_result.h"
#include "kvostd/app_framework/lua_function.h"
#include "kvostd/app_framework/lua_reference.h"
#include "kvostd/app_framework/lua_table.h"
#include "kvostd/util/non_copyable.h"

struct lua_State;

namespace kelvora::kvostd::app_framework {

class lua_state : public util::non_copyable_::non_copyable {
public:
    lua_state();
    ~lua_state();

    // The raw state, for code that needs Lua's C API directly.
    lua_State* native() const { return state_.get(); }

    lua_table globals() const;
    // A new table with room for the given numbers of array and named fields.
    lua_table create_table(int array_size = 0, int field_count = 0) const;
    lua_reference create_function(lua_function function) const;

    // Loads `text` as a Lua chunk (text only, no precompiled code), makes
    // `environment` its _ENV and calls it in protected mode. Returns the
    // chunk's results; on failure throws lua_exception "<kind> error", with
    // " <message>" appended when the error value is a string, kind after
    // Lua's status: "yielded", "runtime", "syntax", "memory", "gc",
    // "handler" or "file".
    lua_call_result run_chunk(const lua_table& environment, std::string_view text) const;

private:
    // References watch this pointer weakly; it is the only owner.
    std::shared_ptr<lua_State> state_;
};

}  // namespace kelvora::kvostd::app_framework
