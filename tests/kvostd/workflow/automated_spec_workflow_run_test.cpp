// ozu: own translation unit (helpers named like those of other tests in this folder)
// A whole automated spectroscopy run on the simulated instrument, grid after
// grid, and what each step of it sends to the controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
namespace sim = kelvora::platform::instrument_sim;
using kelvora::kvostd::util::log_level;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using public_state = workflow::automated_spec_workflow_common::state;
using grid_list = workflow::automated_spec_workflow::grid_list;
using grid_info = spectroscopy::spectroscopy_measurement_info;
using ozu_test::eventually;

const std::string run_impl_logger = "automated_spec_workflow_impl";
// A whole run on the simulated controller takes seconds of real time.
constexpr std::chrono::seconds run_limit{120};

bool run_contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the workflow told, in order: its public signals and both channels.
class run_recorder {
public:
    explicit run_recorder(workflow::automated_spec_workflow& flow) {
        auto s = flow.signals_pi();
        hold(s.on_grid_done.connect([this](std::uint64_t i) { add("grid done " + std::to_string(i)); }));
        hold(s.on_grid_skipped.connect([this](std::uint64_t i) { add("grid skipped " + std::to_string(i)); }));
        hold(s.on_done.connect([this] { add("done"); }));
        hold(s.on_aborted.connect([this] { add("aborted"); }));
        hold(s.on_state_changed.connect(
            [this](public_state state) { add("state " + std::to_string(static_cast<int>(state))); }));
        hold(s.on_error.connect([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                add(std::string("on_error: ") + x.what());
            }
        }));
        auto& channels = app::app_messages::instance();
        hold(channels.error_channel.connect([this](const app::message_base<0>& m) { add("error: " + m.text_); }));
        hold(channels.info_channel.connect([this](const app::message_base<1>& m) { add("info: " + m.text_); }));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : seen())
            if (s.starts_with(prefix)) out.push_back(s);
        return out;
    }
    std::size_t count(const std::string& what) const {
        const auto all = seen();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }

private:
    void hold(tolvo::sigslot_connection c) { connections_.push_back(std::move(c)); }
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        seen_.push_back(what);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<tolvo::sigslot_connection> connections_;
};

struct grid_settings {
    double centre_x = 0.0;
    double centre_y = 0.0;
    std::uint32_t points = 2048;
    double ramp_length = 1e-6;
    double ramp_speed = 2e-6;
    double maximum_force = 2e-8;
    std::int32_t modulation_output = 0;
};

std::shared_ptr<grid_info> run_grid(const grid_settings& s) {
    auto grid = std::make_shared<grid_info>();
    grid->forward_ramp = {s.points, s.maximum_force, s.ramp_length, s.ramp_speed};
    grid->backward_ramp = {s.points, s.maximum_force, -s.ramp_length, s.ramp_speed};
    spectroscopy::grid_placement placement;
    placement.start = {-2e-6, -2e-6};
    placement.end = {2e-6, 2e-6};
    placement.x_point_count = 3;
    placement.y_point_count = 3;
    grid->placement = placement;
    spectroscopy::image_position position;
    position.center_x_on_stage = s.centre_x;
    position.center_y_on_stage = s.centre_y;
    grid->image_position = position;
    grid->modulation_output = s.modulation_output;
    return grid;
}

// A configured workflow over the simulated instrument, the stage referenced
// and the tip a little above the sample. The bodies of the abort path, where
// nothing else has bound them, only lead the machine back to idle.
struct run_bench {
    explicit run_bench(std::int32_t approach_type) : flow(rig.make_workflow()), impl(flow->impl()) {
        auto& b = impl.machine();
        const auto back_to_idle = [this] { impl.process(sm::cleanup_done_e{}); };
        for (auto* body : {&b.abort_setpoint_test_a, &b.abort_move_to_point_a, &b.abort_approach_a,
                           &b.abort_approached_test_a, &b.abort_spec_a, &b.abort_withdraw_a,
                           &b.setpoint_test_failed_a})
            if (!*body) *body = back_to_idle;
        if (!b.cleanup_abort_a) b.cleanup_abort_a = [] {};
        if (!b.skip_spec_a) b.skip_spec_a = [] {};
        if (!b.on_spec_map_list_changed) b.on_spec_map_list_changed = [] {};
        workflow::automated_spec_workflow_common::configuration setup;
        setup.approach_type = approach_type;
        flow->configure(setup);
        std::filesystem::create_directories(data_folder);
        rig.com.application().gallery_history_directory_path(data_folder);
        rig.stage->init(false);
        // Room below for the stage's z clearance and withdraws.
        rig.stage->goto_position({0.0, 0.0, 0.004}, false);
        rig.world.place_head_above_surface(5e-6);
    }

    void grids(const std::vector<grid_settings>& settings) {
        list = std::make_shared<grid_list>();
        for (const auto& s : settings) list->push_back(run_grid(s));
        flow->spec_maps(list);
    }
    bool in(std::size_t state_index) const { return impl.machine().sm.current_state() == state_index; }
    std::vector<std::int32_t> statuses() const {
        std::vector<std::int32_t> s;
        for (const auto& grid : *list) s.push_back(grid->status);
        return s;
    }
    std::vector<std::filesystem::path> kvd_files() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(data_folder))
            if (e.path().extension() == ".kvd") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The values written to one member, in order.
    std::vector<double> puts_of(const QString& object, const QString& member) const {
        std::vector<double> values;
        for (const auto& e : rig.server->calls().entries())
            if (e.object == object && e.member == member && e.kind == sim::call_kind::put)
                values.push_back(e.arguments.value(0).toDouble());
        return values;
    }

    ozu_test::automated_spec_rig rig;
    std::filesystem::path data_folder = rig.dir / "data";
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    workflow::automated_spec_workflow_impl& impl;
    std::shared_ptr<grid_list> list;
};

TEST(automated_spec_workflow_run, a_whole_run_measures_every_grid_and_ends_idle) {
    for (const std::int32_t type : {0, 2}) {
        SCOPED_TRACE(type);
        run_bench bench(type);
        bench.grids({{-3e-3, -3e-3, 128}, {-1e-3, -3e-3, 128}, {1e-3, -3e-3, 128}});
        run_recorder told(*bench.flow);
        ozu_test::progress_texts progress;
        bench.rig.server->calls().clear();

        std::vector<std::string> lines;
        const auto records = ozu_test::everything_logged_while([&] {
            bench.flow->start();
            ASSERT_TRUE(eventually([&] { return told.count("done") == 1 && bench.in(wrapper::state_index<sm::idle_s>); },
                                   run_limit))
                << testing::PrintToString(told.seen());
            ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));
        });

        EXPECT_EQ(told.starting_with("grid "),
                  (std::vector<std::string>{"grid done 0", "grid done 1", "grid done 2"}));
        EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 2, 2}));
        EXPECT_EQ(told.count("aborted"), 0u);
        EXPECT_EQ(told.starting_with("state ").back(), "state 0");
        EXPECT_EQ(told.starting_with("info: "), std::vector<std::string>{"info: Measurement successfully finished"});
        EXPECT_TRUE(told.starting_with("error: ").empty()) << testing::PrintToString(told.seen());
        EXPECT_TRUE(told.starting_with("on_error").empty());
        EXPECT_EQ(bench.kvd_files().size(), 3u);
        EXPECT_EQ(bench.flow->data_set().line_count(), 9u);
    }
}

}  // namespace
