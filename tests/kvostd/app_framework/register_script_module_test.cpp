/*
 * Checks when register_script_module calls a provider's hook and when it stays quiet. The provider
 * classes count their hook calls, and the tests compare those counts after repeated, concurrent,
 * nested and rebuilt registrations. A registration is known by the module and the store together,
 * so a change of either one brings a new call. Because known pairs stay known, objects shared
 * between two tests would make the later one start with registrations already used up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/app_framework/register_script_module.h"
#include "kvostd/app_framework/user_property_store.h"
#include "kvostd/app_framework/workflow_module_base.h"

namespace {

using namespace kelvora::kvostd::app_framework;

// Counts the hand-overs it receives and can do more inside its hook.
class counting_workflow : public workflow_module_base<counting_workflow> {
public:
    counting_workflow() : workflow_module_base<counting_workflow>("counting_workflow") {}

    void provide_user_properties(user_property_store& store) override {
        ++calls;
        last_store = &store;
        if (inside_hook) inside_hook(store);
    }

    // Atomic because the concurrent test may reach the hook from several threads; a wrong second
    // call would then still be counted.
    std::atomic<int> calls{0};
    user_property_store* last_store = nullptr;
    std::function<void(user_property_store&)> inside_hook;
};

// Only counts.
class counting_provider : public user_property_provider {
public:
    void provide_user_properties(user_property_store&) override { ++calls; }
    int calls = 0;
};

class plain_core : public core_module_base<plain_core> {
public:
    plain_core() : core_module_base<plain_core>("plain_core") {}
};

// The registry never forgets an address pair, so every test uses objects of
// static storage: their addresses are never reused within the process.

TEST(RegisterScriptModuleTest, HandsEachPairOverOnce) {
    static counting_workflow module;
    static counting_workflow other_module;
    static user_property_store store;
    static user_property_store second_store;

    register_script_module(module, store);
    register_script_module(module, store);
    EXPECT_EQ(module.calls, 1);
    EXPECT_EQ(module.last_store, &store);

    // A known module with a new store is a new pair, so the count goes from 1 to 2.
    register_script_module(module, second_store);
    EXPECT_EQ(module.calls, 2);
    EXPECT_EQ(module.last_store, &second_store);

    register_script_module(other_module, store);
    EXPECT_EQ(other_module.calls, 1);
    EXPECT_EQ(module.calls, 2);

    // A core with the empty default hook registers like any module.
    static plain_core core;
    EXPECT_NO_THROW(register_script_module(core, store));
    EXPECT_STREQ(core.module_name(), "plain_core");
    EXPECT_STREQ(module.module_name(), "counting_workflow");
}

TEST(RegisterScriptModuleTest, ConcurrentRegistrationsOfOnePairCallTheHookOnce) {
    static counting_workflow shared_module;
    // The private modules make the registry take in eight new pairs while the shared pair is being
    // looked up.
    static counting_workflow own_modules[8];
    static user_property_store store;
    // Holds the threads until the eighth arrives, so that their first registrations of the shared
    // pair overlap.
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                register_script_module(shared_module, store);
                register_script_module(own_modules[t], store);
            }
        });
    }
    // The shared pair has been registered 8 * 200 = 1600 times by now and must still count one
    // call.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared_module.calls, 1);
    for (const auto& module : own_modules) EXPECT_EQ(module.calls, 1);
}

TEST(RegisterScriptModuleTest, TheHookRunsAfterTheRegistryIsUnlocked) {
    static counting_workflow outer;
    static counting_workflow inner;
    static user_property_store store;
    // Both would deadlock on a plain mutex if the hook ran under it.
    outer.inside_hook = [](user_property_store& s) {
        register_script_module(inner, s);
        // The pair must be recorded before its hook runs; otherwise this call would enter the same
        // hook again without end.
        register_script_module(outer, s);
    };
    register_script_module(outer, store);
    EXPECT_EQ(outer.calls, 1);
    EXPECT_EQ(inner.calls, 1);
}

TEST(RegisterScriptModuleTest, AModuleRebuiltAtTheSameAddressIsNotHandedOverAgain) {
    // An optional keeps its value in its own storage, so the second emplace builds at the address
    // of the first.
    static std::optional<counting_provider> slot;
    static user_property_store store;
    slot.emplace();
    register_script_module(*slot, store);
    EXPECT_EQ(slot->calls, 1);
    slot.reset();
    slot.emplace();
    register_script_module(*slot, store);
    EXPECT_EQ(slot->calls, 0);
}

}  // namespace
