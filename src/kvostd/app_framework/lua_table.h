#pragma once

// A handle to a Lua table, with the few operations the script core needs.
//
// Reads and writes go through Lua's normal indexing, metamethods included;
// they run in protected mode, so an error raised by a metamethod reaches the
// caller as `lua_exception` ("lua: error: <message>") and the state stays
// usable. Values passed in must belong to the same state as the table.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kvostd/app_framework/lua_function.h"
#include "kvostd/app_framework/lua_reference.h"

namespace kelvora::kvostd::app_framework {

class lua_table {
public:
    // Throws lua_exception unless the value is a table.
    explicit lua_table(lua_reference reference);

    lua_reference get(std::string_view key) const;
    lua_reference get(std::int64_t index) const;
    lua_table get_table(std::string_view key) const { return get(key).as_table(); }

    void set(std::string_view key, const lua_reference& value);
    void set(std::string_view key, const lua_table& value) { set(key, value.reference()); }
    void set(std::string_view key, lua_function function);

    // Lua's border of the array part, without metamethods (the `#` of an
    // array built by a script).
    std::size_t length() const;

    void set_metatable(const lua_table& metatable);

    const lua_reference& reference() const { return reference_; }

private:
    lua_reference reference_;
};

}  // namespace kelvora::kvostd::app_framework
