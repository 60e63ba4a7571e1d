/*
 * Checks the case-insensitive, ordered key list: how setting, replacing and removing keys changes
 * the order, and how the typed getters turn stored text into numbers or fall back to the default.
 * KeysInOrder flattens a list to "key=value" strings, so one comparison covers spelling, value and
 * order. RecordCapture hooks a sink into the logging core for its lifetime, which lets a test
 * count the records a failed conversion writes. CheckTypedGetters holds the number checks in one
 * place because they run twice, under the normal locale and under one with a decimal comma.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "kvostdlib/util/KVOKeyToValueList.h"
#include "kvostdlib/util/Log.h"
#include "support/decimal_comma_locale.h"
#include "support/thrown_text.h"

namespace kelvora::kvostdlib::util {

// Reaches the order counter, so that running out of order numbers can be
// tested without 2^64 calls.
struct CKVOKeyToValueListTestAccess {
    static void SetNextOrder(CKVOKeyToValueList& list, std::uint64_t next) { list.next_order_ = next; }
};

namespace {

std::vector<std::string> KeysInOrder(const CKVOKeyToValueList& list) {
    std::vector<std::string> keys;
    for (const auto& entry : list.GetEntriesInOrder()) keys.push_back(entry.key + "=" + entry.value);
    return keys;
}

// Collects every record pushed to the logging core while it exists.
struct LoggedRecord {
    std::string channel;
    // Stays -1 when a record carries no severity, so a missing attribute is not mistaken for a
    // level.
    int severity = -1;
    std::string function;
    std::string message;
};

// The constructor registers the sink and the destructor removes it again; without the removal,
// records of later tests would go on reaching this backend through the process-wide core.
class RecordCapture {
public:
    RecordCapture() : backend_(boost::make_shared<Backend>()) {
        sink_ = boost::make_shared<Sink>(backend_);
        boost::log::core::get()->add_sink(sink_);
    }
    ~RecordCapture() { boost::log::core::get()->remove_sink(sink_); }
    // Returns a copy taken under the lock, so the result does not change when more records arrive.
    std::vector<LoggedRecord> Records() const {
        std::lock_guard<std::mutex> lock(backend_->mutex);
        return backend_->records;
    }

private:
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& record) {
            LoggedRecord r;
            // extract gives an empty result when the attribute is missing or has another type; the
            // field then keeps its default.
            if (auto v = boost::log::extract<std::string>("Channel", record)) r.channel = *v;
            if (auto v = boost::log::extract<log::SeverityLevel>("Severity", record)) r.severity = static_cast<int>(*v);
            if (auto v = boost::log::extract<std::string>("Function", record)) r.function = *v;
            if (auto v = boost::log::extract<std::string>("Message", record)) r.message = *v;
            // The frontend already feeds records one at a time; this lock keeps Records, called
            // from the test, from reading the vector during a push.
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(r);
        }
        mutable std::mutex mutex;
        std::vector<LoggedRecord> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;
    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<Sink> sink_;
};

TEST(KVOKeyToValueListTest, KeysFoldCaseAndKeepTheirLastSpellingAndOrder) {
    CKVOKeyToValueList list;
    list.SetValue("Points", "10");
    list.SetValue("Lines", "20");
    list.SetValue("Unit", "m");
    // Replacing a key gives it a new order number and the new spelling, so "Points" moves from
    // first place to last as "POINTS".
    list.SetValue("POINTS", "11");
    EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"Lines=20", "Unit=m", "POINTS=11"}));
    EXPECT_EQ(list.GetValue("points", "x"), "11");
    EXPECT_EQ(list.GetValue("Missing", "x"), "x");

    list.SetValue("unit", "");  // removes
    list.RemoveValue("LINES");
    // Removing a key that was never set is allowed and changes nothing.
    list.RemoveValue("never-set");
    EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"POINTS=11"}));
}

TEST(KVOKeyToValueListTest, NonAsciiLettersDoNotFold) {
    CKVOKeyToValueList list;
    // The two keys start with a capital and a small A umlaut in UTF-8. Folding covers ASCII
    // letters, so 'x' matches 'X' but the umlauts stay two different keys.
    list.SetValue("\xC3\x84x", "1");
    list.SetValue("\xC3\xA4x", "2");
    EXPECT_EQ(list.GetValue("\xC3\x84X", ""), "1");
    EXPECT_EQ(list.GetEntriesInOrder().size(), 2u);
}

TEST(KVOKeyToValueListTest, NumbersAreWrittenInUnsignedDecimal) {
    CKVOKeyToValueList list;
    list.SetValue("zero", std::uint64_t{0});
    list.SetValue("big", std::numeric_limits<std::uint64_t>::max());
    // Seven digits would reveal a thousands separator if a locale put one in.
    list.SetValue("mid", std::uint64_t{1234567});
    EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"zero=0", "big=18446744073709551615", "mid=1234567"}));
}

TEST(KVOKeyToValueListTest, OrderOverflowFailsAndChangesNothing) {
    CKVOKeyToValueList list;
    list.SetValue("a", "1");
    list.SetValue("b", "2");
    // From 2^64 - 2 exactly one more set succeeds, the one for "c"; after that, setting any
    // non-empty value throws.
    CKVOKeyToValueListTestAccess::SetNextOrder(list, std::numeric_limits<std::uint64_t>::max() - 1);
    list.SetValue("c", "3");  // takes the last usable order number

    // "A" folds onto "a", and a replacement needs a new order number too. The failure must come
    // before the old entry is taken out, so "a=1" survives with its spelling.
    EXPECT_EQ(ozu_test::thrown_text([&] { list.SetValue("A", "9"); }), "Internal order value overflow");
    EXPECT_EQ(ozu_test::thrown_text([&] { list.SetValue("new", std::uint64_t{5}); }), "Internal order value overflow");
    EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
    // Removing still works: it hands out no order number.
    list.SetValue("a", "");
    EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"b=2", "c=3"}));
}

struct IntCase {
    const char* text;  // nullptr: key absent
    std::int32_t expected;
    bool logged;
};

void CheckTypedGetters() {
    const std::int32_t int_default = 77;
    // A sign is accepted, but the whole text must be a number in range: "12ab", " 5", "1.5" and
    // 2147483648, one above the maximum, give the default.
    const std::vector<IntCase> int_cases = {
        {nullptr, 77, false},      {"12", 12, false},           {"-2147483648", -2147483648, false},
        {"+5", 5, false},          {"12ab", 77, true},          {"2147483648", 77, true},
        {" 5", 77, true},          {"1.5", 77, true},
    };
    for (const auto& c : int_cases) {
        CKVOKeyToValueList list;
        if (c.text) list.SetValue("k", c.text);
        // Set as "k" and asked for as "K": typed getters fold case as well.
        EXPECT_EQ(list.GetValueT<std::int32_t>("K", int_default), c.expected) << (c.text ? c.text : "<absent>");
    }

    CKVOKeyToValueList list;
    list.SetValue("minus", "-1");
    list.SetValue("max", "18446744073709551615");
    list.SetValue("over", "18446744073709551616");
    // A minus sign on an unsigned type wraps round instead of failing, so "-1" reads as 2^64 - 1.
    // One above the maximum does fail and gives the default.
    EXPECT_EQ(list.GetValueT<std::uint64_t>("minus", 3), 18446744073709551615u);
    EXPECT_EQ(list.GetValueT<std::uint64_t>("max", 3), 18446744073709551615u);
    EXPECT_EQ(list.GetValueT<std::uint64_t>("over", 3), 3u);
    EXPECT_EQ(list.GetValueT<std::uint64_t>("absent", 3), 3u);

    list.SetValue("inf", "1.#INF");
    list.SetValue("real", "-2.5e-3");
    list.SetValue("bad", "2.5x");
    // "1.#INF" is how older Microsoft runtimes print infinity, and it must read back as such.
    EXPECT_EQ(list.GetValueT<double>("inf", 1.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(list.GetValueT<double>("real", 1.0), -2.5e-3);
    EXPECT_EQ(list.GetValueT<double>("bad", 1.0), 1.0);
    EXPECT_EQ(list.GetValueT<double>("absent", 1.0), 1.0);
}

TEST(KVOKeyToValueListTest, TypedGetters) { CheckTypedGetters(); }

TEST(KVOKeyToValueListTest, TypedGettersIgnoreADecimalCommaLocale) {
    // A conversion that followed this locale would not take the point in "-2.5e-3" as the decimal
    // sign.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    CheckTypedGetters();
}

TEST(KVOKeyToValueListTest, AFailedConversionWritesOneRecord) {
    CKVOKeyToValueList list;
    list.SetValue("k", "12ab");
    list.SetValue("good", "12");
    // A good value and an absent key must stay silent; a record is written when a value is there
    // but cannot be converted.
    RecordCapture capture;
    EXPECT_EQ(list.GetValueT<std::int32_t>("good", 5), 12);
    EXPECT_EQ(list.GetValueT<std::int32_t>("absent", 5), 5);
    EXPECT_TRUE(capture.Records().empty());

    EXPECT_EQ(list.GetValueT<std::int32_t>("k", 5), 5);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, "KVOKeyToValueList");
    EXPECT_EQ(records[0].severity, 3);
    // Searched as parts of the text, so that what surrounds the names may differ between
    // compilers.
    EXPECT_NE(records[0].function.find("GetValueT"), std::string::npos) << records[0].function;
    EXPECT_NE(records[0].message.find("bad_lexical_cast"), std::string::npos) << records[0].message;
}

}  // namespace
}  // namespace kelvora::kvostdlib::util
