#pragma once

// The script core: the core module that embeds a Lua 5.3 interpreter.
//
// On construction it publishes the global table `kvo` with the fields
// `cores` and `workflows` (empty), puts its own script interface into
// `kvo.cores.script_core` (the function `instantiate_node`), and builds the
// script environment: a table whose metatable reads missing names from the
// globals, so that a script sees every global while its own assignments stay
// in the environment. A bootstrap script then defines
// `return_table_elements(t)` there: the keys of `t`, sorted by Lua's
// `table.sort`.
//
// `instantiate_node(name)` calls the node factory registered under `name`,
// or fails with "Node name wasn't registered, can't instantiate node"; the
// script receives either failure as a Lua error. Factories come from
// `register_node`.
//
// The workflow manager creates one script core per session. Not
// thread-safe: the state, `run_script` and `register_node` are used by one
// thread at a time.

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/app_framework/lua_call_result.h"
#include "kvostd/app_framework/lua_state.h"
#include "kvostd/app_framework/lua_table.h"

namespace kelvora::kvostd::app_framework {

class script_core final : public core_module_base<script_core> {
public:
    using node_factory = std::function<void()>;

    script_core();
    ~script_core() override;

    // Sets the table's field `instantiate_node` to a function bound to this
    // core.
    void register_script(lua_table& table) override;

    // Runs `script` now, on the calling thread, with `environment` as its
    // globals, and returns an already satisfied future: the script's results,
    // or the failure (lua_exception "<kind> error ...", see lua_state), which
    // `get` throws. Never throws itself.
    std::future<lua_call_result> run_script(const lua_table& environment, std::string_view script);

    // The script environment built at construction.
    const lua_table& environment() const { return *environment_; }

    lua_state& state() { return state_; }

    // Makes `factory` the node factory of `name`, replacing an earlier one.
    void register_node(std::string name, node_factory factory);

private:
    void instantiate_node(const std::string& name);

    // Destroyed in reverse: the nodes, the environment reference, then the
    // state itself.
    lua_state state_;
    std::optional<lua_table> environment_;
    std::map<std::string, node_factory, std::less<>> nodes_;
};

}  // namespace kelvora::kvostd::app_framework
