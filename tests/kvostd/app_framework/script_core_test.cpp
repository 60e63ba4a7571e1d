/*
 * Runs Lua scripts through script_core and checks what they see, what they change and how they
 * fail. Most tests build their own core, pass script text to run_script with an environment table
 * and read the returned values or the error out of the future. The tests cover the published kvo
 * table, the split between environment and globals, and the node factories that scripts call by
 * name. Results are indexed from 0 on the C++ side, while Lua arrays start at 1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/script_core.h"
#include "kvostd/app_framework/workflow_manager_scripting.h"

namespace {

using namespace kelvora::kvostd::app_framework;

// The text `get` throws ("" when it returns).
std::string failure_of(std::future<lua_call_result> result) {
    try {
        // Rethrows the exception stored in the future, which is how a script error gets here.
        result.get();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

std::vector<std::string> strings_of(const lua_table& array) {
    std::vector<std::string> out;
    // Lua arrays start at 1, so the length itself is the last index; an empty array gives an empty
    // vector.
    for (std::size_t i = 1; i <= array.length(); ++i)
        out.push_back(array.get(static_cast<std::int64_t>(i)).as_string());
    return out;
}

// Waits for the result and lets a script error out as an exception, so it suits scripts that must
// succeed; failing ones go through failure_of.
lua_call_result run(script_core& core, const std::string& script) {
    return core.run_script(core.environment(), script).get();
}

TEST(ScriptCoreTest, PublishesTheKvoTableAndTheBootstrapHelper) {
    script_core core;
    EXPECT_STREQ(core.module_name(), "script_core");
    EXPECT_EQ(strings_of(run(core, "return return_table_elements(kvo)").at(0).as_table()),
              (std::vector<std::string>{"cores", "workflows"}));
    EXPECT_EQ(strings_of(run(core, "return return_table_elements(kvo.cores)").at(0).as_table()),
              (std::vector<std::string>{"script_core"}));
    EXPECT_EQ(strings_of(run(core, "return return_table_elements(kvo.cores.script_core)").at(0).as_table()),
              (std::vector<std::string>{"instantiate_node"}));
    EXPECT_EQ(run(core, "return return_table_elements(kvo.workflows)").at(0).as_table().length(), 0u);
    // The keys come back sorted, whatever order pairs() gives.
    EXPECT_EQ(
        strings_of(run(core, "return return_table_elements({zeta = 1, alpha = 2, mu = 3, beta = 4})").at(0).as_table()),
        (std::vector<std::string>{"alpha", "beta", "mu", "zeta"}));

    // Seen from C++: `kvo` is a true global, the helper lives in the environment only.
    lua_table globals = core.state().globals();
    EXPECT_EQ(globals.get_table("kvo").get_table("cores").get_table("script_core").get("instantiate_node").type_name(),
              "function");
    EXPECT_TRUE(globals.get("return_table_elements").is_nil());
    EXPECT_EQ(core.environment().get("return_table_elements").type_name(), "function");

    // The scripting object must refer to this very core, hence the comparison of addresses.
    auto scripting = workflow_manager_scripting::create(core);
    EXPECT_EQ(&scripting->core(), &core);
}

TEST(ScriptCoreTest, AssignmentsStayInTheEnvironmentWhileReadsFallBackToGlobals) {
    script_core core;
    // A script without a return statement succeeds with an empty result list.
    EXPECT_TRUE(run(core, "g_x = 5").empty());
    EXPECT_EQ(run(core, "return g_x").at(0).as_integer(), 5);
    EXPECT_TRUE(core.state().globals().get("g_x").is_nil());
    // With the globals table as its environment the same script finds nil, because the assignment
    // above went to the other table.
    EXPECT_TRUE(core.run_script(core.state().globals(), "return g_x").get().at(0).is_nil());
    // Index 1 is the second returned value, the type of kvo, which the environment reaches through
    // its fallback to the globals.
    EXPECT_EQ(run(core, "return type(print), type(kvo)").at(1).as_string(), "table");
}

TEST(ScriptCoreTest, FailuresStayInTheFuture) {
    script_core core;
    // The middle of an error text is left open: only its start and end are compared, and an empty
    // suffix fits any text.
    const struct {
        const char* script;
        const char* prefix;
        const char* suffix;
    } cases[] = {
        {"return +", "syntax error", ""},
        {"error('boom')", "runtime error ", "boom"},
        {"local t = nil; return t.field", "runtime error ", "attempt to index a nil value (local 't')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::future<lua_call_result> result;
        EXPECT_NO_THROW(result = core.run_script(core.environment(), c.script));
        // A wait of zero seconds finds the future ready, so the script has finished by the time
        // run_script returns.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const std::string text = failure_of(std::move(result));
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_GE(text.size(), std::string(c.suffix).size());
        EXPECT_EQ(text.substr(text.size() - std::string(c.suffix).size()), c.suffix) << text;
    }
    // The environment of another state fails in the future too.
    script_core other;
    EXPECT_EQ(failure_of(core.run_script(other.environment(), "return 1")),
              "lua: error: the value belongs to another Lua state");
    // The refused call must leave the first core usable.
    EXPECT_EQ(run(core, "return 1").at(0).as_integer(), 1);
}

TEST(ScriptCoreTest, InstantiateNodeCallsTheRegisteredFactory) {
    script_core core;
    const char* script = "kvo.cores.script_core.instantiate_node('x')";
    const std::string unregistered = failure_of(core.run_script(core.environment(), script));
    EXPECT_EQ(unregistered.rfind("runtime error", 0), 0u) << unregistered;
    EXPECT_NE(unregistered.find("Node name wasn't registered, can't instantiate node"), std::string::npos)
        << unregistered;

    int first = 0, second = 0;
    core.register_node("x", [&] { ++first; });
    run(core, script);
    EXPECT_EQ(first, 1);
    // Another name is still unknown, and scripts can catch the failure.
    const lua_call_result caught = run(core, "return pcall(kvo.cores.script_core.instantiate_node, 'y')");
    // pcall returns false and then the bare message; the "runtime error" prefix appears on
    // failures that leave the script.
    EXPECT_FALSE(caught.at(0).as_boolean());
    EXPECT_EQ(caught.at(1).as_string(), "Node name wasn't registered, can't instantiate node");

    // A second registration under the same name replaces the first, so the next call raises second
    // and leaves first at 1.
    core.register_node("x", [&] { ++second; });
    run(core, script);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // A factory that replaces itself while it runs finishes its own call.
    int replaced = 0;
    core.register_node("self", [&] {
        const std::string keep_alive(64, 'k');  // would be freed under the running call
        core.register_node("self", [&] { ++replaced; });
        EXPECT_EQ(keep_alive.size(), 64u);
    });
    run(core, "kvo.cores.script_core.instantiate_node('self'); kvo.cores.script_core.instantiate_node('self')");
    // The first call only swaps the factory and the second runs the replacement, which gives
    // exactly one count.
    EXPECT_EQ(replaced, 1);

    // An exception thrown by a factory crosses the Lua call and comes out as a runtime error with
    // its text kept.
    core.register_node("broken", [] { throw std::runtime_error("cannot build node"); });
    EXPECT_EQ(failure_of(core.run_script(core.environment(), "kvo.cores.script_core.instantiate_node('broken')")),
              "runtime error cannot build node");
    // The number is refused as an argument instead of being turned into a node name, so the
    // message differs from that of an unknown name.
    EXPECT_EQ(failure_of(core.run_script(core.environment(), "kvo.cores.script_core.instantiate_node(5)")),
              "runtime error bad argument #1 (string expected, got number)");
}

}  // namespace
