#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tolvo/sigslot_orderedslots.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace {

using tolvo::sigslot_connection;
using unordered_signal = tolvo::sigslot_unorderedslots::signal<void(int)>;
using ordered_signal = tolvo::sigslot_orderedslots::signal<void(int)>;

TEST(SigslotTest, SlotConnectedDuringEmitRunsFromTheNextEmit) {
    unordered_signal sig;
    std::vector<std::string> calls;
    sigslot_connection late;
    auto outer = sig.connect([&](int v) {
        calls.push_back("outer" + std::to_string(v));
        if (!late.connected()) late = sig.connect([&](int w) { calls.push_back("late" + std::to_string(w)); });
    });

    sig.emit(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer1"}));
    EXPECT_TRUE(late.pending());
    sig.emit(2);
    EXPECT_FALSE(late.pending());
    EXPECT_EQ(calls, (std::vector<std::string>{"outer1", "outer2", "late2"}));
}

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
    auto c = sig.connect_extended([&](sigslot_connection& self, int) {
        ++calls;
        self.disconnect();
    });
    for (int i = 0; i < 3; ++i) sig.emit(i);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(sig.slot_count(), 0u);
}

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
    sig.connect([&](int) { ++calls; });
    sig.emit(1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sig.slot_count(), 0u);
}

TEST(SigslotTest, OperationsOnADeadSignalReturnFalse) {
    sigslot_connection c;
    {
        unordered_signal sig;
        c = sig.connect([](int) {});
        EXPECT_TRUE(c.connected());
    }
    using Op = sigslot_connection::Operation;
    for (int op = 0; op <= 6; ++op) EXPECT_FALSE(c.perform(static_cast<Op>(op))) << op;
    EXPECT_TRUE(c.disconnect());  // the handle held a function; it is empty now
    EXPECT_FALSE(c.disconnect());
}

TEST(SigslotTest, InvalidOperationThrowsOnLiveConnection) {
    unordered_signal sig;
    auto c = sig.connect([](int) {});
    try {
        c.perform(static_cast<sigslot_connection::Operation>(6));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid connection operation");
    }
}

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
    sig.emit(0);
    blocked.block();
    leaving.disconnect();
    EXPECT_EQ(sig.slot_count(), 3u);
    EXPECT_EQ(sig.connected_slot_count(), 2u);
    sig.disconnect_all();
    EXPECT_EQ(sig.connected_slot_count(), 0u);

    ordered_signal ordered;
    auto kept = ordered.connect([](int) {});
    auto gone = ordered.connect([](int) {});
    gone.disconnect();
    EXPECT_EQ(ordered.connected_slot_count(), 1u);
}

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
    auto thrower = sig.connect([](int v) {
        if (v == 1) throw std::runtime_error("slot failed");
    });
    auto next = sig.connect([&](int) { ++after; });
    EXPECT_THROW(sig.emit(1), std::runtime_error);
    EXPECT_EQ(after, 0);

    std::thread other([&] { sig.emit(2); });
    other.join();
    EXPECT_EQ(after, 1);
}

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
    sigslot_connection self;
    self = sig.connect([&](int) {
        ++calls;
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
        if (disconnected.load()) ran_after = true;
        std::this_thread::yield();
        running.fetch_sub(1);
    });
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop.load()) sig.emit(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.disconnect();
    disconnected = true;
    EXPECT_EQ(running.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    emitter.join();
    EXPECT_FALSE(ran_after.load());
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
        held.add(sig.connect([&](int) { ++calls; }));
    }
    sig.emit(0);
    EXPECT_EQ(calls, 2);
}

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

struct ordered_case {
    const char* name;
    std::vector<std::pair<std::int64_t, bool>> connects;  // key, place-after flag
    std::vector<int> expected_order;                      // connection indices in call order
};

void PrintTo(const ordered_case& c, std::ostream* os) { *os << c.name; }

class OrderedSignalTest : public ::testing::TestWithParam<ordered_case> {};

TEST_P(OrderedSignalTest, InsertsByKeyAndFlag) {
    const auto& param = GetParam();
    ordered_signal sig;
    std::vector<int> order;
    std::vector<sigslot_connection> held;
    for (std::size_t i = 0; i < param.connects.size(); ++i) {
        const int index = static_cast<int>(i);
        held.push_back(sig.connect([&order, index](int) { order.push_back(index); }, param.connects[i].first,
                                   param.connects[i].second));
    }
    sig.emit(0);
    EXPECT_EQ(order, param.expected_order);
}

constexpr std::int64_t max_key = std::numeric_limits<std::int64_t>::max();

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
