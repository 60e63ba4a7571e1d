// The illumination accessor against the simulated controller.

#include "kvoqt/com/video.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "sim_connection.h"

namespace {

using kelvora::kvoqt::com::video;
namespace sim = kelvora::simulator::instrument;

TEST(video, illumination_is_written_as_the_exact_double_and_read_back_truncated_toward_zero) {
    ozu_test::sim_connection sim;
    video accessor(&sim.client);
    sim.client.start();

    accessor.illumination(42);
    auto calls = sim.calls_to("Video");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, sim::call_kind::put);
    EXPECT_EQ(calls[0].member, "Illumination");
    EXPECT_EQ(calls[0].argument_types, QStringList{"double"});
    EXPECT_EQ(calls[0].arguments[0], QVariant(42.0));
    // Nothing is scripted yet, so this reads back the 42.0 that the simulator stored.
    EXPECT_EQ(accessor.illumination(), 42);

    struct read_case {
        double controller;
        int expected;
    };
    // -3.7 gives -3, where rounding down would give -4. NaN reads as 0, and values beyond the int
    // range, infinity included, stop at the nearest int limit; a plain C++ cast of those would be
    // undefined behaviour.
    const std::vector<read_case> reads{
        {42.99, 42},
        {37.9, 37},
        {-0.5, 0},
        {-3.7, -3},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, std::numeric_limits<int>::max()},
        {-1e12, std::numeric_limits<int>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
    };
    for (const auto& r : reads) {
        // One answer is queued for the single read that follows, so no case leaves an answer
        // behind for the next.
        sim.server->faults().script_answers("Video", "Illumination", {r.controller});
        EXPECT_EQ(accessor.illumination(), r.expected) << r.controller;
    }
    sim.client.stop();
}

TEST(video, start_and_shutdown_reach_the_controller_only_while_connected) {
    ozu_test::sim_connection sim;
    video accessor(&sim.client);
    sim.client.start();
    accessor.start();
    accessor.shutdown();
    EXPECT_EQ(sim.members_called_on("Video"), (std::vector<QString>{"Start", "Shutdown"}));
    for (const auto& c : sim.calls_to("Video")) {
        EXPECT_TRUE(c.arguments.isEmpty());
        // No error on the entry means that the simulator accepted the call, not merely that it
        // arrived.
        EXPECT_FALSE(c.error.has_value());
    }
    sim.client.stop();

    // The log still holds "Start" and "Shutdown" from the connected part, so it is emptied before
    // checking that nothing more arrives.
    sim.server->calls().clear();
    accessor.start();
    accessor.shutdown();
    accessor.illumination(10);
    EXPECT_EQ(accessor.illumination(), 0);
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

}  // namespace
