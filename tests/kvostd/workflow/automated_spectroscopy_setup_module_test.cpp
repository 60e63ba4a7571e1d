// The public module of the automated measurement's set-up over its real
// implementation and an automated spectroscopy workflow whose run bodies do
// nothing: what each operation logs, what it starts, and the teardown.

#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

namespace workflow = kelvora::kvostd::workflow;
namespace util = kelvora::kvostd::util;
using setup_module = workflow::automated_spectroscopy_setup_workflow;
using setup_module_state = setup_module::state_type;
using setup_module_meta = setup_module::meta_state_type;

const std::string setup_module_logger_name = "automated_spectroscopy_setup_workflow";
// The recorder's own logger: its lines show where in the log each emission fell.
const std::string setup_module_slot_logger = "setup_module_test_slot";

// What the module's two signals report, in order: "state N", "meta N".
class setup_module_recorder {
public:
    explicit setup_module_recorder(setup_module& setup) {
        const auto s = setup.signals_pi();
        connections_.add(s.on_state_changed.connect(
            [this](setup_module_state v) { add("state " + std::to_string(static_cast<int>(v))); }));
        connections_.add(s.on_meta_state_changed.connect(
            [this](setup_module_meta v) { add("meta " + std::to_string(static_cast<int>(v))); }));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    void add(std::string what) {
        util::log(util::log_level::info, setup_module_slot_logger, what);
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(what));
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
    tolvo::sigslot_scoped_connections connections_;
};

// The module over an automated workflow whose run bodies do nothing, and a
// plain signal for the lens-to-stage correlation's done.
struct setup_module_bench {
    setup_module_bench() : flow(rig.make_workflow()) {
        ozu_test::bind_quiet_bodies(flow->impl().machine());
        setup = std::make_unique<setup_module>(*flow, correlation_done);
        told = std::make_unique<setup_module_recorder>(*setup);
    }
    ~setup_module_bench() {
        told.reset();
        setup.reset();
    }

    // Walks to a step with next(); step 4 starts the automated workflow from 3.
    void go_to_step(int step) {
        for (int i = 0; i < std::min(step, 3); ++i) setup->next();
        if (step == 4) {
            flow->start();
            // The quiet bodies report nothing; the workflow's own report stands in.
            flow->signals_pi().on_state_changed.emit(flow->state());
        }
        ASSERT_EQ(static_cast<int>(setup->state()), step);
        told->take();
    }

    ozu_test::automated_spec_rig rig;
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    tolvo::sigslot_unorderedslots::signal<void()> correlation_done;
    std::unique_ptr<setup_module> setup;
    std::unique_ptr<setup_module_recorder> told;
};

// The module's info lines and the recorder's, in the order they were logged.
std::vector<std::pair<std::string, std::string>> setup_module_log(const std::vector<ozu_test::log_record>& records) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& r : records)
        if ((r.logger_name == setup_module_logger_name || r.logger_name == setup_module_slot_logger) &&
            r.level == util::log_level::info)
            lines.emplace_back(r.logger_name, r.message);
    return lines;
}

TEST(automated_spectroscopy_setup_module, each_operation_logs_its_signature_first_then_forwards) {
    struct operation_case {
        const char* name;
        std::function<void(setup_module&)> call;
        int from;
        std::vector<std::string> emitted;
    };
    const std::vector<operation_case> cases{
        {"abort", [](setup_module& s) { s.abort(); }, 2, {"state 0"}},
        {"back", [](setup_module& s) { s.back(); }, 2, {"state 1"}},
        {"next", [](setup_module& s) { s.next(); }, 2, {"state 3"}},
        {"goto_measurement_definition", [](setup_module& s) { s.goto_measurement_definition(); }, 2, {"state 0"}},
        // Leaves the picture step through the hub, which no emission shows.
        {"goto_stage_move", [](setup_module& s) { s.goto_stage_move(); }, 2, {"state 1"}},
        {"goto_take_image", [](setup_module& s) { s.goto_take_image(); }, 1, {"state 2"}},
        {"goto_setup_spectroscopy", [](setup_module& s) { s.goto_setup_spectroscopy(); }, 2, {"state 3"}},
        // Steps that do not take the event ignore it.
        {"next", [](setup_module& s) { s.next(); }, 4, {}},
        {"abort", [](setup_module& s) { s.abort(); }, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.from));
        setup_module_bench bench;
        bench.go_to_step(c.from);

        const auto lines = setup_module_log(ozu_test::everything_logged_while([&] { c.call(*bench.setup); }));

        EXPECT_EQ(bench.told->take(), c.emitted);
        ASSERT_EQ(lines.size(), 1 + c.emitted.size());
        EXPECT_EQ(lines[0].first, setup_module_logger_name);
        // The signature's spelling is the compiler's; its name is stable.
        EXPECT_NE(lines[0].second.find(std::string("automated_spectroscopy_setup_workflow::") + c.name + "("),
                  std::string::npos)
            << lines[0].second;
        for (std::size_t i = 0; i < c.emitted.size(); ++i)
            EXPECT_EQ(lines[1 + i], std::make_pair(setup_module_slot_logger, c.emitted[i]));
    }
}

TEST(automated_spectroscopy_setup_module, reads_the_step_and_is_setting_up_except_while_running) {
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        setup_module_bench bench;
        bench.go_to_step(step);
        EXPECT_EQ(static_cast<int>(bench.setup->state()), step);
        EXPECT_EQ(bench.setup->is_setting_up(), step != 4);
        EXPECT_EQ(&bench.setup->automated_spec(), bench.flow.get());
    }
}

TEST(automated_spectroscopy_setup_module, the_meta_state_is_stored_and_reported_at_every_set) {
    setup_module_bench bench;
    EXPECT_STREQ(bench.setup->module_name(), "automated_spectroscopy_setup_workflow");
    EXPECT_EQ(bench.setup->meta_state(), setup_module_meta::editable);

    const auto records = ozu_test::everything_logged_while([&] {
        bench.setup->meta_state(setup_module_meta::read_only);
        bench.setup->meta_state(setup_module_meta::read_only);
    });
    EXPECT_EQ(bench.told->take(), (std::vector<std::string>{"meta 1", "meta 1"}));
    EXPECT_EQ(bench.setup->meta_state(), setup_module_meta::read_only);
    // Setting it is no step request: the module itself logs nothing.
    EXPECT_TRUE(ozu_test::messages(records, setup_module_logger_name, util::log_level::info).empty());

    bench.setup->meta_state(setup_module_meta::editable);
    EXPECT_EQ(bench.told->take(), std::vector<std::string>{"meta 0"});
    EXPECT_EQ(bench.setup->meta_state(), setup_module_meta::editable);
    EXPECT_EQ(bench.setup->state(), setup_module_state::define_measurement);
}

TEST(automated_spectroscopy_setup_module,
     destruction_logs_and_aborts_once_then_the_automated_workflow_reaches_nothing) {
    setup_module_bench bench;
    bench.go_to_step(2);

    const auto lines = setup_module_log(ozu_test::everything_logged_while([&] { bench.setup.reset(); }));

    EXPECT_EQ(bench.told->take(), std::vector<std::string>{"state 0"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].second.find("~automated_spectroscopy_setup_workflow("), std::string::npos) << lines[0].second;
    EXPECT_NE(lines[1].second.find("automated_spectroscopy_setup_workflow::abort("), std::string::npos)
        << lines[1].second;
    EXPECT_EQ(lines[2], std::make_pair(setup_module_slot_logger, std::string("state 0")));

    // The automated workflow outlives the set-up and still reports its runs.
    bench.flow->start();
    bench.flow->signals_pi().on_state_changed.emit(bench.flow->state());
    bench.flow->abort();
    bench.flow->signals_pi().on_state_changed.emit(bench.flow->state());
    EXPECT_TRUE(bench.told->take().empty());
}

}  // namespace
