// The cores' bounded wait for the idle controller, against the simulated
// controller's scripted system state, on an instant time line.

#include "kvostd/core/controller_idle_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kvoqt/com/com_test_server.h"
#include "kvoqt/com/sim_connection.h"
#include "kvoqt/com/system.h"
#include "kvostd/mt/time_source.h"

namespace {

using kelvora::kvostd::core::controller_idle_wait_result;
using kelvora::kvostd::core::wait_for_controller_idle;
namespace mt = kelvora::kvostd::mt;

// Holds the status poller inside one poll condition while it lives, so that
// the poller's own sleeps neither move an instant time line on nor count
// among its sleeps. The client must not be stopped meanwhile: stopping
// waits for the poller.
class parked_poller {
public:
    explicit parked_poller(kelvora::kvoqt::com::com_client_qt& client) : client_(client) {
        client_.add_poll_event(
            [this] {
                std::unique_lock<std::mutex> lock(mutex_);
                parked_ = true;
                released_.wait(lock, [this] { return release_; });
                return false;
            },
            [] {}, this);
        EXPECT_TRUE(ozu_test::eventually([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return parked_;
        }));
    }
    ~parked_poller() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        client_.remove_poll_events(this);
    }

private:
    kelvora::kvoqt::com::com_client_qt& client_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool parked_ = false;
    bool release_ = false;
};

TEST(controller_idle_wait, ends_when_idle_when_disconnected_or_after_sixty_seconds) {
    struct wait_case {
        const char* what;
        QVariantList states;  // what "SystemState" answers, in order
        int connected_probes;  // how many probes answer true; -1 all
        controller_idle_wait_result result;
        std::vector<int> busy_states;  // handed to the callback
        int state_reads;
        int sleeps;
        bool bound_passed_at_once = false;  // another thread moves the time line past the bound
    };
    QVariantList zeros;
    for (int i = 0; i < 300; ++i) zeros.append(0);
    const std::vector<int> busy_241(241, 0);
    const std::vector<wait_case> cases{
        {"idle at once", {1}, -1, controller_idle_wait_result::idle, {}, 1, 0},
        {"idle after two polls", {0, 0, 1}, -1, controller_idle_wait_result::idle, {0, 0}, 3, 2},
        {"busy with another state", {3, 1}, -1, controller_idle_wait_result::idle, {3}, 2, 1},
        {"stays 0", zeros, -1, controller_idle_wait_result::timed_out, busy_241, 241, 240},
        {"bound passed before the first read", {2}, -1, controller_idle_wait_result::timed_out, {2}, 1, 0, true},
        {"not connected", {0}, 0, controller_idle_wait_result::not_connected, {}, 0, 0},
        {"connection lost while busy", {0, 0, 1}, 2, controller_idle_wait_result::not_connected, {0, 0}, 2, 2},
    };

    ozu_test::sim_connection sim;
    kelvora::kvoqt::com::system controller(&sim.client);
    sim.client.start();
    parked_poller parked(sim.client);

    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.server->faults().clear();
        sim.server->faults().script_answers("System", "SystemState", c.states);
        sim.server->calls().clear();
        auto instant = std::make_shared<mt::instant_time_source>();
        mt::scoped_time_source on_instant_time(instant);

        std::vector<int> busy;
        int probes = 0;
        const auto result = wait_for_controller_idle(
            controller,
            [&] {
                const int probe = probes++;
                if (c.bound_passed_at_once && probe == 0) instant->advance(std::chrono::seconds(61));
                return c.connected_probes < 0 || probe < c.connected_probes;
            },
            [&](int state) { busy.push_back(state); });

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(busy, c.busy_states);
        EXPECT_EQ(static_cast<int>(sim.members_called_on("System").size()), c.state_reads);
        std::vector<mt::instant_time_source::sleep_record> expected_sleeps(
            static_cast<std::size_t>(c.sleeps), {std::chrono::milliseconds(250), std::this_thread::get_id()});
        EXPECT_EQ(instant->sleeps(), expected_sleeps);
    }
    // Sixty seconds of waiting passed on the instant time line only.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(controller_idle_wait, needs_no_callback) {
    ozu_test::sim_connection sim;
    kelvora::kvoqt::com::system controller(&sim.client);
    sim.client.start();
    parked_poller parked(sim.client);
    auto instant = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source on_instant_time(instant);

    sim.server->faults().script_answers("System", "SystemState", {0, 2, 1});
    EXPECT_EQ(wait_for_controller_idle(controller, [] { return true; }), controller_idle_wait_result::idle);
    EXPECT_EQ(instant->sleeps().size(), 2u);
}

}  // namespace
