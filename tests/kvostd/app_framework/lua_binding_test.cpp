/*
 * Checks the C++ wrapper around Lua in both directions: errors raised in Lua have to arrive as
 * lua_exception, and C++ exceptions thrown in bound functions have to arrive in scripts as Lua
 * errors. Scripts go through run(), and failure_of() turns a thrown lua_exception into text to
 * compare. The start of that text tells where the failure arose: "lua: error:" for handle
 * operations and panics, and "syntax", "runtime", "memory" or "gc error" for chunks.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "kvostd/app_framework/lua_exception.h"
#include "kvostd/app_framework/lua_state.h"

namespace {

using namespace kelvora::kvostd::app_framework;

// The text of the lua_exception that `body` throws ("" when none).
std::string failure_of(const std::function<void()>& body) {
    // Only lua_exception becomes text. Any other exception passes through and fails the test that
    // called this.
    try {
        body();
    } catch (const lua_exception& error) {
        return error.what();
    }
    return "";
}

lua_call_result run(const lua_state& state, const std::string& text) {
    // Globals that a script assigns stay in the state, so later runs and state.globals() see them.
    return state.run_chunk(state.globals(), text);
}

// Counts destructions, to show that no frame was jumped over.
struct destruction_counter {
    int* count;
    ~destruction_counter() { ++*count; }
};

TEST(LuaStateTest, ErrorsOutsideProtectedCallsReachCppThroughThePanicHandler) {
    const struct {
        const char* name;
        void (*push_error_value)(lua_State*);
        const char* expected;
    } cases[] = {
        {"string", [](lua_State* L) { lua_pushstring(L, "boom"); }, "lua: error: boom"},
        {"table", [](lua_State* L) { lua_newtable(L); },
         "lua: error: An unexpected error occurred and forced the lua state to call atpanic"},
        // A number is no string, even though Lua could convert it.
        {"number", [](lua_State* L) { lua_pushinteger(L, 42); },
         "lua: error: An unexpected error occurred and forced the lua state to call atpanic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is dead after a panic; each case gets its own.
        lua_state state;
        EXPECT_EQ(failure_of([&] {
                      c.push_error_value(state.native());
                      // Raised outside a protected call, so Lua calls the panic handler. The
                      // handler has to leave by throwing, because Lua aborts the process when it
                      // returns.
                      lua_error(state.native());
                  }),
                  c.expected);
    }
}

// Whole messages are compared only where Lua adds no position to them, as with the level 0 passed
// to error() in the finaliser; elsewhere just the start or the end is checked. collectgarbage()
// makes that finaliser run while the chunk is still running.
TEST(LuaStateTest, ChunkFailuresNameTheirKind) {
    lua_state state;
    EXPECT_EQ(failure_of([&] { run(state, "return +"); }).rfind("syntax error [string \"return +\"]:1:", 0), 0u);
    const std::string runtime = failure_of([&] { run(state, "error('boom')"); });
    EXPECT_EQ(runtime.rfind("runtime error ", 0), 0u) << runtime;
    EXPECT_EQ(runtime.substr(runtime.size() - 4), "boom") << runtime;
    // A value that is not a string adds nothing.
    EXPECT_EQ(failure_of([&] { run(state, "error({})"); }), "runtime error");
    EXPECT_EQ(failure_of([&] { run(state, "error(7)"); }), "runtime error");
    // An error in a finaliser is told apart from one in the script.
    EXPECT_EQ(
        failure_of([&] { run(state, "setmetatable({}, {__gc = function() error('in gc', 0) end}) collectgarbage()"); }),
        "gc error error in __gc metamethod (in gc)");
    // Only source text is accepted: precompiled chunks can crash the VM.
    const std::string binary = run(state, "return string.dump(function() return 1 end)").at(0).as_string();
    // The dumped function is refused while loading, before anything runs, which is why it counts
    // as a syntax error.
    const std::string rejected = failure_of([&] { run(state, binary); });
    EXPECT_EQ(rejected.rfind("syntax error", 0), 0u) << rejected;
    EXPECT_NE(rejected.find("binary chunk"), std::string::npos) << rejected;
    // The state stays usable after failed chunks.
    EXPECT_EQ(run(state, "return 1 + 1").at(0).as_integer(), 2);
}

TEST(LuaStateTest, ChunkResultsKeepTheirOrderAndTypes) {
    lua_state state;
    // The results live until the end of the test, yet the stack is expected to be empty below, so
    // the handles have to hold their values somewhere else.
    const lua_call_result results = run(state, "return 7, 'seven', nil, {10, 20}, true, 2.5");
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].as_integer(), 7);
    EXPECT_EQ(results[1].as_string(), "seven");
    EXPECT_TRUE(results[2].is_nil());
    EXPECT_EQ(results[3].as_table().length(), 2u);
    // Indices follow Lua and start at 1, so 2 is the second element.
    EXPECT_EQ(results[3].as_table().get(2).as_integer(), 20);
    EXPECT_TRUE(results[4].as_boolean());
    EXPECT_EQ(results[5].as_number(), 2.5);
    EXPECT_EQ(failure_of([&] { results[5].as_integer(); }), "lua: error: number has no integer representation");
    EXPECT_EQ(failure_of([&] { results[1].as_number(); }), "lua: error: number expected, got string");
    EXPECT_EQ(failure_of([&] { results[0].as_table(); }), "lua: error: table expected, got number");
    EXPECT_TRUE(run(state, "local x = 1").empty());
    // Results do not pile up on the stack.
    EXPECT_EQ(lua_gettop(state.native()), 0);
}

TEST(LuaStateTest, CppExceptionsBecomeLuaErrorsWithoutSkippingDestructors) {
    const struct {
        const char* name;
        std::function<void()> thrower;
        const char* message;
    } cases[] = {
        {"std::runtime_error", [] { throw std::runtime_error("bad"); }, "bad"},
        {"lua_exception", [] { throw lua_exception("worse"); }, "worse"},
        {"int", [] { throw 42; }, "caught (...) exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lua_state state;
        int destroyed = 0;
        state.globals().set("f", lua_function([&](lua_State*) -> int {
                                // Lua may raise an error with a long jump, which skips C++
                                // destructors. A count of 1 after the first call shows that this
                                // frame was unwound properly before the error went on into Lua.
                                destruction_counter counter{&destroyed};
                                // A heap block that would leak if this frame were jumped over.
                                const std::string held(100, 'x');
                                c.thrower();
                                return 0;
                            }));
        // pcall returns false and the message, hence two results. The message has no position in
        // front, so it can be compared whole.
        const lua_call_result caught = run(state, "return pcall(f)");
        ASSERT_EQ(caught.size(), 2u);
        EXPECT_FALSE(caught[0].as_boolean());
        EXPECT_EQ(caught[1].as_string(), c.message);
        EXPECT_EQ(destroyed, 1);
        // Uncaught, the same error fails the chunk.
        EXPECT_EQ(failure_of([&] { run(state, "f()"); }), std::string("runtime error ") + c.message);
        EXPECT_EQ(destroyed, 2);
    }
}

TEST(LuaStateTest, WrappedFunctionsCheckAndConvertTheirArguments) {
    lua_state state;
    auto globals = state.globals();
    globals.set("describe",
                lua_function::wrap([](const std::string& text, std::int64_t count, double factor, bool flag) {
                    return text + ":" + std::to_string(count) + ":" + (factor > 1.0 ? "big" : "small") +
                           (flag ? ":yes" : ":no");
                }));
    globals.set("half", lua_function::wrap([](double x) { return x / 2; }));
    globals.set("next_of", lua_function::wrap([](std::int64_t n) { return n + 1; }));
    globals.set("negate", lua_function::wrap([](bool b) { return !b; }));

    EXPECT_EQ(run(state, "return describe('a', 3, 2.5, true)").at(0).as_string(), "a:3:big:yes");
    // 4.0 is accepted as the integer 4 because nothing is lost, the factor 1 is not above 1.0 and
    // gives "small", and the surplus fifth argument is ignored.
    EXPECT_EQ(run(state, "return describe('b', 4.0, 1, false, 'extra')").at(0).as_string(), "b:4:small:no");
    EXPECT_EQ(run(state, "return half(5)").at(0).as_number(), 2.5);
    EXPECT_EQ(run(state, "return next_of(41)").at(0).as_integer(), 42);
    EXPECT_FALSE(run(state, "return negate(true)").at(0).as_boolean());

    // Arguments are checked more strictly than in Lua itself: '3' is not turned into a number, and
    // 1 is not turned into a string. A missing argument reads "no value", while an explicit nil
    // reads "nil".
    const struct {
        const char* script;
        const char* message;
    } failures[] = {
        {"describe(1, 3, 2.5, true)", "bad argument #1 (string expected, got number)"},
        {"describe('a', '3', 2.5, true)", "bad argument #2 (number expected, got string)"},
        {"describe('a', 3.5, 2.5, true)", "bad argument #2 (number has no integer representation)"},
        {"describe('a', 3, 2.5)", "bad argument #4 (boolean expected, got no value)"},
        {"half(nil)", "bad argument #1 (number expected, got nil)"},
        {"negate(0)", "bad argument #1 (boolean expected, got number)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.script);
        EXPECT_EQ(failure_of([&] { run(state, f.script); }), std::string("runtime error ") + f.message);
    }
}

TEST(LuaStateTest, FunctionsAreDestroyedWhenCollectedOrWhenTheStateCloses) {
    auto collected = std::make_shared<int>(0);
    auto kept = std::make_shared<int>(0);
    {
        lua_state state;
        state.globals().set("temporary", lua_function::wrap([collected] { return std::int64_t{*collected}; }));
        state.globals().set("kept", lua_function::wrap([kept] { return std::int64_t{*kept}; }));
        // One owner is the local pointer, the other the callable now held by Lua.
        EXPECT_EQ(collected.use_count(), 2);
        // Clearing the global drops the last reference to the function. Lua finalises an object in
        // one cycle and frees its memory in a later one, so two collections cover both.
        run(state, "temporary = nil; collectgarbage(); collectgarbage()");
        EXPECT_EQ(collected.use_count(), 1);
        EXPECT_EQ(kept.use_count(), 2);
        // The box is out of the scripts' reach.
        EXPECT_EQ(failure_of([&] {
                      // Tries to fetch the callable's box and run its finaliser by hand, which
                      // would destroy the callable a second time when the state closes. The script
                      // has to fail instead.
                      run(state, "local _, box = debug.getupvalue(kept, 1) getmetatable(box).__gc(box)");
                  }).rfind("runtime error", 0),
                  0u);
    }
    EXPECT_EQ(kept.use_count(), 1);
}

// Lets a test make every growing allocation of a state fail.
class failing_allocator {
public:
    explicit failing_allocator(lua_State* state) : state_(state) {
        // The old allocator is saved before it is replaced, since the new one forwards to it. Lua
        // keeps `this` as the allocator's data, so the object must not move, and it has to be
        // destroyed before the state closes.
        original_ = lua_getallocf(state, &original_data_);
        lua_setallocf(state, &allocate, this);
    }
    ~failing_allocator() { lua_setallocf(state_, original_, original_data_); }
    failing_allocator(const failing_allocator&) = delete;
    failing_allocator& operator=(const failing_allocator&) = delete;

    bool failing = false;

private:
    static void* allocate(void* data, void* block, std::size_t old_size, std::size_t new_size) {
        auto* self = static_cast<failing_allocator*>(data);
        // For a new block Lua passes a type tag in old_size, not a size, so the previous size
        // counts as 0.
        const std::size_t previous = block == nullptr ? 0 : old_size;
        // Shrinking and freeing still go through, because Lua relies on both to succeed. Growing
        // from 16 to 32 bytes fails, 32 to 16 does not.
        if (self->failing && new_size > previous) return nullptr;
        return self->original_(self->original_data_, block, old_size, new_size);
    }

    lua_State* state_;
    lua_Alloc original_;
    void* original_data_ = nullptr;
};

TEST(LuaStateTest, AllocationFailuresBecomeExceptionsAndLeaveTheStateUsable) {
    lua_state state;
    failing_allocator allocator(state.native());
    lua_table globals = state.globals();
    // The handles are made while memory is still available, so the failures below come from the
    // operations under test.
    lua_reference number = run(state, "return 1").at(0);
    auto captured = std::make_shared<int>(0);

    allocator.failing = true;
    EXPECT_EQ(failure_of([&] { run(state, "return {}"); }), "memory error not enough memory");
    EXPECT_EQ(failure_of([&] { state.create_table(); }), "lua: error: not enough memory");
    EXPECT_EQ(failure_of([&] { globals.set("a_new_key_that_needs_room", number); }), "lua: error: not enough memory");
    EXPECT_EQ(failure_of([&] { state.create_function(lua_function::wrap([captured] { return true; })); }),
              "lua: error: not enough memory");
    // The callable never reached Lua and was destroyed on the C++ side.
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(lua_gettop(state.native()), 0);

    allocator.failing = false;
    // The same call that failed above now succeeds, so the failed attempt left neither the table
    // nor the handle damaged.
    globals.set("a_new_key_that_needs_room", number);
    EXPECT_EQ(run(state, "return a_new_key_that_needs_room").at(0).as_integer(), 1);
}

TEST(LuaStateTest, TableOperationsFailCleanlyWhenAMetamethodRaises) {
    lua_state state;
    // Reading or writing a missing key of this table calls a function that raises an error. The
    // C++ get and set therefore need a protected call, or the error would end in the panic handler
    // and leave the state dead.
    run(state,
        "guarded = setmetatable({}, {__index = function() error('no read', 0) end, "
        "__newindex = function() error('no write', 0) end})");
    lua_table guarded = state.globals().get_table("guarded");
    lua_reference value = run(state, "return 1").at(0);
    EXPECT_EQ(failure_of([&] { guarded.get("x"); }), "lua: error: no read");
    EXPECT_EQ(failure_of([&] { guarded.get(1); }), "lua: error: no read");
    EXPECT_EQ(failure_of([&] { guarded.set("x", value); }), "lua: error: no write");
    EXPECT_EQ(lua_gettop(state.native()), 0);
    // No panic happened: the state goes on working.
    EXPECT_EQ(run(state, "return 3").at(0).as_integer(), 3);
}

TEST(LuaStateTest, HandlesOutliveTheirStateAndStayWithinIt) {
    // Declared outside the block, so its use, its copying and its destruction all happen after the
    // state has closed.
    lua_reference survivor;
    {
        lua_state state;
        lua_state other;
        survivor = run(state, "return {}").at(0);
        lua_reference copy = survivor;
        EXPECT_EQ(copy.type_name(), "table");
        lua_table foreign = other.create_table();
        EXPECT_EQ(failure_of([&] { foreign.set("x", survivor); }),
                  "lua: error: the value belongs to another Lua state");
        // The table a chunk runs against is checked as well as the values stored in tables.
        EXPECT_EQ(failure_of([&] { other.run_chunk(survivor.as_table(), "return 1"); }),
                  "lua: error: the value belongs to another Lua state");
        // A nil handle without a state fits any table.
        foreign.set("x", lua_reference());
        EXPECT_TRUE(foreign.get("x").is_nil());
    }
    EXPECT_EQ(failure_of([&] { survivor.type(); }), "lua: error: the Lua state of this value is closed");
    // Copying a handle whose state is closed is allowed; only the use of the copy throws.
    lua_reference copy_of_inert = survivor;
    EXPECT_EQ(failure_of([&] { copy_of_inert.as_table(); }), "lua: error: the Lua state of this value is closed");
}

}  // namespace
