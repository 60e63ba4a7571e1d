// The simulated controller on the process's time source, as the program
// polls it: activities last their simulated time, and a latency costs a
// thousandth of it in real time on a source scaled x1000.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvoqt/com/kelvora_v2700/application.h"
#include "kvoqt/com/kelvora_v2700/iproxy_approach.h"
#include "kvoqt/com/kelvora_v2700/iproxy_scan.h"
#include "kvoqt/com/kelvora_v2700/iproxy_stage.h"
#include "kvoqt/com/kelvora_v2700/iproxy_system.h"
#include "kvostd/mt/time_source.h"
#include "platform/automation/apartment.h"
#include "platform/automation/server_registry.h"
#include "simulator/instrument/install_default_instrument.h"
#include "simulator/instrument/sim_object.h"

namespace sim = kelvora::simulator::instrument;
namespace automation = kelvora::platform::automation;
namespace mt = kelvora::kvostd::mt;
using namespace std::chrono_literals;

namespace {

double seconds(mt::time_source::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct scaled_controller : ::testing::Test {
    // Time moves only as the polls sleep: each poll asks at its own
    // simulated moment, 20 ms after the one before, however long a loaded
    // machine takes between them.
    mt::scoped_time_source polled{std::make_shared<mt::instant_time_source>()};
    sim::world world{1};  // on the installed time source
    std::shared_ptr<sim::controller_server> server = sim::controller_server::create(world);
    automation::scoped_server_registration registration{
        sim::controller_class_id,
        [s = server]() -> automation::dispatch_interface* { return s->create_application(); }};

    scaled_controller() { automation::co_initialize(); }
    ~scaled_controller() override { automation::co_uninitialize(); }

    template <class Wrapper>
    std::unique_ptr<Wrapper> take(Kelvora_V2700::Application& app, const char* name) {
        return std::make_unique<Wrapper>(app.property(name).value<automation::dispatch_interface*>());
    }

    // Polls every 20 simulated ms, as the program's status poller does, from
    // `start` on; the activity ended between the two times returned: the last
    // poll that saw it running and the first that did not (simulated seconds).
    static std::pair<double, double> end_of(mt::time_source::time_point start, const std::function<bool()>& running) {
        double last_running = 0.0;
        while (running() && mt::now() - start < 60s) {
            last_running = seconds(mt::now() - start);
            mt::sleep_for(20ms);
        }
        return {last_running, seconds(mt::now() - start)};
    }
};

TEST_F(scaled_controller, ActivitiesLastTheirSimulatedTime) {
    Kelvora_V2700::Application app;
    auto approach = take<Kelvora_V2700::IProxyApproach>(app, "Approach");
    auto stage = take<Kelvora_V2700::IProxyStage>(app, "Stage");
    auto scan = take<Kelvora_V2700::IProxyScan>(app, "Scan");
    auto system = take<Kelvora_V2700::IProxySystem>(app, "System");
    struct activity {
        std::string name;
        std::function<void()> start;
        std::function<bool()> running;
        double expected_seconds;
        std::function<void()> check_after;
    };
    const std::vector<activity> activities{
        {"approach from 300 um at 10 %",
         [&] {
             world.place_head_above_surface(300e-6);
             approach->setProperty("ApproachSpeed", 10.0);
             approach->StartApproach();
         },
         [&] { return approach->property("IsMoving").toBool(); }, 3.0,
         [&] {
             EXPECT_EQ(approach->Status(), 3);
             EXPECT_TRUE(world.tip_in_contact());
             EXPECT_EQ(world.tip_gap(), 0.0);
         }},
        {"stage 1 mm at 50 %",
         [&] {
             stage->SetSpeedPercent(50);
             stage->AppendToMoveTransaction(0, 1e-3, false);
             stage->CommitMoveTransaction();
             stage->ClearMoveTransaction();
         },
         [&] { return stage->GetState() == 3; }, 0.4,
         [&] {
             EXPECT_NEAR(stage->GetAxisValue(0), 1e-3, 1e-9);
             EXPECT_TRUE(stage->property("HasLastPositionReached").toBool());
         }},
        {"scan centre 20 um", [&] { scan->setProperty("CenterPosX", 2e-5); }, [&] { return scan->IsScanning(); }, 0.2,
         [&] {
             const auto tip = world.tip_sample_point();
             EXPECT_NEAR(tip.x, world.stage_position().x - 2e-5, 1e-12);
         }},
    };
    for (const auto& a : activities) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(system->property("SystemState").toInt(), 1);
        const auto before = mt::now();
        a.start();
        const auto started = mt::now();
        EXPECT_TRUE(a.running());
        const bool busy_meanwhile = a.name.rfind("stage", 0) != 0;  // a stage move alone keeps the system idle
        EXPECT_EQ(system->property("SystemState").toInt() != 1, busy_meanwhile);
        const auto [last_running, first_ended] = end_of(started, a.running);
        EXPECT_GE(first_ended + seconds(started - before), a.expected_seconds);
        EXPECT_GT(last_running, a.expected_seconds - 0.3);
        EXPECT_LE(last_running, a.expected_seconds);
        a.check_after();
        EXPECT_EQ(system->property("SystemState").toInt(), 1);
    }
}

TEST_F(scaled_controller, ALatencyCostsItsSimulatedTimeOnTheTimeSource) {
    Kelvora_V2700::Application app;
    auto approach = take<Kelvora_V2700::IProxyApproach>(app, "Approach");
    mt::scoped_time_source faster{std::make_shared<mt::scaled_time_source>(1000.0)};
    server->faults().delay("Approach", "Status", 2.0);
    const auto real_start = std::chrono::steady_clock::now();
    const auto simulated_start = mt::now();
    approach->Status();
    const double real = seconds(std::chrono::steady_clock::now() - real_start);
    EXPECT_GE(seconds(mt::now() - simulated_start), 2.0);
    EXPECT_GE(real, 0.002);
    EXPECT_LT(real, 0.5);
}

}  // namespace
