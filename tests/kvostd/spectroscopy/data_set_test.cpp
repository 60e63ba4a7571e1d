/*
 * Checks a data set that keeps one buffer for each pairing of four phases and two signals,
 * together with a line count, a current line and a loading flag. Most tests size the set, attach
 * an observer, call the set and compare the recorded emissions with an exact list, so a missing,
 * extra or misordered one fails. The observer is attached after any preparatory resize because
 * resizing itself emits a reset. Expected channels are built phase by phase, with both signals
 * inside each phase.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/data_set.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using phase = data_set::phase;
using signal = data_set::signal;
using notification = std::tuple<std::size_t, int, int>;

// Records every emission of the five signals in order.
struct observer {
    // The connected lambdas keep this observer's address, so it must not be copied or moved while
    // they can still be called.
    explicit observer(data_set& set) {
        auto record = [this](const char* name) {
            return [this, name](std::size_t line, phase p, signal s) {
                events.push_back(std::string(name));
                lines.push_back({line, static_cast<int>(p), static_cast<int>(s)});
            };
        };
        connections.push_back(set.line_data_changed_.connect(record("changed")));
        connections.push_back(set.line_selected_.connect(record("selected")));
        connections.push_back(set.line_completed_.connect(record("completed")));
        // The two signals without arguments add only to events, so lines holds nothing but
        // per-line emissions.
        connections.push_back(set.reset_.connect([this] { events.push_back("reset"); }));
        connections.push_back(set.data_completed_.connect([this] { events.push_back("data completed"); }));
    }

    std::vector<std::string> events;
    std::vector<notification> lines;
    std::vector<tolvo::sigslot_connection> connections;
};

std::vector<notification> every_channel_of(std::size_t line) {
    std::vector<notification> all;
    for (int p = 0; p < 4; ++p)
        for (int s = 0; s < 2; ++s) all.push_back({line, p, s});
    return all;
}

TEST(DataSet, ConstructionGivesEightEmptyBuffers) {
    const data_set set;
    EXPECT_EQ(set.line_count(), 0u);
    EXPECT_EQ(set.current_line(), 0u);
    EXPECT_FALSE(set.loading());
    for (int p = 0; p < 4; ++p)
        for (int s = 0; s < 2; ++s) EXPECT_EQ(set.buffer(phase(p), signal(s)).line_count(), 0u);
}

TEST(DataSet, ResizeRebuildsEveryBufferReportsEightStepsAndAnnouncesAReset) {
    data_set set;
    set.resize(2);
    set.set_raw_line(1, phase::backward, signal::z_position, {1, 2, 3}, false);
    // Without a non-zero current line beforehand, the later check for 0 would pass even if resize
    // left it alone.
    ASSERT_EQ(set.current_line(), 1u);

    std::vector<std::string> texts;
    std::vector<int> percents;
    auto& tracker = kelvora::kvostd::app_framework::app_progress::instance();
    // The callbacks write into local vectors by reference, while the tracker is reached through a
    // shared instance. The connections are declared after the vectors and are therefore destroyed
    // before them.
    auto text_connection = tracker.connect_text([&](const std::string& text) { texts.push_back(text); });
    auto percent_connection = tracker.connect_percent([&](int percent) { percents.push_back(percent); });
    observer seen(set);

    set.resize(3);

    EXPECT_EQ(set.line_count(), 3u);
    EXPECT_EQ(set.current_line(), 0u);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"reset"}));
    for (int p = 0; p < 4; ++p) {
        for (int s = 0; s < 2; ++s) {
            const auto& buffer = set.buffer(phase(p), signal(s));
            // Fatal on a mismatch, so the loop below never asks for lines that do not exist.
            ASSERT_EQ(buffer.line_count(), 3u);
            for (std::uint64_t line = 0; line < 3; ++line) {
                EXPECT_TRUE(buffer.compute_physical_line(line).empty());
                EXPECT_EQ(buffer.physical(line).min_, std::numeric_limits<double>::max());
            }
        }
    }
    // Started, eight steps, finished (nothing running any more).
    EXPECT_EQ(percents, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100, 0}));
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts.front(), "[0%] Resizing Data Structure");
    EXPECT_EQ(texts[3], "[37%] Resizing Data Structure");
    EXPECT_EQ(texts[8], "[100%] Resizing Data Structure");
    EXPECT_EQ(texts.back(), "");
}

TEST(DataSet, SettersStoreSetTheCurrentLineAndNotifyOnRequest) {
    data_set set;
    set.resize(5);
    observer seen(set);

    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int.
    // With the scaling -1.0 and 2.0, the two extremes must come out as -1.0 and -1.0 + 2.0 = 1.0.
    set.set_raw_line(2, phase::backward, signal::deflection, {-2147483647 - 1, 2147483647}, false);
    set.set_line_scaling(2, phase::backward, signal::deflection, {-1.0, 2.0, {}}, true);
    EXPECT_EQ(set.buffer(phase::backward, signal::deflection).compute_physical_line(2),
              (std::vector<double>{-1.0, 1.0}));
    EXPECT_EQ(set.current_line(), 2u);
    // One entry for two calls: the raw data was stored with false and stays silent, the scaling
    // passed true.
    EXPECT_EQ(seen.lines, (std::vector<notification>{{2, 1, 0}}));

    // Beyond the line count: no data stored, yet the line is current and the
    // change announced.
    seen.lines.clear();
    set.set_raw_line(7, phase::forward, signal::deflection, {1, 2}, true);
    EXPECT_EQ(set.current_line(), 7u);
    EXPECT_EQ(seen.lines, (std::vector<notification>{{7, 0, 0}}));
    for (int p = 0; p < 4; ++p) {
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(set.buffer(phase(p), signal(s)).line_count(), 5u);
            for (std::uint64_t line = 0; line < 5; ++line) {
                const bool written = p == 1 && s == 0 && line == 2;
                EXPECT_EQ(set.buffer(phase(p), signal(s)).compute_physical_line(line).empty(), !written);
            }
        }
    }
}

TEST(DataSet, PhaseOrSignalOutsideTheEnumerationsIsOutOfRange) {
    data_set set;
    set.resize(5);
    observer seen(set);
    auto expect_subscript_error = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
    };
    expect_subscript_error([&] { set.set_raw_line(3, phase(4), signal::deflection, {1}, true); });
    EXPECT_EQ(set.current_line(), 3u) << "set before the buffer is looked up";
    // The first value past the two signals, as phase(4) is the first past the four phases.
    expect_subscript_error([&] { set.set_line_scaling(1, phase::forward, signal(2), {}, true); });
    expect_subscript_error([&] { set.buffer(phase(-1), signal::deflection); });
    // Both setters asked for a notification, but the exception leaves them before anything is
    // emitted.
    EXPECT_TRUE(seen.lines.empty());
}

TEST(DataSet, LineNotificationsAreEightSeparateEmissionsInPhaseThenSignalOrder) {
    data_set set;
    set.resize(5);
    observer seen(set);

    // Five lines are numbered 0 to 4, so 5 is the first invalid one; it is ignored without an
    // exception.
    set.select_line(5);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(set.current_line(), 0u);

    set.select_line(4);
    EXPECT_EQ(seen.lines, every_channel_of(4));
    EXPECT_EQ(seen.events, std::vector<std::string>(8, "selected"));
    EXPECT_EQ(set.current_line(), 4u);

    // Completion is not checked against the line count.
    seen.events.clear();
    seen.lines.clear();
    set.notify_line_complete(9);
    EXPECT_EQ(seen.lines, every_channel_of(9));
    EXPECT_EQ(seen.events, std::vector<std::string>(8, "completed"));
    EXPECT_EQ(set.current_line(), 9u);
}

TEST(DataSet, LoadingFlagCompletionAndResetNotifications) {
    data_set set;
    observer seen(set);
    set.set_loading(true);
    EXPECT_TRUE(set.loading());
    set.set_loading(false);
    EXPECT_FALSE(set.loading());
    set.notify_data_complete();
    set.notify_reset();
    // The exact list also shows that switching the loading flag emits none of the observed
    // signals.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"data completed", "reset"}));
}

}  // namespace
