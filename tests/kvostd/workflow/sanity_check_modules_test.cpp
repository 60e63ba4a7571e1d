// The modules of the two sanity checks on the simulated instrument: start
// only posts, the result comes from the check's worker, and the set-point
// module reads its noise from the check.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kvostd/workflow/sanity_check_approached_workflow.h"
#include "kvostd/workflow/sanity_check_rig.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"
#include "support/ticked_loop.h"

namespace {

namespace workflow = kelvora::kvostd::workflow;

// Runs the two check modules one after the other on one simulated instrument, the way a caller
// would. The set-point check measures the deflection noise, and that value is then handed to the
// approach check as its noise. Each start is followed by a marker from the test thread, which has
// to be the first entry, and the result has to carry the name of that check's own worker thread.
TEST(sanity_check_modules, each_posts_its_check_and_reports_from_the_check_worker) {
    ozu_test::sanity_check_rig rig(ozu_test::sanity_check_rig::simulated_run_speed);
    // No approach is made in this test, so the head stays off the surface and either outcome is
    // accepted; what matters is that exactly one comes.
    rig.world.place_head_above_surface(150e-6);
    rig.world.set_baseline_drift(false);
    rig.world.set_detector_noise(1e-3);
    rig.scan_head->detector_unit(2);
    rig.spectroscopy->read_parameters();

    workflow::sanity_check_setpoint_workflow setpoint(*rig.scan_head, *rig.spectroscopy);
    EXPECT_STREQ(setpoint.module_name(), "sanity_check_setpoint_workflow");
    ozu_test::check_recorder setpoint_recorder(setpoint.signals_pi());
    setpoint.start(5e-8);
    setpoint_recorder.add("start returned");
    ASSERT_TRUE(ozu_test::eventually(
        [&] { return setpoint_recorder.count("on_done") + setpoint_recorder.count("on_failed") == 1; },
        std::chrono::seconds(120)));
    auto entries = setpoint_recorder.entries();
    EXPECT_EQ(entries.front().what, "start returned");
    // The wait above ensured that an outcome exists, so the iterator can be dereferenced.
    const auto outcome = std::find_if(entries.begin(), entries.end(),
                                      [](const auto& e) { return e.what == "on_done" || e.what == "on_failed"; });
    EXPECT_EQ(outcome->thread_name, "sanity_check_se");
    const double noise = setpoint.deflection_noise();
    EXPECT_GT(noise, 0.0);
    // Ties the outcome to the measured noise: a setpoint of 5e-8 passes for a noise below 1e-8 and
    // fails from there on.
    EXPECT_EQ(outcome->what == "on_done", 5e-8 > 5.0 * noise);

    workflow::sanity_check_approached_workflow approached(*rig.scan_head, *rig.spectroscopy);
    EXPECT_STREQ(approached.module_name(), "sanity_check_approached_workflow");
    ozu_test::check_recorder approached_recorder(approached.signals_pi());
    auto block = rig.spectroscopy->parameters();
    block.forward.mod_datapoints = 512;
    block.backward.mod_datapoints = 512;
    approached.start(block, noise);
    approached_recorder.add("start returned");
    ASSERT_TRUE(ozu_test::eventually(
        [&] { return approached_recorder.count("on_done") + approached_recorder.count("on_failed") == 1; },
        std::chrono::seconds(120)));
    // Replaces the list that outcome points into, so that iterator must not be used after this
    // line.
    entries = approached_recorder.entries();
    EXPECT_EQ(entries.front().what, "start returned");
    const auto result = std::find_if(entries.begin(), entries.end(),
                                     [](const auto& e) { return e.what == "on_done" || e.what == "on_failed"; });
    EXPECT_EQ(result->thread_name, "sanity_check_ap");
}

}  // namespace
