/*
 * Drives a camera driver property against a scripted set of gain elements and checks both the
 * answers it gives and the calls that reach the device. A test binds a fresh property to a fresh
 * set, acts on it, then reads the set's call log. Ramps run on a thread that sleeps on a time
 * source the test moves by hand, so a test waits for that thread to sleep or to write before it
 * goes on. Failures come back as thrown 32-bit codes, from a direct call at once and from a ramp
 * at the next move.
 */
#include "kvowin32/camera/vizo_camera_driver_property.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/identifiers.h"
#include "platform/camera_grabber/vcd_properties.h"
#include "support/case_name.h"
#include "support/ticked_loop.h"

namespace {

namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
using kelvora::kvostd::camera::property::motion;
using kelvora::kvowin32::camera::vizo_camera_driver_property;
using namespace std::chrono_literals;

// Two ids joined by a colon, the exact text the find_element record must carry; in a
// find_interface record the interface text follows after a comma.
const std::string gain_value_path = "{284C0E0F-010B-45BF-8291-09D90A459B28}:{B57D3000-0AC6-4819-A609-272A33140ACA}";
const std::string range_interface_text = "{99B44940-BFE1-4083-ADA1-BE703F4B8E03}";
// Must differ from the codes the tests expect to be thrown, such as -3, or a throw could pass for
// a quiet return.
constexpr std::int32_t no_code = 1;  // what a call that threw nothing gives below

// The default value lies midway in the range, so a ramp has room in both directions.
struct gain_device {
    std::int32_t minimum = 0;
    std::int32_t maximum = 100;
    std::int32_t value = 50;
    bool with_auto = true;
    // Only -1 reads as on; 0 and 1 both read as off.
    std::int32_t switch_value = 0;
};

// The 30 in the range element is the default that default_value() is expected to report.
cg::vcd_property_set gain_elements(const gain_device& d) {
    std::vector<cg::vcd_element_definition> elements{
        {cg::vcd_property_gain(), cg::vcd_element_value(), cg::vcd_interface_kind::range, d.minimum, d.maximum, 30,
         d.value},
    };
    // The switch and the one-push button come and go together, so without them neither auto nor
    // one-push is available.
    if (d.with_auto) {
        elements.push_back({cg::vcd_property_gain(), cg::vcd_element_auto(), cg::vcd_interface_kind::switch_, 0, 0, 0,
                            d.switch_value});
        elements.push_back({cg::vcd_property_gain(), cg::vcd_element_one_push(), cg::vcd_interface_kind::button});
    }
    return cg::vcd_property_set(std::move(elements));
}

// Catches only a std::int32_t; an exception of another type passes through and fails the test.
template <class Call>
std::int32_t thrown_code(Call&& call) {
    try {
        call();
    } catch (std::int32_t code) {
        return code;
    }
    return no_code;
}

class DriverPropertyTest : public ::testing::Test {
protected:
    // Destroys the property, and with it a ramp that may still be running, while the set and the
    // time source still exist.
    void TearDown() override { property_.reset(); }

    // A gain property over the device's items, bound as while streaming.
    vizo_camera_driver_property& bound_gain(const gain_device& d = {}) {
        // A second call within a test starts over with an empty log and a new property, so counts
        // begin at zero and a reference from the earlier call is no longer valid.
        set_ = std::make_unique<cg::vcd_property_set>(gain_elements(d));
        property_ = std::make_unique<vizo_camera_driver_property>("gain", cg::vcd_property_gain());
        // Items and the bound flag are both needed: with either one missing, nothing reaches the
        // device.
        property_->rebind(set_->items());
        property_->set_bound(true);
        return *property_;
    }

    cg::call_log& calls() const { return set_->calls(); }

    // Takes the text after the last space of each put_value record. Writes the device refused are
    // recorded too, so they appear here.
    std::vector<std::string> writes() const {
        std::vector<std::string> values;
        for (const auto& r : calls().records_of("put_value"))
            values.push_back(r.arguments.substr(r.arguments.rfind(' ') + 1));
        return values;
    }

    // Counts from the creation of the set, not from this call: asking for 6 after an earlier 3
    // waits for three more writes.
    bool ramp_writes(std::size_t n) {
        return ozu_test::tick_until(
            *time_, 200ms, [this] { return calls().records_of("put_value").size(); }, n);
    }

    std::shared_ptr<mt::instant_time_source> time_ = std::make_shared<mt::instant_time_source>();
    // Declared before the property, so the installed time source outlives a thread sleeping on it.
    mt::scoped_time_source scoped_time_{time_};
    std::unique_ptr<cg::vcd_property_set> set_;
    std::unique_ptr<vizo_camera_driver_property> property_;
};

TEST_F(DriverPropertyTest, UnboundAnswersFalseOrZeroAndNothingReachesTheItemsEvenDuringARamp) {
    auto& gain = bound_gain();
    // One round has items but is not bound, the other is bound but has no items.
    for (const bool with_items : {true, false}) {
        SCOPED_TRACE(with_items ? "unbound with items" : "bound without items");
        gain.set_bound(!with_items);
        gain.rebind(with_items ? set_->items() : nullptr);
        EXPECT_FALSE(gain.available());
        EXPECT_FALSE(gain.auto_available());
        EXPECT_FALSE(gain.auto_enabled());
        EXPECT_FALSE(gain.auto_mode_available());
        EXPECT_FALSE(gain.auto_mode());
        EXPECT_FALSE(gain.one_push_available());
        EXPECT_EQ(gain.device_value(), 0.0);
        EXPECT_EQ(gain.default_value(), 0.0);
        EXPECT_EQ(gain.min_value(), 0.0);
        EXPECT_EQ(gain.max_value(), 0.0);
        EXPECT_EQ(gain.step(), 0.0);
        // Unlike the other answers, these two are true even with nothing behind the property.
        EXPECT_TRUE(gain.has_value());
        EXPECT_TRUE(gain.idle());
        gain.set_auto(true);
        gain.auto_mode(true);
        gain.one_push();
        gain.value(20);
        // The value is remembered by the property itself although no device received it.
        EXPECT_EQ(gain.value(), 20.0);

        // The ramp still runs tick after tick, writing nothing.
        gain.move(motion::in);
        for (int tick = 0; tick < 3; ++tick) {
            // Advancing before the thread sleeps could pass unnoticed, so each tick waits until it
            // is there.
            ASSERT_TRUE(ozu_test::eventually([&] { return time_->waiting_threads() == 1; }));
            time_->advance(200ms);
        }
        gain.move(motion::stop);
        // The whole log is empty, so neither lookups nor reads took place, let alone writes.
        EXPECT_TRUE(calls().records().empty());
        // Asks the set directly and leaves no record, so the second round can expect an empty log
        // again.
        const auto device_value = set_->current_value(cg::vcd_property_gain(), cg::vcd_element_value());
        EXPECT_EQ(device_value, 50);
    }
}

TEST_F(DriverPropertyTest, BoundReadsAndWritesTheGainElementsByTheirPathAndInterfaceTexts) {
    auto& gain = bound_gain();
    EXPECT_TRUE(gain.available());
    // Checked right after available(), before other calls add lookups: one question costs one
    // element lookup and one interface lookup.
    const auto finds = calls().records_of("find_element");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].arguments, gain_value_path);
    ASSERT_EQ(calls().records_of("find_interface").size(), 1u);
    EXPECT_EQ(calls().records_of("find_interface")[0].arguments, gain_value_path + ", " + range_interface_text);

    EXPECT_TRUE(gain.auto_available());
    EXPECT_TRUE(gain.auto_mode_available());
    EXPECT_TRUE(gain.one_push_available());
    EXPECT_EQ(gain.device_value(), 50.0);
    EXPECT_EQ(gain.default_value(), 30.0);
    EXPECT_EQ(gain.min_value(), 0.0);
    EXPECT_EQ(gain.max_value(), 100.0);
    EXPECT_EQ(gain.step(), 1.0);
    EXPECT_TRUE(gain.has_value());
    EXPECT_TRUE(gain.idle());

    std::vector<double> heard;
    auto connection = gain.connect_value_changed([&](const double& v) { heard.push_back(v); });
    gain.value(20);
    EXPECT_EQ(gain.value(), 20.0);
    EXPECT_EQ(heard, std::vector<double>{20.0});
    EXPECT_EQ(set_->current_value(cg::vcd_property_gain(), cg::vcd_element_value()), 20);

    gain.set_auto(true);
    EXPECT_TRUE(gain.auto_enabled());
    EXPECT_TRUE(gain.auto_mode());
    gain.auto_mode(false);
    EXPECT_FALSE(gain.auto_enabled());
    gain.one_push();
    // On is written as -1 and off as 0. One-push adds no switch write; it shows up as a push
    // instead.
    std::vector<std::string> switched;
    for (const auto& r : calls().records_of("put_switch"))
        switched.push_back(r.arguments.substr(r.arguments.rfind(' ') + 1));
    EXPECT_EQ(switched, (std::vector<std::string>{"-1", "0"}));
    EXPECT_EQ(calls().records_of("push").size(), 1u);
}

TEST_F(DriverPropertyTest, AutoIsOnOnlyWhenTheSwitchReadsMinusOne) {
    for (const std::int32_t reading : {-1, 0, 1}) {
        SCOPED_TRACE(reading);
        gain_device d;
        d.switch_value = reading;
        EXPECT_EQ(bound_gain(d).auto_enabled(), reading == -1);
    }
}

TEST_F(DriverPropertyTest, WithoutAnAutoElementAutoIsUnavailableOffAndNeverWritten) {
    gain_device d;
    d.with_auto = false;
    auto& gain = bound_gain(d);
    EXPECT_FALSE(gain.auto_available());
    EXPECT_FALSE(gain.auto_mode_available());
    EXPECT_FALSE(gain.auto_enabled());
    EXPECT_FALSE(gain.one_push_available());
    gain.set_auto(true);
    gain.auto_mode(true);
    gain.one_push();
    EXPECT_TRUE(calls().records_of("put_switch").empty());
    EXPECT_TRUE(calls().records_of("push").empty());
    EXPECT_TRUE(gain.available());
}

TEST_F(DriverPropertyTest, ValuesAreWrittenTruncatedTowardZeroAndNaNIsRefused) {
    gain_device d;
    // Makes room for negative values, which the default range would refuse.
    d.minimum = -100;
    struct written {
        double value;
        std::string device;
    };
    // Rounding to nearest would turn 99.99 into 100, and rounding down would turn -5.7 into -6;
    // truncation gives 99 and -5.
    for (const auto& c : {written{-5.7, "-5"}, written{5.7, "5"}, written{-0.5, "0"}, written{99.99, "99"}}) {
        auto& gain = bound_gain(d);
        gain.value(c.value);
        EXPECT_EQ(writes(), std::vector<std::string>{c.device}) << c.value;
    }
    // Beyond the 32-bit range the value is clamped to it (and refused by this range).
    auto& gain = bound_gain(d);
    // 1e12 is clamped to 2147483647 and still sent; the device refuses it because its maximum is
    // 100, yet the write is in the log.
    EXPECT_EQ(thrown_code([&] { gain.value(1e12); }), cg::result_invalid_argument);
    EXPECT_EQ(writes(), std::vector<std::string>{"2147483647"});
    // NaN has no integer to be truncated to, so it is refused before the device is called and the
    // log stays at one write.
    EXPECT_EQ(thrown_code([&] { gain.value(std::nan("")); }), cg::result_invalid_argument);
    EXPECT_EQ(writes().size(), 1u);
    // Neither refused value was kept.
    EXPECT_EQ(gain.value(), 0.0);
}

// A lookup that finds nothing means absent; a device call that fails throws
// its code.
TEST_F(DriverPropertyTest, FailedLookupsMeanAbsentAndFailedCallsThrowTheirCode) {
    struct failure {
        std::string what;
        std::string call;
        std::int32_t code;
        std::int32_t thrown_by_read;  // device_value()
        bool available;
    };
    // A lookup answering 1 counts as not found although 1 is no error, whereas a query answering 1
    // is accepted. A failed lookup makes the read return quietly; only the failed read itself
    // throws its -3.
    const std::vector<failure> cases{
        {"element not found", "find_element", 1, no_code, false},
        {"element lookup fails", "find_element", cg::result_fail, no_code, false},
        {"interface not found", "find_interface", 1, no_code, false},
        {"query refused", "query_interface", cg::result_no_interface, no_code, false},
        {"query answers a positive code", "query_interface", 1, no_code, true},
        {"read fails", "get_value", -3, -3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& gain = bound_gain();
        // Scripted twice because available() and device_value() below each go through the lookup.
        set_->script_result(cg::vcd_property_gain(), cg::vcd_element_value(), c.call, c.code);
        set_->script_result(cg::vcd_property_gain(), cg::vcd_element_value(), c.call, c.code);
        EXPECT_EQ(gain.available(), c.available);
        EXPECT_EQ(thrown_code([&] { gain.device_value(); }), c.thrown_by_read);
    }

    auto& gain = bound_gain();
    gain.value(10);
    set_->script_result(cg::vcd_property_gain(), cg::vcd_element_value(), "put_value", -3);
    EXPECT_EQ(thrown_code([&] { gain.value(20); }), -3);
    // The property takes over a value only once the device has accepted it, so the 10 survives the
    // failed 20.
    EXPECT_EQ(gain.value(), 10.0);
    set_->script_result(cg::vcd_property_gain(), cg::vcd_element_auto(), "put_switch", -4);
    EXPECT_EQ(thrown_code([&] { gain.set_auto(true); }), -4);
    set_->script_result(cg::vcd_property_gain(), cg::vcd_element_one_push(), "push", -5);
    EXPECT_EQ(thrown_code([&] { gain.one_push(); }), -5);
}

struct ramp_case {
    std::string what;
    std::int32_t start;
    motion direction;
    // The expected writes in order, as the texts in the call log.
    std::vector<std::string> written;
};

class DriverRampTest : public DriverPropertyTest, public ::testing::WithParamInterface<ramp_case> {};

TEST_P(DriverRampTest, WritesGrowingStepsUntilStoppedAndKeepsWritingTheLimit) {
    const auto& c = GetParam();
    gain_device d;
    d.value = c.start;
    auto& gain = bound_gain(d);
    gain.move(c.direction);
    ASSERT_TRUE(ramp_writes(c.written.size())) << calls().records_of("put_value").size();
    EXPECT_EQ(writes(), c.written);

    // Stopping waits for the ramp thread to end, so no sleeper is left as soon as move() returns.
    gain.move(motion::stop);
    EXPECT_EQ(time_->waiting_threads(), 0u);
    // Five ticks' worth of time, in which a ramp still running would have written again.
    time_->advance(1s);
    EXPECT_EQ(writes(), c.written);
}

// The step starts at 1 and grows by a quarter each tick, and the fraction is carried along while
// the device gets the truncated value: 51, 52.25, 53.81, 55.77 and so on to 92.57. The next sum,
// about 104.2, is cut to the maximum 100, which is then written again at every tick.
const std::vector<std::string> up_from_50{"51", "52", "53", "55", "58",  "61",  "65",
                                          "69", "75", "83", "92", "100", "100", "100"};

// A ramp that starts exactly on its limit still writes that limit at each tick; one that starts
// beyond it writes nothing, as the next test shows.
INSTANTIATE_TEST_SUITE_P(Ramps, DriverRampTest,
                         ::testing::Values(ramp_case{"up_from_50", 50, motion::in, up_from_50},
                                           ramp_case{"down_from_50", 50, motion::out, {"49", "47", "46", "44"}},
                                           ramp_case{"up_from_the_maximum", 100, motion::in, {"100", "100", "100"}},
                                           ramp_case{"down_from_the_minimum", 0, motion::out, {"0", "0"}}),
                         ozu_test::case_name_from_what);

TEST_F(DriverPropertyTest, ARampStartedBeyondTheLimitEndsWithoutWriting) {
    gain_device d;
    d.value = 150;
    auto& gain = bound_gain(d);
    gain.move(motion::in);
    // It has read the range and left without a tick.
    ASSERT_TRUE(ozu_test::eventually([&] { return calls().records_of("get_range_max").size() == 1; }));
    // Real time, so that a ramp that had wrongly gone on would be asleep by now and show up in the
    // count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(time_->waiting_threads(), 0u);
    gain.move(motion::stop);
    EXPECT_TRUE(writes().empty());
}

TEST_F(DriverPropertyTest, ATickLasts200Milliseconds) {
    auto& gain = bound_gain();
    gain.move(motion::in);
    ASSERT_TRUE(ramp_writes(1));
    // One millisecond short of a tick; the real pause after it gives an early write the chance to
    // appear.
    time_->advance(199ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(writes().size(), 1u);
    time_->advance(1ms);
    EXPECT_TRUE(ozu_test::eventually([&] { return writes().size() == 2; }));
    gain.move(motion::stop);
}

TEST_F(DriverPropertyTest, MovingInDuringARampDownStartsAfreshFromTheDevice) {
    auto& gain = bound_gain();
    gain.move(motion::out);
    ASSERT_TRUE(ramp_writes(3));  // 49, 47.75, 46.19: the device holds 46
    gain.move(motion::in);
    ASSERT_TRUE(ramp_writes(6));
    // The new ramp starts from the 46 the device holds: 47, 48.25, 49.81. Carrying on from 46.19
    // would have reached 50 at the third step.
    EXPECT_EQ(writes(), (std::vector<std::string>{"49", "47", "46", "47", "48", "49"}));
    // One read per ramp: the ticks work from the ramp's own running value, not from the device.
    EXPECT_EQ(calls().records_of("get_value").size(), 2u);
    gain.move(motion::stop);
}

TEST_F(DriverPropertyTest, StopWithoutARampReturnsAtOnceAndOtherDirectionsDoNothing) {
    auto& gain = bound_gain();
    gain.move(motion::stop);
    gain.move(static_cast<motion>(3));
    // Neither call started a ramp or even read the device.
    EXPECT_TRUE(calls().records().empty());

    // Nor does another direction touch a running ramp.
    gain.move(motion::in);
    ASSERT_TRUE(ramp_writes(2));
    gain.move(static_cast<motion>(3));
    ASSERT_TRUE(ramp_writes(3));
    EXPECT_EQ(writes(), (std::vector<std::string>{"51", "52", "53"}));
    gain.move(motion::stop);
}

TEST_F(DriverPropertyTest, AWriteFailureEndsTheRampAndIsThrownByTheNextMove) {
    auto& gain = bound_gain();
    gain.move(motion::in);
    ASSERT_TRUE(ramp_writes(1));
    set_->script_result(cg::vcd_property_gain(), cg::vcd_element_value(), "put_value", -3);
    time_->advance(200ms);
    // The refused write is logged as the second one, and no sleeping thread means the ramp has
    // ended.
    ASSERT_TRUE(ozu_test::eventually([&] { return writes().size() == 2 && time_->waiting_threads() == 0; }));

    // The ramp thread has no caller to throw to, so its code is held until the next move, which
    // throws it instead of starting a ramp.
    EXPECT_EQ(thrown_code([&] { gain.move(motion::in); }), -3);
    // Reported once; the failed move started nothing.
    EXPECT_EQ(thrown_code([&] { gain.move(motion::stop); }), no_code);
    EXPECT_EQ(writes().size(), 2u);
}

// A stop that comes before the ramp has begun, and a property destroyed
// while its ramp runs, must not wait for ever: the time here moves only
// when the test says so.
TEST_F(DriverPropertyTest, StoppingOrDestroyingARampReturnsPromptly) {
    // Repeated because the stop may come before or after the new thread has begun, and both orders
    // must return.
    for (int round = 0; round < 50; ++round) {
        auto& gain = bound_gain();
        ozu_test::must_return("a stop right after the start, round " + std::to_string(round), [&] {
            gain.move(motion::in);
            gain.move(motion::stop);
        });
    }
    // With 0 the property may go before its ramp has written anything; with 2 it goes in the
    // middle of a ramp.
    for (const std::size_t ticks : {0u, 2u}) {
        bound_gain().move(motion::out);
        if (ticks > 0) {
            ASSERT_TRUE(ramp_writes(ticks));
        }
        ozu_test::must_return("destruction after " + std::to_string(ticks) + " ticks", [&] { property_.reset(); });
    }
}

}  // namespace
