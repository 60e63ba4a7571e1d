/*
 * Sets up the Lua globals and a separate script environment, runs scripts in it, and lets them
 * call registered C++ factories by name. The constructor's order matters: the kvo tables come
 * first, then the environment, then the bootstrap script that runs in it. A script's
 * instantiate_node call goes through the wrapped lambda to the lookup in nodes_.
 */
#include "kvostd/app_framework/script_core.h"

#include <exception>
#include <utility>

#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvostd::app_framework {

namespace {

// Lua's pairs gives keys in no fixed order, hence the sort: {b=1, a=2} yields {"a", "b"}. Keys
// that cannot be compared with each other, such as a number and a string, make table.sort raise an
// error.
constexpr const char* bootstrap_script = R"(
    function return_table_elements (t)
      local temp_array = {}
      local counter = 0
      for n in pairs(t) do
        counter = counter + 1
        temp_array[counter] = n
      end
      table.sort(temp_array)
      return temp_array
    end
  )";

}  // namespace

script_core::script_core() : core_module_base<script_core>("script_core") {
    lua_table globals = state_.globals();

    lua_table cores = state_.create_table();
    lua_table workflows = state_.create_table();
    lua_table kvo = state_.create_table(0, 2);
    kvo.set("cores", cores);
    kvo.set("workflows", workflows);
    globals.set("kvo", kvo);

    cores.set("script_core", state_.create_table());
    lua_table own_interface = globals.get_table("kvo").get_table("cores").get_table("script_core");
    register_script(own_interface);

    lua_table environment = state_.create_table();
    lua_table fallback = state_.create_table();
    fallback.set("__index", globals);
    environment.set_metatable(fallback);
    // Must be filled before run_script below, which dereferences the optional.
    environment_.emplace(std::move(environment));

    // Its failure would only show in the dropped future.
    run_script(*environment_, bootstrap_script);
}

script_core::~script_core() = default;

void script_core::register_script(lua_table& table) {
    // The lambda captures this, so the function may be called only while this core exists.
    table.set("instantiate_node", lua_function::wrap([this](const std::string& name) { instantiate_node(name); }));
}

std::future<lua_call_result> script_core::run_script(const lua_table& environment, std::string_view script) {
    std::promise<lua_call_result> promise;
    std::future<lua_call_result> result = promise.get_future();
    try {
        promise.set_value(state_.run_chunk(environment, script));
    } catch (...) {
        // Captures whatever run_chunk threw, so the caller meets it at get() and not here.
        promise.set_exception(std::current_exception());
    }
    return result;
}

void script_core::register_node(std::string name, node_factory factory) {
    nodes_.insert_or_assign(std::move(name), std::move(factory));
}

void script_core::instantiate_node(const std::string& name) {
    const auto found = nodes_.find(name);
    if (found == nodes_.end()) KVO_THROW(util::kvo_exception<>("Node name wasn't registered, can't instantiate node"));
    // A factory may register nodes, its own name included, while it runs.
    const node_factory factory = found->second;
    // Calls the local copy: registering the same name again overwrites the callable stored in the
    // map, which must not happen to the one being run.
    factory();
}

}  // namespace kelvora::kvostd::app_framework
