/*
 * Drives the unordered and ordered signals through their connection handles: connecting, emitting,
 * blocking, disconnecting, and the locking that other threads meet. The usual pattern connects
 * lambdas that record into local variables, emits, and compares the record. A connection handle
 * owns its slot, so dropping the handle disconnects, and the tests keep handles in named variables
 * even where they are not read again. Disconnecting marks an entry as removed, and a later emit
 * compacts it away, which is why stored and connected slots are counted separately. The threaded
 * tests rely on a disconnect returning only after calls of that slot on other threads have ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/eventually.h"
#include "support/thread_state.h"
#include "support/watchdog.h"
#include "tolvo/sigslot_orderedslots.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace {

using tolvo::sigslot_connection;
using unordered_signal = tolvo::sigslot_unorderedslots::signal<void(int)>;
using ordered_signal = tolvo::sigslot_orderedslots::signal<void(int)>;

// The new entry joins the signal while an emit is walking it. It stays pending and is passed over
// by that emit; the next one activates it and calls it after the older slot, giving "outer2" and
// then "late2".
TEST(SigslotTest, SlotConnectedDuringEmitRunsFromTheNextEmit) {
    unordered_signal sig;
    std::vector<std::string> calls;
    sigslot_connection late;
    auto outer = sig.connect([&](int v) {
        calls.push_back("outer" + std::to_string(v));
        // Without this guard the second emit would assign a fresh connection to late, which
        // disconnects the entry that is about to run, and "late2" would be missing.
        if (!late.connected()) late = sig.connect([&](int w) { calls.push_back("late" + std::to_string(w)); });
    });

    sig.emit(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer1"}));
    EXPECT_TRUE(late.pending());
    sig.emit(2);
    EXPECT_FALSE(late.pending());
    EXPECT_EQ(calls, (std::vector<std::string>{"outer1", "outer2", "late2"}));
}

// Pending and connected are separate states: a new entry is both at once. Unblocking it ends the
// pending state without an emit, and the emit that follows calls it once.
TEST(SigslotTest, PendingUntilFirstEmitAndUnblockActivatesAtOnce) {
    unordered_signal sig;
    int calls = 0;
    auto c = sig.connect([&](int) { ++calls; });
    EXPECT_TRUE(c.pending());
    EXPECT_TRUE(c.connected());
    // Unblocking an entry that was never activated makes it active at once.
    EXPECT_TRUE(c.unblock());
    EXPECT_FALSE(c.pending());
    sig.emit(0);
    EXPECT_EQ(calls, 1);
}

TEST(SigslotTest, SelfDisconnectingSlotRunsOnce) {
    unordered_signal sig;
    int calls = 0;
    // connect_extended hands the slot its own connection as the first argument, so it can
    // disconnect without capturing the outer handle.
    auto c = sig.connect_extended([&](sigslot_connection& self, int) {
        ++calls;
        self.disconnect();
    });
    for (int i = 0; i < 3; ++i) sig.emit(i);
    EXPECT_EQ(calls, 1);
    // The outer handle sees a disconnect that was made through self.
    EXPECT_FALSE(c.connected());
    // slot_count includes removed entries until they are compacted, so zero shows that the entry
    // itself has gone by the end of the three emits.
    EXPECT_EQ(sig.slot_count(), 0u);
}

// A value emitted while the slot is blocked is lost, not queued: of 1, 2 and 3 the slot sees 1 and
// 3.
TEST(SigslotTest, BlockSkipsAndUnblockRestores) {
    unordered_signal sig;
    std::vector<int> seen;
    auto c = sig.connect([&](int v) { seen.push_back(v); });
    sig.emit(1);
    EXPECT_TRUE(c.block());
    EXPECT_TRUE(c.blocked());
    sig.emit(2);
    EXPECT_TRUE(c.unblock());
    EXPECT_FALSE(c.blocked());
    sig.emit(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

TEST(SigslotTest, DiscardedConnectionNeverCalls) {
    unordered_signal sig;
    int calls = 0;
    // The returned handle is a temporary that dies at the end of this statement, which disconnects
    // the slot before the emit.
    sig.connect([&](int) { ++calls; });
    sig.emit(1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sig.slot_count(), 0u);
}

TEST(SigslotTest, OperationsOnADeadSignalReturnFalse) {
    // Declared outside the inner scope so that the handle outlives its signal.
    sigslot_connection c;
    {
        unordered_signal sig;
        c = sig.connect([](int) {});
        EXPECT_TRUE(c.connected());
    }
    using Op = sigslot_connection::Operation;
    // The range includes 6, which throws on a live connection. Here it returns false like the
    // others, so the dead signal is noticed before the operation is judged.
    for (int op = 0; op <= 6; ++op) EXPECT_FALSE(c.perform(static_cast<Op>(op))) << op;
    EXPECT_TRUE(c.disconnect());  // the handle held a function; it is empty now
    EXPECT_FALSE(c.disconnect());
}

TEST(SigslotTest, InvalidOperationThrowsOnLiveConnection) {
    unordered_signal sig;
    auto c = sig.connect([](int) {});
    try {
        c.perform(static_cast<sigslot_connection::Operation>(6));
        // FAIL ends the test when nothing was thrown. Without it a missing exception would go
        // unnoticed, since the catch block holds the only other check.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid connection operation");
    }
}

// An emit on an empty signal does nothing. One that finds just removed entries calls nobody and
// compacts them, taking the stored count from 2 to 0.
TEST(SigslotTest, EmitWithNothingOrOnlyRemovedEntries) {
    unordered_signal sig;
    sig.emit(1);
    EXPECT_EQ(sig.slot_count(), 0u);
    int calls = 0;
    auto a = sig.connect([&](int) { ++calls; });
    auto b = sig.connect([&](int) { ++calls; });
    a.disconnect();
    b.disconnect();
    EXPECT_EQ(sig.slot_count(), 2u);  // removed entries stay until compaction
    sig.emit(1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sig.slot_count(), 0u);
}

TEST(SigslotTest, ConnectedSlotCountIgnoresRemovedEntriesBeforeCompaction) {
    unordered_signal sig;
    EXPECT_EQ(sig.connected_slot_count(), 0u);
    auto pending = sig.connect([](int) {});
    EXPECT_EQ(sig.connected_slot_count(), 1u);  // pending until the next emit, yet connected
    auto blocked = sig.connect([](int) {});
    auto leaving = sig.connect([](int) {});
    // Activates the three entries before one is removed. An emit after the disconnect would
    // compact the removed entry, and the stored count would be 2 instead of 3.
    sig.emit(0);
    blocked.block();
    leaving.disconnect();
    EXPECT_EQ(sig.slot_count(), 3u);
    // A blocked slot still counts as connected: three stored entries less the one that left make
    // 2.
    EXPECT_EQ(sig.connected_slot_count(), 2u);
    sig.disconnect_all();
    EXPECT_EQ(sig.connected_slot_count(), 0u);

    // No emit takes place here, so the kept entry is still pending and the other is removed but
    // not compacted; the ordered signal counts 1 as well.
    ordered_signal ordered;
    auto kept = ordered.connect([](int) {});
    auto gone = ordered.connect([](int) {});
    gone.disconnect();
    EXPECT_EQ(ordered.connected_slot_count(), 1u);
}

// disconnect_all reaches the slots behind the handles' backs: the handle reports itself
// disconnected, the next emit adds no call, and that emit clears the storage.
TEST(SigslotTest, DisconnectAllRemovesEveryEntry) {
    unordered_signal sig;
    int calls = 0;
    auto a = sig.connect([&](int) { ++calls; });
    auto b = sig.connect([&](int) { ++calls; });
    sig.emit(0);
    EXPECT_EQ(calls, 2);
    sig.disconnect_all();
    EXPECT_FALSE(a.connected());
    sig.emit(0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sig.slot_count(), 0u);
}

TEST(SigslotTest, SlotExceptionLeavesEmitAndReleasesTheLock) {
    unordered_signal sig;
    int after = 0;
    // Fails for the value 1 alone, so the second emit can pass through this same slot and reach
    // the next one.
    auto thrower = sig.connect([](int v) {
        if (v == 1) throw std::runtime_error("slot failed");
    });
    auto next = sig.connect([&](int) { ++after; });
    EXPECT_THROW(sig.emit(1), std::runtime_error);
    // The exception leaves emit at once, so the slot connected later is not reached.
    EXPECT_EQ(after, 0);

    // The second emit runs on another thread because a lock left held by the first would stop it
    // there, whereas a recursive lock would let the same thread through unnoticed.
    std::thread other([&] { sig.emit(2); });
    other.join();
    EXPECT_EQ(after, 1);
}

// The first slot changes its argument to "x!". The second must still receive "x", so one slot's
// parameter cannot be moved or passed by reference into the next call.
TEST(SigslotTest, ByValueParameterIsCopiedForEachSlot) {
    tolvo::sigslot_unorderedslots::signal<void(std::string)> sig;
    std::vector<std::string> seen;
    auto a = sig.connect([&](std::string s) {
        s += "!";
        seen.push_back(s);
    });
    auto b = sig.connect([&](std::string s) { seen.push_back(s); });
    sig.emit("x");
    EXPECT_EQ(seen, (std::vector<std::string>{"x!", "x"}));
}

TEST(SigslotTest, NestedEmitCompactingTheRunningSlotDoesNotCrash) {
    unordered_signal sig;
    int depth = 0;
    int calls = 0;
    // Declared before the connect so that the lambda can capture the handle that will own it.
    sigslot_connection self;
    self = sig.connect([&](int) {
        ++calls;
        // The depth is 0 in the outermost call alone, which would limit a wrongly repeated call to
        // one more level instead of endless recursion. The callable has to stay alive until this
        // call returns, although its entry is gone.
        if (depth++ == 0) {
            self.disconnect();
            sig.emit(0);  // compacts this slot's entry away while it runs
        }
    });
    sig.emit(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sig.slot_count(), 0u);
}

TEST(SigslotTest, DisconnectFromAnotherThreadStopsTheSlotForGood) {
    unordered_signal sig;
    std::atomic<bool> disconnected{false};
    std::atomic<bool> ran_after{false};
    std::atomic<int> running{0};
    auto c = sig.connect([&](int) {
        running.fetch_add(1);
        // The flag is set after disconnect returned, so a call that sees it set is running when it
        // no longer may.
        if (disconnected.load()) ran_after = true;
        std::this_thread::yield();
        running.fetch_sub(1);
    });
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop.load()) sig.emit(1);
    });
    // Gives the emitter time to be inside the slot, so that the disconnect has a chance to meet a
    // running call.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.disconnect();
    disconnected = true;
    // Read straight after the disconnect: a count above 0 would mean that it returned while a call
    // was still in progress.
    EXPECT_EQ(running.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    emitter.join();
    EXPECT_FALSE(ran_after.load());
}

// Whatever a slot waits for, the signal's own lock is free meanwhile: the
// operations another thread makes on the signal while holding some lock of
// its own never wait for a slot that wants that lock (the order of locks that
// froze the program when an abort disconnected a slot that was waiting for
// the aborting machine). Disconnect and block wait only for the slot they
// name, and only for its calls on other threads.
TEST(SigslotTest, OperationsWhileAnotherThreadsSlotWaitsForTheCallersLock) {
    struct operation_case {
        const char* name;
        std::function<void(unordered_signal&, sigslot_connection& waiting, sigslot_connection& other)> run;
        // Whether the waiting slot runs on emits after the operation.
        bool waiting_slot_runs_later;
    };
    const std::vector<operation_case> cases{
        {"connect",
         [](unordered_signal& sig, sigslot_connection&, sigslot_connection&) { auto late = sig.connect([](int) {}); },
         true},
        {"emit", [](unordered_signal& sig, sigslot_connection&, sigslot_connection&) { sig.emit(2); }, true},
        {"disconnect another slot",
         [](unordered_signal&, sigslot_connection&, sigslot_connection& other) { other.disconnect(); }, true},
        {"block another slot", [](unordered_signal&, sigslot_connection&, sigslot_connection& other) { other.block(); },
         true},
        {"count the slots",
         [](unordered_signal& sig, sigslot_connection&, sigslot_connection&) { (void)sig.connected_slot_count(); },
         true},
        // The slot's own disconnect lets go of the caller's lock first: the
        // slot then finishes, and the disconnect returns after it.
        {"disconnect the waiting slot outside the lock",
         [](unordered_signal&, sigslot_connection& waiting, sigslot_connection&) { waiting.disconnect(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A lock cycle would hang rather than fail, so a watchdog limits the time of each case.
        const ozu_test::watchdog dog(std::string("signal operation: ") + c.name, std::chrono::seconds(30));
        unordered_signal sig;
        std::mutex machine;  // the caller's lock, as a state machine's
        std::promise<void> entered;
        std::atomic<int> waiting_calls{0};
        std::atomic<bool> in_waiting_slot{false};
        auto waiting = sig.connect([&](int v) {
            ++waiting_calls;
            // Later emits must stop here. The "emit" case emits 2 on the thread that already holds
            // the mutex, and a second set_value on the promise would throw.
            if (v != 1) return;
            in_waiting_slot = true;
            entered.set_value();
            std::lock_guard lock(machine);
            in_waiting_slot = false;
        });
        auto other = sig.connect([](int) {});
        // Taken before the emitter starts, so the slot is certain to block on it.
        std::unique_lock held(machine);
        std::thread emitter([&] { sig.emit(1); });
        entered.get_future().wait();
        // The path is chosen by words in the case's name, so renaming that case matters: its
        // disconnect would then wait for the slot while this thread holds the lock the slot wants.
        const bool outside_lock = std::string(c.name).find("outside the lock") != std::string::npos;
        if (outside_lock) {
            // Let go first; the disconnect then waits for the running call.
            held.unlock();
            c.run(sig, waiting, other);
            EXPECT_FALSE(in_waiting_slot.load());
        } else {
            c.run(sig, waiting, other);
            held.unlock();
        }
        emitter.join();
        // The count is compared with a fresh reading because the cases differ: the "emit" case has
        // reached 2 calls here, the others 1.
        const int before = waiting_calls.load();
        sig.emit(3);
        EXPECT_EQ(waiting_calls.load() > before, c.waiting_slot_runs_later);
    }
}

// A slot may disconnect, from inside its own call, itself or the slot whose
// call it runs in (further up its own stack): nothing waits for a call on
// its own thread. The nested emit does not call the slot connected during
// the outer one.
TEST(SigslotTest, DisconnectFromInsideNeverWaitsForTheOwnThread) {
    unordered_signal outer;
    unordered_signal inner;
    std::vector<std::string> calls;
    sigslot_connection outer_slot;
    sigslot_connection inner_slot;
    sigslot_connection late;
    outer_slot = outer.connect([&](int) {
        calls.push_back("outer");
        late = outer.connect([&](int) { calls.push_back("late"); });
        inner.emit(0);
        // inner.emit has already disconnected this slot, yet its lambda goes on using its
        // captures, so they have to live until the call returns.
        outer.emit(9);
    });
    inner_slot = inner.connect_extended([&](sigslot_connection& self, int) {
        calls.push_back("inner");
        outer_slot.disconnect();
        self.disconnect();
    });
    outer.emit(0);
    // The first emit includes the nested outer.emit(9), and by its return "late" has run once. The
    // outer and inner slots are disconnected by then, so the second emit adds one more "late" and
    // nothing else.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner", "late"}));
    outer.emit(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner", "late", "late"}));
}

// disconnect_all and destroying the signal wait for calls on other threads
// as a disconnect does; a record's destructor runs outside the signal's lock
// and may disconnect from it.
TEST(SigslotTest, DisconnectAllAndRecordDestructorsKeepThePromise) {
    auto sig = std::make_unique<unordered_signal>();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    // Added without keeping a handle, so the entry stays until disconnect_all removes it.
    sig->add_slot([&, released](int) {
        running = true;
        entered.set_value();
        released.wait();
        running = false;
    });
    std::thread emitter([&] { sig->emit(1); });
    entered.get_future().wait();
    // Lets the slot go once the main thread waits in disconnect_all.
    const auto main_tid = static_cast<std::uint32_t>(::gettid());
    // Releasing earlier would let the slot finish before disconnect_all had to wait, and the test
    // would pass without showing the wait. The slot is therefore let go once the main thread is
    // seen blocked.
    std::thread releaser([&] {
        EXPECT_TRUE(ozu_test::eventually([&] { return ozu_test::thread_blocked(main_tid); }));
        release.set_value();
    });
    sig->disconnect_all();
    EXPECT_FALSE(running.load());
    emitter.join();
    releaser.join();

    // The captured connection disconnects another slot of the same signal
    // when the compaction drops its record.
    int second_calls = 0;
    auto second = std::make_shared<sigslot_connection>(sig->connect([&](int) { ++second_calls; }));
    {
        // The lambda takes over the second connection, so the first slot's record now decides how
        // long the second slot stays connected.
        auto first = sig->connect([keep = std::make_shared<sigslot_connection>(std::move(*second))](int) {});
        first.disconnect();
    }
    // Compaction drops the first record, and its destructor disconnects the second slot through
    // the signal's lock. Were that lock still held, this could not finish; the second slot is gone
    // before its turn comes.
    sig->emit(0);
    EXPECT_EQ(second_calls, 0);
    sig.reset();
}

TEST(SigslotTest, ScopedConnectionsClearAndDestroyDisconnect) {
    unordered_signal sig;
    int calls = 0;
    {
        tolvo::sigslot_scoped_connections held;
        held.add(sig.connect([&](int) { ++calls; }));
        held.add(sig.connect([&](int) { ++calls; }));
        sig.emit(0);
        EXPECT_EQ(calls, 2);
        held.clear();
        EXPECT_EQ(held.size(), 0u);
        sig.emit(0);
        EXPECT_EQ(calls, 2);
        // Connected after the clear and dropped by the destructor at the end of the scope, before
        // an emit can reach it.
        held.add(sig.connect([&](int) { ++calls; }));
    }
    sig.emit(0);
    EXPECT_EQ(calls, 2);
}

// Moving hands the slot over: the source answers false to each operation tried here, while the
// slot stays connected through the target and is called once.
TEST(SigslotTest, MovedFromConnectionIsInert) {
    unordered_signal sig;
    int calls = 0;
    auto a = sig.connect([&](int) { ++calls; });
    sigslot_connection b(std::move(a));
    EXPECT_FALSE(a.connected());
    EXPECT_FALSE(a.disconnect());
    EXPECT_FALSE(a.block());
    sig.emit(0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(b.connected());
}

TEST(SigslotTest, MoveAssignmentDisconnectsTheOldSlot) {
    unordered_signal sig;
    std::vector<int> seen;
    auto c = sig.connect([&](int) { seen.push_back(1); });
    // Assigning over a live handle disconnects the slot it owned, so 2 is recorded alone.
    c = sig.connect([&](int) { seen.push_back(2); });
    sig.emit(0);
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST(SigslotTest, SignalRefForwardsConnect) {
    unordered_signal sig;
    tolvo::sigslot_unorderedslots::signal_ref<void(int)> ref(sig);
    int got = 0;
    auto c = ref.connect([&](int v) { got = v; });
    sig.emit(7);
    EXPECT_EQ(got, 7);
}

// The expected order lists positions in connects: keys 5, 1 and 3 are called as 1, 2, 0.
struct ordered_case {
    const char* name;
    std::vector<std::pair<std::int64_t, bool>> connects;  // key, place-after flag
    std::vector<int> expected_order;                      // connection indices in call order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ordered_case. It prints the case's name instead of raw bytes.
void PrintTo(const ordered_case& c, std::ostream* os) { *os << c.name; }

class OrderedSignalTest : public ::testing::TestWithParam<ordered_case> {};

TEST_P(OrderedSignalTest, InsertsByKeyAndFlag) {
    const auto& param = GetParam();
    ordered_signal sig;
    std::vector<int> order;
    std::vector<sigslot_connection> held;
    for (std::size_t i = 0; i < param.connects.size(); ++i) {
        // Captured by value, since each slot must remember its own position after the loop has
        // moved on.
        const int index = static_cast<int>(i);
        held.push_back(sig.connect([&order, index](int) { order.push_back(index); }, param.connects[i].first,
                                   param.connects[i].second));
    }
    sig.emit(0);
    // A set flag places the entry after the last key not greater than its own, a clear one before
    // the first key not less. With keys 1, 2, 2, 3, another 2 with the flag set lands behind both
    // twos: 0, 1, 2, 4, 3.
    EXPECT_EQ(order, param.expected_order);
}

constexpr std::int64_t max_key = std::numeric_limits<std::int64_t>::max();

// The last argument turns the case names into test names, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OrderedSignalTest,
    ::testing::Values(
        ordered_case{"max_key_keeps_connection_order", {{max_key, true}, {max_key, true}, {max_key, true}}, {0, 1, 2}},
        ordered_case{"ascending_keys", {{5, true}, {1, true}, {3, true}}, {1, 2, 0}},
        ordered_case{"equal_key_flag_set_goes_after", {{1, true}, {1, true}}, {0, 1}},
        ordered_case{"equal_key_flag_clear_goes_before", {{1, true}, {1, false}}, {1, 0}},
        ordered_case{"flag_clear_before_first_greater_or_equal", {{1, true}, {3, true}, {2, false}}, {0, 2, 1}},
        ordered_case{"flag_clear_largest_goes_last", {{1, true}, {2, true}, {9, false}}, {0, 1, 2}},
        ordered_case{"flag_set_between_equal_runs", {{1, true}, {2, true}, {2, true}, {3, true}, {2, true}},
                     {0, 1, 2, 4, 3}},
        ordered_case{"negative_keys", {{0, true}, {-1, false}, {-5, true}}, {2, 1, 0}}),
    [](const ::testing::TestParamInfo<ordered_case>& info) { return std::string(info.param.name); });

// Without a key the slots run in the order of connection. The second blocks itself during the
// first emit, so the second emit adds a single 0.
TEST(OrderedSignalTest, ExtendedConnectAndDefaultKey) {
    ordered_signal sig;
    std::vector<int> seen;
    auto a = sig.connect([&](int) { seen.push_back(0); });
    auto b = sig.connect_extended([&](sigslot_connection& self, int) {
        seen.push_back(1);
        self.block();
    });
    sig.emit(0);
    sig.emit(0);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(b.blocked());
}

}  // namespace
