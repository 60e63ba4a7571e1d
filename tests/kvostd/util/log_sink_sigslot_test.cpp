/*
 * Checks how log records reach connected slots and what is kept while no slot is connected.
 * Records enter either through log(), which hands them to a background thread and so needs
 * init_logging() before and drain_logging() after, or straight through emit_log_record(), which
 * needs neither. The signal and its backlog belong to the whole process, so the fixture resets
 * them around each test. Draining shuts logging down, but connections outlive it, which lets a
 * test initialise again and keep its collectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"

namespace {

using namespace kelvora::kvostd::util;
using ozu_test::drain_logging;
using ozu_test::log_record_collector;

class LogSinkSigslotTest : public ::testing::Test {
protected:
    void SetUp() override { ozu_test::reset_logging(); }
    void TearDown() override { ozu_test::reset_logging(); }

    static void init_with(std::vector<log_configuration_v3::sink_entry> sinks) {
        log_configuration_v3 config;
        config.default_log_level = "trace";
        config.sinks = std::move(sinks);
        init_logging(config);
    }
};

TEST_F(LogSinkSigslotTest, FirstSlotReceivesTheBacklogBeforeConnectReturnsAndOnlyIt) {
    init_with({log_configuration_v1::sigslot_sink{}});
    log(log_level::info, "early", "first");
    // 9 lies outside the enumeration; such a level must arrive as critical, not be lost.
    log(static_cast<log_level>(9), "early", "odd level");
    log(log_level::trace, "other", "line one\nline two");
    drain_logging();
    EXPECT_EQ(log_record_backlog_size(), 3u);

    log_record_collector first;
    log_record_collector second;
    auto first_connection = connect_log_records(first.slot());
    const auto records = first.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(log_record_backlog_size(), 0u);
    EXPECT_EQ(records[0].logger_name, "early");
    EXPECT_EQ(records[0].message, "first");
    EXPECT_EQ(records[0].level, log_level::info);
    EXPECT_EQ(records[1].level, log_level::critical);
    EXPECT_EQ(records[2].logger_name, "other");
    EXPECT_EQ(records[2].level, log_level::trace);
    EXPECT_EQ(records[2].message, "line one\nline two");
    for (const auto& r : records) {
        // The time has the form of "2024-01-01 00:00:00.000": 10 characters of date, a blank at
        // index 10, 8 of time, a point at index 19 and 3 digits, 23 in all.
        EXPECT_EQ(r.time_text.size(), 23u) << r.time_text;
        EXPECT_EQ(r.time_text[10], ' ');
        EXPECT_EQ(r.time_text[19], '.');
    }

    auto second_connection = connect_log_records(second.slot());
    EXPECT_TRUE(second.records().empty());

    // From now on records go straight to every slot.
    init_with({log_configuration_v1::sigslot_sink{}});
    log(log_level::warning, "live", "now");
    drain_logging();
    // The first collector still holds the three backlog records, so its last one is compared; the
    // second holds nothing but the live one.
    EXPECT_EQ(first.messages().back(), "now");
    EXPECT_EQ(second.messages(), (std::vector<std::string>{"now"}));
}

TEST_F(LogSinkSigslotTest, EverySignalSinkDeliversTheRecord) {
    init_with({log_configuration_v1::sigslot_sink{}, log_configuration_v3::ui_sink{}});
    log(log_level::info, "twice", "a");
    drain_logging();
    // One message through two signal sinks makes two records, in the backlog as well as live.
    EXPECT_EQ(log_record_backlog_size(), 2u);

    log_record_collector collector;
    auto connection = connect_log_records(collector.slot());
    init_with({log_configuration_v1::sigslot_sink{}, log_configuration_v3::ui_sink{}});
    log(log_level::info, "twice", "b");
    drain_logging();
    EXPECT_EQ(collector.messages(), (std::vector<std::string>{"a", "a", "b", "b"}));
}

TEST_F(LogSinkSigslotTest, BacklogKeepsTheNewestHundredThousand) {
    // The bound is inclusive, so one record more than fits is emitted: "0" is pushed out, "1"
    // becomes the oldest and the capacity itself the newest.
    for (std::size_t i = 0; i <= log_record_backlog_capacity; ++i)
        emit_log_record("2024-01-01 00:00:00.000", log_level::info, "n", std::to_string(i));
    EXPECT_EQ(log_record_backlog_size(), log_record_backlog_capacity);

    log_record_collector collector;
    auto connection = connect_log_records(collector.slot());
    const auto messages = collector.messages();
    ASSERT_EQ(messages.size(), log_record_backlog_capacity);
    EXPECT_EQ(messages.front(), "1");
    EXPECT_EQ(messages.back(), std::to_string(log_record_backlog_capacity));
}

TEST_F(LogSinkSigslotTest, BacklogCollectsAgainOnceDisconnectedSlotsAreDropped) {
    log_record_collector first;
    auto connection = connect_log_records(first.slot());
    emit_log_record("t", log_level::info, "n", "live");
    connection.disconnect();

    // The removed slot still counts: this record is emitted, dropping it.
    emit_log_record("t", log_level::info, "n", "lost");
    EXPECT_EQ(log_record_backlog_size(), 0u);
    // Emitting the lost record also removed the slot, so this one finds none connected and is
    // stored.
    emit_log_record("t", log_level::info, "n", "kept");
    EXPECT_EQ(log_record_backlog_size(), 1u);

    log_record_collector second;
    auto again = connect_log_records(second.slot());
    EXPECT_EQ(first.messages(), (std::vector<std::string>{"live"}));
    EXPECT_EQ(second.messages(), (std::vector<std::string>{"kept"}));
}

}  // namespace
