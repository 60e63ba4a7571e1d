#pragma once

// What the tests of the laser alignment, the cross-talk compensation and the
// cantilever environment share: the simulated controller registered for the
// program's COM core, connected, with the scan-head, cantilever and
// measurement-environment cores over it, and a time line chosen by the test.
//
// The world's clock either follows the program's time source or stands still
// until the test moves it (`clock`). With an instant time source the status
// poller of the controller client moves the time on by itself, 20 ms per
// cycle as fast as it runs; a test that counts the workflow's polls against
// the world therefore takes a wait_driven_time_source.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/mt/time_source.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/instrument/manual_clock.h"
#include "simulator/world.h"

namespace ozu_test {

// Time that moves only when a thread waits on it with a deadline: the wait
// returns at once, with the time at its deadline, and is recorded with its
// thread. Sleeps leave the time alone and pause for a millisecond of real
// time, so that the controller client's status poller neither moves the
// world on nor spins.
class wait_driven_time_source final : public kelvora::kvostd::mt::time_source {
public:
    struct wait_record {
        duration length;
        std::thread::id thread;
    };

    wait_driven_time_source() : now_(clock::now()) {}

    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_until(time_point) override { pause(); }

    std::vector<wait_record> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    std::vector<duration> waits_of(std::thread::id thread) const {
        std::vector<duration> lengths;
        for (const auto& w : waits())
            if (w.thread == thread) lengths.push_back(w.length);
        return lengths;
    }

private:
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    void do_sleep_for(duration) override { pause(); }
    bool do_wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                       const predicate& ready) override {
        {
            std::lock_guard lock(mutex_);
            if (deadline > now_) {
                waits_.push_back({deadline - now_, std::this_thread::get_id()});
                now_ = deadline;
            }
        }
        return ready();
    }

    mutable std::mutex mutex_;
    time_point now_;
    std::vector<wait_record> waits_;
};

struct cantilever_step_rig_options {
    // False: the world's clock stands still until `clock` is advanced.
    bool world_follows_time_source = true;
    // The laser as the scan-head core finds it when it is built.
    bool laser_on = true;
};

struct cantilever_step_rig {
    using options = cantilever_step_rig_options;

    explicit cantilever_step_rig(std::shared_ptr<kelvora::kvostd::mt::time_source> source, options o = {})
        : time(std::move(source)),
          installed(time),
          world(1, kelvora::simulator::instrument::default_sample(),
                o.world_follows_time_source ? kelvora::simulator::instrument::clock_function{} : clock.function()),
          server(kelvora::simulator::instrument::controller_server::create(world)),
          registration(
              kelvora::simulator::instrument::controller_class_id,
              [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }),
          com([](const std::string&) {}) {
        auto laser = world.laser();
        laser.on = o.laser_on;
        world.set_laser(laser);
        server->calls().enable(true);
        com.connect();
        scan_head = std::make_unique<kelvora::kvostd::core::scan_head_core>(com);
        cantilever = std::make_unique<kelvora::kvostd::core::cantilever_core>(com);
        environment = std::make_unique<kelvora::kvostd::core::measurement_environment_core>(com);
        server->calls().clear();
    }
    ~cantilever_step_rig() {
        environment.reset();
        cantilever.reset();
        scan_head.reset();
    }

    // The scan head's members called since the cores were built, in order;
    // writes marked with a leading "=".
    std::vector<QString> scan_head_calls() const {
        std::vector<QString> members;
        for (const auto& e : server->calls().entries()) {
            using kelvora::simulator::instrument::call_kind;
            if (e.object != "ScanHead" || e.kind == call_kind::create || e.kind == call_kind::release) continue;
            members.push_back(e.kind == call_kind::put ? "=" + e.member : e.member);
        }
        return members;
    }
    // The answers of the scan head's reads of `member`, in order.
    std::vector<QVariant> scan_head_answers(const QString& member) const {
        std::vector<QVariant> answers;
        for (const auto& e : server->calls().entries())
            if (e.object == "ScanHead" && e.member == member &&
                e.kind != kelvora::simulator::instrument::call_kind::put)
                answers.push_back(e.answer);
        return answers;
    }
    std::vector<QVariant> scan_head_writes(const QString& member) const {
        std::vector<QVariant> values;
        for (const auto& e : server->calls().entries())
            if (e.object == "ScanHead" && e.member == member &&
                e.kind == kelvora::simulator::instrument::call_kind::put)
                values.push_back(e.arguments.value(0));
        return values;
    }

    std::shared_ptr<kelvora::kvostd::mt::time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed;
    manual_clock clock;
    kelvora::simulator::instrument::world world;
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server;
    kelvora::platform::automation::scoped_server_registration registration;
    kelvora::kvostd::core::com_core com;
    std::unique_ptr<kelvora::kvostd::core::scan_head_core> scan_head;
    std::unique_ptr<kelvora::kvostd::core::cantilever_core> cantilever;
    std::unique_ptr<kelvora::kvostd::core::measurement_environment_core> environment;
};

}  // namespace ozu_test
