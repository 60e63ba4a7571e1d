/*
 * Checks a camera property that reads and writes an OpenCV capture and can ramp its value up or
 * down on a worker thread. The fake capture records sets and counts gets, and can hold or fail a
 * get, so a test can stop the worker at a chosen point. Ramp steps are paced by an instant time
 * source that the test ticks by hand, which makes the recorded sequence exact. Tests build their
 * property through focus(), which first ends the old one and empties the capture.
 */
#include "kvostd/camera/property/opencv.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/time_source.h"
#include "support/case_name.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

using ozu_test::messages;

namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;
using kelvora::kvostd::camera::property::motion;
using kelvora::kvostd::camera::property::opencv;
using namespace std::chrono_literals;

constexpr int gain_id = 14;
constexpr int exposure_id = 15;
constexpr int focus_id = 28;
constexpr int autofocus_id = 39;

// The fields are the property's id, the id of its auto switch, minimum, maximum, default and step.
// Exposure uses one id for both the value and the switch, which matters when its auto mode is
// read.
const opencv::capture_record focus_record{focus_id, autofocus_id, 0, 1000, 5, 300};
const opencv::capture_record exposure_record{exposure_id, exposure_id, -13, -2, -5, 1};

// A capture that keeps what is set and records every set; a get can be made
// to throw once.
class fake_capture final : public cv::VideoCapture {
public:
    // Called from the ramp's worker as well as from the test's thread, so every access to the
    // recorded state takes the mutex.
    bool set(int id, double value) override {
        std::lock_guard lock(mutex_);
        values_[id] = value;
        sets_.emplace_back(id, value);
        return true;
    }
    double get(int id) const override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a test can see that a get has arrived while it is still
        // held. The wait gives up the mutex, which lets gets() and release_gets() in meanwhile.
        ++gets_;
        released_.wait(lock, [this] { return !gets_held_; });
        // The exchange clears the flag as it reads it, so just one get throws and the next one
        // reads normally.
        if (std::exchange(throw_at_next_get_, false)) throw std::runtime_error("capture lost");
        return values_.count(id) ? values_.at(id) : 0.0;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
        sets_.clear();
        gets_ = 0;
    }
    // Puts a value in place without recording a set, so that a test's own preparation does not
    // appear among the sets it checks.
    void hold(int id, double value) {
        std::lock_guard lock(mutex_);
        values_[id] = value;
    }
    // Gets wait until released: lets a test act while a ramp has begun but
    // not yet read its start value.
    void hold_gets() {
        std::lock_guard lock(mutex_);
        gets_held_ = true;
    }
    void release_gets() {
        {
            std::lock_guard lock(mutex_);
            gets_held_ = false;
        }
        released_.notify_all();
    }
    void throw_at_next_get() {
        std::lock_guard lock(mutex_);
        throw_at_next_get_ = true;
    }
    std::size_t gets() const {
        std::lock_guard lock(mutex_);
        return gets_;
    }
    std::vector<std::pair<int, double>> sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    std::vector<double> sets_of(int id) const {
        std::vector<double> values;
        for (const auto& [set_id, value] : sets())
            if (set_id == id) values.push_back(value);
        return values;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, double> values_;
    std::vector<std::pair<int, double>> sets_;
    mutable bool throw_at_next_get_ = false;
    mutable std::size_t gets_ = 0;
    bool gets_held_ = false;
    mutable std::condition_variable released_;
};

class OpencvPropertyTest : public ::testing::Test {
protected:
    // Ends the worker, and any ramp still running, while the capture and the time source it uses
    // exist.
    void TearDown() override { property_.reset(); }

    opencv& focus(double start = 0) {
        // The old property goes first: its worker could otherwise still set a value in the capture
        // after it has been cleared.
        property_.reset();
        capture_.clear();
        capture_.hold(focus_id, start);
        property_ = std::make_unique<opencv>(focus_record, held_capture_);
        return *property_;
    }

    // Moves the time on in ticks of 200 ms until the capture has recorded n sets of the focus
    // value. The count starts at the last focus() call, not at the last move.
    bool ramp_sets(std::size_t n) {
        return ozu_test::tick_until(
            *time_, 200ms, [this] { return capture_.sets_of(focus_id).size(); }, n);
    }

    std::shared_ptr<mt::instant_time_source> time_ = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source scoped_time_{time_};
    // A plain member, so held_capture_ below gets a deleter that does nothing. That pointer is
    // what keeps the property's weak handle valid during a test.
    fake_capture capture_;
    // The property's weak handle on the test's capture.
    std::shared_ptr<cv::VideoCapture> held_capture_{&capture_, [](cv::VideoCapture*) {}};
    std::unique_ptr<opencv> property_;
};

TEST_F(OpencvPropertyTest, ReadsTheCaptureAndAnswersTheRecordForTheRest) {
    auto& property = focus(420);
    EXPECT_EQ(property.name(), "opencv");
    EXPECT_TRUE(property.available());
    EXPECT_TRUE(property.has_value());
    EXPECT_TRUE(property.idle());
    EXPECT_FALSE(property.auto_available());
    EXPECT_FALSE(property.auto_enabled());
    EXPECT_FALSE(property.auto_mode_available());
    EXPECT_FALSE(property.one_push_available());
    EXPECT_EQ(property.device_value(), 420.0);
    EXPECT_EQ(property.default_value(), 5.0);
    EXPECT_EQ(property.min_value(), 0.0);
    EXPECT_EQ(property.max_value(), 1000.0);
    EXPECT_EQ(property.step(), 300.0);

    std::vector<double> heard;
    auto connection = property.connect_value_changed([&](const double& v) { heard.push_back(v); });
    property.value(640);
    EXPECT_EQ(property.value(), 640.0);
    EXPECT_EQ(heard, std::vector<double>{640.0});

    property.set_auto(true);
    property.auto_mode(true);
    property.auto_mode(false);
    property.one_push();
    // Five calls leave four sets. The 0.0 comes from auto_mode(false) and the last 1.0 from
    // one_push(), so set_auto(true) and auto_mode(true) write 1.0 just once between them.
    const std::vector<std::pair<int, double>> expected{
        {focus_id, 640.0}, {autofocus_id, 1.0}, {autofocus_id, 0.0}, {autofocus_id, 1.0}};
    EXPECT_EQ(capture_.sets(), expected);
}

// A property handle may outlive the device and its capture: it then reads
// the record's default, sets and ramps nothing, and says so once.
TEST_F(OpencvPropertyTest, APropertyWhoseCaptureIsGoneDoesNothingAndSaysSoOnce) {
    auto capture = std::make_shared<fake_capture>();
    capture->hold(focus_id, 420);
    opencv property(focus_record, capture);
    EXPECT_EQ(property.device_value(), 420.0);
    // The property does not own the capture, so this destroys it. From here the reading falls from
    // 420 to the record's default of 5.
    capture.reset();

    const auto warnings =
        messages(ozu_test::records_logged_while("camera::property::opencv", util::log_level::warning, [&] {
            EXPECT_EQ(property.device_value(), 5.0);
            EXPECT_FALSE(property.auto_mode());
            property.value(640);
            property.auto_mode(true);
            property.one_push();
            property.move(motion::in);
            property.move(motion::stop);
        }));
    EXPECT_EQ(warnings, std::vector<std::string>{"the camera's capture is gone: property 28 does nothing"});
}

TEST_F(OpencvPropertyTest, AutoModeIsOnForAnyNonZeroReadingOfTheAutoProperty) {
    struct reading {
        const char* what;
        opencv::capture_record record;
        int id;
        double value;
        bool on;
    };
    // Anything that does not compare equal to zero is on. That includes NaN, and it includes an
    // ordinary exposure value such as -5, because exposure reads its auto mode from the same id as
    // its value.
    const reading cases[] = {
        {"autofocus unsupported", focus_record, autofocus_id, std::nan(""), true},
        {"autofocus 2", focus_record, autofocus_id, 2, true},
        {"autofocus 0", focus_record, autofocus_id, 0, false},
        {"exposure -5", exposure_record, exposure_id, -5, true},
        {"exposure 0", exposure_record, exposure_id, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture_.hold(c.id, c.value);
        EXPECT_EQ(opencv(c.record, held_capture_).auto_mode(), c.on);
    }
}

struct ramp_case {
    std::string what;
    double start;
    motion direction;
    std::vector<double> sets;
};

class OpencvRampTest : public OpencvPropertyTest, public ::testing::WithParamInterface<ramp_case> {};

TEST_P(OpencvRampTest, SetsGrowingStepsWithinTheRangeUntilStopped) {
    const auto& c = GetParam();
    auto& property = focus(c.start);
    property.move(c.direction);
    ASSERT_TRUE(ramp_sets(c.sets.size())) << capture_.sets_of(focus_id).size();
    EXPECT_EQ(capture_.sets_of(focus_id), c.sets);

    // Returns once the worker is idle: the ramp is over.
    property.move(motion::stop);
    // No thread may be left sleeping on the time source. The second that then passes would be
    // enough for five more ticks, and the short real sleep gives a late worker the chance to show
    // a set that should not be there.
    EXPECT_EQ(time_->waiting_threads(), 0u);
    time_->advance(1s);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(capture_.sets_of(focus_id), c.sets);
}

// The first step is the record's 300 and the second is 375, a quarter more: 0, 300, 675. A third
// step would pass the maximum, so it is cut to 1000. At a limit the ramp does not end but sets the
// same limit at each tick until stopped. Going out from 1000 mirrors this: 700, 325, 0.
INSTANTIATE_TEST_SUITE_P(Ramps, OpencvRampTest,
                         ::testing::Values(ramp_case{"in_from_0", 0, motion::in, {300, 675, 1000, 1000, 1000}},
                                           ramp_case{"out_from_0", 0, motion::out, {0, 0, 0}},
                                           ramp_case{"out_from_1000", 1000, motion::out, {700, 325, 0, 0}}),
                         ozu_test::case_name_from_what);

// Starts a ramp and lets it run until it stops by itself or, at the latest,
// until its first tick; returns what it logged.
std::vector<ozu_test::log_record> ramp_logged(opencv& property, const fake_capture& capture, motion direction) {
    // Needs a capture whose get count is zero, as focus() leaves it; otherwise the wait below
    // would end before this ramp has read anything.
    return ozu_test::everything_logged_while([&] {
        property.move(direction);
        // Once it has read the value it runs; the stop then waits for it.
        EXPECT_TRUE(ozu_test::eventually([&] { return capture.gets() > 0; }));
        property.move(motion::stop);
    });
}

TEST_F(OpencvPropertyTest, ARampStartedOutsideTheRangeSetsNothingAndLogsItsStartAndEnd) {
    const auto expect_outside = [&](double start, const std::string& text) {
        auto& property = focus(start);
        const auto logged = ramp_logged(property, capture_, motion::in);
        EXPECT_EQ(messages(logged),
                  (std::vector<std::string>{"start focus value " + text, "stop focus value " + text}));
        for (const auto& r : logged) {
            EXPECT_EQ(r.logger_name, "camera::focus::opencv");
            EXPECT_EQ(r.level, util::log_level::debug);
        }
        EXPECT_TRUE(capture_.sets().empty());
    };
    // The range is 0 to 1000, so both starts lie outside it, one on each side. The ramp neither
    // sets a value nor pulls it back to the limit, and its start and end lines show the same
    // number.
    expect_outside(1200, "1200");
    expect_outside(-0.25, "-0.25");

    // Written the same under a decimal-comma locale, without digit groups.
    ozu_test::decimal_comma_locale comma;
    // The two checks above have already run, so a machine without such a locale skips just the
    // last one.
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
    expect_outside(1200.5, "1200.5");
}

TEST_F(OpencvPropertyTest, AFailureInsideARampIsLoggedAndTheWorkerGoesOn) {
    auto& property = focus();
    // Set before the move, so that the ramp's first read of its start value is the one that fails.
    capture_.throw_at_next_get();
    std::vector<ozu_test::log_record> failures;
    const auto logged = ozu_test::everything_logged_while([&] {
        property.move(motion::in);
        // Waits until the failing read has happened; a second move made earlier could take the
        // place of the first ramp before it fails. A failed assertion here leaves the lambda, not
        // the test.
        ASSERT_TRUE(ozu_test::eventually([&] { return capture_.gets() > 0; }));
        // The next ramp runs as usual.
        property.move(motion::in);
        ASSERT_TRUE(ramp_sets(2));
        property.move(motion::stop);
    });
    for (const auto& r : logged)
        if (r.logger_name == "camera::property::opencv::runner_thread") failures.push_back(r);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, util::log_level::error);
    EXPECT_EQ(failures[0].message.rfind("Exception: ", 0), 0u) << failures[0].message;
    EXPECT_NE(failures[0].message.find("capture lost"), std::string::npos) << failures[0].message;
    // The failed ramp set nothing, and the second one starts again at 0 with the first step of
    // 300.
    EXPECT_EQ(capture_.sets_of(focus_id), (std::vector<double>{300, 675}));
}

TEST_F(OpencvPropertyTest, AnotherDirectionLeavesARunningRampAlone) {
    auto& property = focus();
    // With no ramp running, an unknown direction does not start one: the capture is not even read.
    property.move(static_cast<motion>(3));
    EXPECT_EQ(capture_.gets(), 0u);
    property.move(motion::in);
    ASSERT_TRUE(ramp_sets(2));
    property.move(static_cast<motion>(3));
    ASSERT_TRUE(ramp_sets(4));
    EXPECT_EQ(capture_.sets_of(focus_id), (std::vector<double>{300, 675, 1000, 1000}));
    property.move(motion::stop);
}

TEST_F(OpencvPropertyTest, MovingOutDuringARampInStartsAfreshFromTheCapture) {
    auto& property = focus();
    property.move(motion::in);
    ASSERT_TRUE(ramp_sets(2));
    property.move(motion::out);
    ASSERT_TRUE(ramp_sets(4));
    // The new ramp reads 675 back from the capture and begins again with the record's step: 675 -
    // 300 = 375, then 375 - 375 = 0. Had it kept the grown step of the first ramp, the third value
    // would be lower.
    EXPECT_EQ(capture_.sets_of(focus_id), (std::vector<double>{300, 675, 375, 0}));
    property.move(motion::stop);
}

// A stop that comes before the ramp has begun, and a property destroyed
// while its ramp runs, must not wait for ever: the time here moves only
// when the test says so.
TEST_F(OpencvPropertyTest, StoppingOrDestroyingARampReturnsPromptly) {
    // Whether the stop overtakes the start of the ramp depends on how the threads are scheduled,
    // so the attempt is repeated to meet more than one order.
    for (int round = 0; round < 50; ++round) {
        auto& property = focus();
        ozu_test::must_return("a stop right after the start, round " + std::to_string(round), [&] {
            property.move(motion::in);
            property.move(motion::stop);
        });
    }
    // A stop while the ramp is already running, before its first line.
    {
        auto& property = focus();
        // The gate closes before the move, so the worker is sure to be caught in its first read.
        capture_.hold_gets();
        property.move(motion::in);
        ASSERT_TRUE(ozu_test::eventually([&] { return capture_.gets() == 1; }));
        ozu_test::must_return("a stop before the ramp's first read", [&] {
            // The gate has to be opened by another thread, because the stop waits for the worker
            // and the worker waits for the gate. The delay lets the stop begin first, and the ramp
            // must then end without a set.
            std::thread release([&] {
                std::this_thread::sleep_for(20ms);
                capture_.release_gets();
            });
            property.move(motion::stop);
            release.join();
        });
        EXPECT_TRUE(capture_.sets().empty());
    }
    // Covers destruction straight after the start, and in the middle of a ramp that has made two
    // sets and waits for its next tick.
    for (const std::size_t ticks : {0u, 2u}) {
        focus(500).move(motion::out);
        if (ticks > 0) {
            ASSERT_TRUE(ramp_sets(ticks));
        }
        ozu_test::must_return("destruction after " + std::to_string(ticks) + " ticks", [&] { property_.reset(); });
    }
}

}  // namespace
