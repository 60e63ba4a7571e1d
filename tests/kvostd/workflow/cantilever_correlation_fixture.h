#pragma once

// What the tests of the cantilever/stage correlation share: the module over
// the correlation rig, initialised with the wizard's keys for the motor
// stage, the wide overview camera with its maps, and a record of what the
// module reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "correlation_rig.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "support/eventually.h"
#include "support/program_pace.h"
#include "support/recorded_texts.h"
#include "tolvo/sigslot_connection.h"

namespace cantilever_correlation_test {

namespace wf = kelvora::kvostd::workflow;
using namespace correlation_test;
using kelvora::kvostd::util::log_level;
using cstate = wf::cantilever_stage_correlation_workflow_common::state;
using ozu_test::eventually;

const char* const impl_logger = "cantilever_stage_correlation_workflow_impl";
const core::system_key stage_key = core::stage_setup_system_key;
const wf::cantilever_stage_correlation_config wizard_keys{stage_key, core::cantilever_element_key,
                                                          core::experiment_image_element_key, 0};
// Where the centring puts a feature while no cantilever image point is known.
const image_point default_centre{0.002859, 0.00203};

// What the workflow reports, in order, as "state N", "done", "aborted" and
// "picture", from whichever thread it reports on.
class cantilever_events {
public:
    explicit cantilever_events(wf::cantilever_stage_correlation_workflow& workflow) {
        auto& block = workflow.signals_pi();
        connections_.add(
            block.on_state_changed.connect([this](cstate s) { add("state " + std::to_string(static_cast<int>(s))); }));
        connections_.add(block.on_done.connect([this] { add("done"); }));
        connections_.add(block.on_aborted.connect([this] { add("aborted"); }));
        connections_.add(block.on_experiment_picture.connect([this] { add("picture"); }));
    }

    std::vector<std::string> seen() const { return seen_.texts(); }
    std::vector<std::string> since(std::size_t start) const {
        const auto all = seen();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())),
                                        all.end());
    }
    std::size_t count(const std::string& what) const {
        const auto all = seen();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }
    bool wait_for(const std::string& what, std::size_t times = 1) const {
        return eventually([&] { return count(what) >= times; });
    }

private:
    void add(std::string what) { seen_.add(std::move(what)); }
    ozu_test::recorded_texts seen_;
    tolvo::sigslot_scoped_connections connections_;
};

// For runs that wait for a picture's frame, or time that wait: program time
// at the pace for frame waits, so that the wait's bound of five seconds of
// program time is ten real seconds. The overview's frames cost real time to
// draw (the more so on a loaded machine under the sanitizers): a faster time
// line let the bound pass before the third frame came.
constexpr double picture_time_factor = ozu_test::frame_wait_factor;

struct cantilever_fixture {
    explicit cantilever_fixture(double time_factor = 10.0)
        : rig(one_disc_sample(), time_factor),
          workflow(rig.approach, rig.camera, rig.coordinates, rig.stage, rig.configuration) {
        workflow.init(wizard_keys);
        // The lens correlation's init does this in the program: the speed
        // reaches the controller only afterwards.
        rig.stage.init(false);
    }

    void use_camera(bool with_maps = true) {
        camera = rig.overview_camera(wide_overview_optics());
        if (with_maps) add_wide_overview_maps(rig.coordinates, lens(), stage_key);
    }

    core::system_key lens() const { return camera.current_lens().uid(); }
    image_point to_stage(const image_point& p) const { return rig.coordinates.transform(lens(), stage_key, p); }
    image_point to_picture(const image_point& p) const { return rig.coordinates.transform(stage_key, lens(), p); }
    image_point stage_xy() { return {rig.world.stage_position().x, rig.world.stage_position().y}; }

    bool reaches(cstate s) {
        return eventually([&] { return workflow.state() == s; });
    }

    // What an operator's jogs would do: the stage goes to `p` at once.
    void drive_stage_to(const image_point& p) { rig.stage.goto_position({p.x, p.y, rig.stage.position_z()}, false); }

    // Relative procedure up to the feature centred on the cantilever's
    // expected point (state 2 again).
    void select_and_centre(cantilever_events& events, const image_point& clicked) {
        workflow.start(camera, true);
        ASSERT_TRUE(events.wait_for("state 2"));
        workflow.set_reference_marker_position(clicked, lens());
        ASSERT_TRUE(reaches(cstate::select_marker));
    }

    correlation_rig rig;
    wf::cantilever_stage_correlation_workflow workflow;
    cam::camera_device camera;
};

void expect_near(const image_point& seen, const image_point& expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(seen.x, expected.x, tolerance) << what;
    EXPECT_NEAR(seen.y, expected.y, tolerance) << what;
}

}  // namespace cantilever_correlation_test
