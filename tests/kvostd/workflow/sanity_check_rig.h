#pragma once

// What the tests of both sanity checks share: the simulated controller on a
// scaled time line, with a connected COM core and the two cores a check
// uses; a recorder of a check's result signals and of the two message
// channels; and the means to play the spectroscopy core's part by hand (the
// core accepts the start but the controller measures nothing, and the test
// emits the core's signals).

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/sanity_check_common.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/ticked_loop.h"
#include "tolvo/sigslot_connection.h"

namespace ozu_test {

namespace sanity_sim = kelvora::simulator::instrument;
using kelvora::kvostd::core::spec_core_common::acquired_line;
using kelvora::kvostd::core::spec_core_common::data_acquisition_config;
using spec_state = kelvora::kvostd::core::spec_core_common::state;

struct sanity_check_rig {
    // The spectroscopy core must read the controller's line counter while
    // the simulated run still measures: a run that is over before the first
    // read is never picked up, and a busy machine (a sanitizer build, tests
    // in parallel) can delay that read by a good part of a second. Runs on
    // the simulated controller therefore take a slow time line; runs played
    // by the test take a fast one.
    static constexpr double simulated_run_speed = 4.0;
    // Polls every 20 ms of the fast time line: far more than a played run
    // lasts; the core's own abort ends the poll before they run out.
    static constexpr int still_measuring_answers = 200000;

    explicit sanity_check_rig(double speed = 50.0)
        : time(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(speed)) {
        server->calls().enable(true);
        com.connect();
        spectroscopy = std::make_unique<kelvora::kvostd::core::spec_core>(com);
        scan_head = std::make_unique<kelvora::kvostd::core::scan_head_core>(com);
        // The core's own reports, not those the test plays from its thread.
        core_report_watch = spectroscopy->signals_pi().state_changed.target().connect(
            [cell = core_report, test = std::this_thread::get_id()](spec_state s) {
                if (std::this_thread::get_id() != test) cell->store(static_cast<int>(s));
            });
        server->calls().clear();
    }
    ~sanity_check_rig() {
        scan_head.reset();
        spectroscopy.reset();
    }

    // The spectroscopy core then refuses every start and publishes nothing.
    void hold_controller_busy() { world.begin_activity("test hold", 1e9); }
    // The spectroscopy core then accepts a start, but the controller never
    // measures: the core publishes only its "running" reports until the run
    // is aborted (by the check, or by end_core_run()).
    void measure_nothing() {
        server->faults().ignore_calls("Spec", "Start");
        // Answered as still measuring: the connection's poll after the start
        // would otherwise find the run over at once, and the core would read
        // lines of its own (all zero) before or among the test's.
        QVariantList measuring;
        measuring.reserve(still_measuring_answers);
        for (int i = 0; i < still_measuring_answers; ++i) measuring.append(true);
        server->faults().script_answers("Spec", "IsMeasuring", measuring);
    }
    // Brings a run that measures nothing back to idle, so that the core
    // accepts the next start; its own reports reach whoever still listens.
    // Returns once the core has reported that idle (it may have been aborted
    // by the check already): the report comes from the core's worker after
    // the abort has returned, and a check started before it came would take
    // it for the end of its own run.
    bool end_core_run() {
        spectroscopy->abort();
        return eventually([&] { return core_report->load() == static_cast<int>(spec_state::idle); });
    }

    // The test as the spectroscopy core.
    void deliver(std::uint64_t line, const acquired_line& lines) {
        spectroscopy->signals_pi().lines_acquired.target().emit(line, lines);
    }
    void report(spec_state state) { spectroscopy->signals_pi().state_changed.target().emit(state); }
    // True once the check's run task has connected its slots and the core
    // has asked the controller to start, `runs` times since the rig was made.
    bool run_started(std::size_t runs = 1) {
        return eventually([&] { return calls_to("Spec", "Start") >= runs; });
    }

    std::size_t calls_to(const QString& object, const QString& member) const {
        std::size_t n = 0;
        for (const auto& e : server->calls().entries()) n += e.object == object && e.member == member;
        return n;
    }

    std::vector<QString> spec_members_called() const {
        std::vector<QString> members;
        for (const auto& e : server->calls().entries())
            if ((e.object == "Spec" || e.object == "ScanHead") && e.kind != sanity_sim::call_kind::create &&
                e.kind != sanity_sim::call_kind::release)
                members.push_back(e.member);
        return members;
    }

    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed{time};
    sanity_sim::world world{1, sanity_sim::default_sample()};
    std::shared_ptr<sanity_sim::controller_server> server = sanity_sim::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        sanity_sim::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    std::unique_ptr<kelvora::kvostd::core::spec_core> spectroscopy;
    std::unique_ptr<kelvora::kvostd::core::scan_head_core> scan_head;
    // Shared with the slot, which the core's worker may still run while the rig goes.
    std::shared_ptr<std::atomic<int>> core_report = std::make_shared<std::atomic<int>>(-1);
    tolvo::sigslot_connection core_report_watch;
};

// One deflection line, as the core publishes the first line of the first segment.
inline acquired_line deflection_line(std::vector<std::int32_t> samples, double min, double range) {
    data_acquisition_config::data_line line;
    line.conversion = 2;
    line.min = min;
    line.range = range;
    line.data = std::move(samples);
    return {{line}};
}

inline std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The check's signals, the core's state reports and the messages, in the
// order they came, each with the thread it came on.
class check_recorder {
public:
    struct entry {
        std::string what;
        std::thread::id thread;
        std::string thread_name;
    };

    explicit check_recorder(kelvora::kvostd::workflow::sanity_check_common::signal_refs signals,
                            kelvora::kvostd::core::spec_core* spectroscopy = nullptr) {
        connections_.push_back(signals.on_aborted.connect([this] { add("on_aborted"); }));
        connections_.push_back(signals.on_done.connect([this] { add("on_done"); }));
        connections_.push_back(signals.on_unused.connect([this] { add("on_unused"); }));
        connections_.push_back(signals.on_failed.connect([this] { add("on_failed"); }));
        auto& channels = kelvora::kvostd::app_framework::app_messages::instance();
        connections_.push_back(channels.error_channel.connect(
            [this](auto message) { add("error: " + message.text_ + (message.answer_ ? " (with answer)" : "")); }));
        connections_.push_back(channels.info_channel.connect(
            [this](auto message) { add("info: " + message.text_ + (message.answer_ ? " (with answer)" : "")); }));
        if (spectroscopy != nullptr)
            connections_.push_back(spectroscopy->signals_pi().state_changed.connect([this](spec_state s) {
                if (s == spec_state::idle) add("core idle");
            }));
    }

    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        entries_.push_back({what, std::this_thread::get_id(), current_thread_name()});
        changed_.notify_all();
    }

    // Waits on the scaled time line until `what` has come `count` times.
    bool wait_for(const std::string& what, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return kelvora::kvostd::mt::wait_for(changed_, lock, std::chrono::seconds(600),
                                             [&] { return count_locked(what) >= count; });
    }

    std::vector<entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.what);
        return out;
    }
    std::size_t count(const std::string& what) const {
        std::lock_guard lock(mutex_);
        return count_locked(what);
    }

private:
    std::size_t count_locked(const std::string& what) const {
        std::size_t n = 0;
        for (const auto& e : entries_) n += e.what == what;
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<entry> entries_;
    std::vector<tolvo::sigslot_connection> connections_;
};

// The progress texts the tracker reported.
class progress_texts {
public:
    progress_texts()
        : connection_(
              kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& t) {
                  std::lock_guard lock(mutex_);
                  texts_.push_back(t);
              })) {}
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    bool saw(const std::string& text) const {
        for (const auto& t : texts())
            if (t == text) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    tolvo::sigslot_connection connection_;
};

// A check over a rig whose controller measures nothing: the test emits the
// lines and idle reports of the run the core started.
template <class Check>
struct played_check {
    played_check() {
        rig.measure_nothing();
        check = std::make_unique<Check>(*rig.scan_head, *rig.spectroscopy);
        recorder = std::make_unique<check_recorder>(check->signals_pi());
    }
    ~played_check() {
        check.reset();
        recorder.reset();
    }

    sanity_check_rig rig;
    std::unique_ptr<Check> check;
    std::unique_ptr<check_recorder> recorder;
};

}  // namespace ozu_test
