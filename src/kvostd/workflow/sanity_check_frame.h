#pragma once

// sanity_check_frame: the machinery both sanity checks run on. A check
// records four short force curves through the spectroscopy core, reduces
// each curve to one number in raw units, scales it to the deflection line's
// unit, and once the core reports idle decides whether the sum of a quarter
// of each number stands clear of the noise.
//
// The frame owns the four result signals, the worker "<check>_sm_ato", the
// machine, the progress item and the connections to the core; the check
// (a sanity_check_behaviour) supplies its parameter block, its statistic,
// its decision and its reports.
//
// The run, on the worker unless said otherwise:
//   start task (the check's)   stores its inputs, processes the start event
//   prepare task               progress item (4 steps, started, stepped once);
//                              the check's parameter block, a 2 x 2 map of
//                              1 um, automatic capture off; start_e
//   run task                   connects the state slot (held A) and the data
//                              slot (held B), then starts the core; when the
//                              core refuses the start (the controller busy),
//                              drops both slots, logs at error and processes
//                              failed_e
//   data slot (core's thread)  steps the progress item; takes the deflection
//                              line; adds the check's scaled statistic;
//                              disconnects itself after line 3
//   state slot (core's thread) on idle: disconnects itself, finishes the
//                              progress item, decides, processes done_e or
//                              failed_e; aborting, abort_done_e (an abort
//                              that this report met under way)
//   passed / failed task       the check's report, then on_done / on_failed
//
// The abort: abort() processes abort_e on the caller's thread. In idle_s it
// finishes at once ("abort done"). Otherwise the abort task connects an
// abort slot to the core's state signal and aborts the core; the slot
// processes abort_done_e on the core's next idle report. When this run never
// started the core, or the core already reported idle for it, no report will
// come: the abort task then processes abort_done_e itself (and drops its
// slot), so an abort always finishes. "abort done" logs, finishes the
// progress item and emits on_aborted. An abort that comes after start() but
// before its start task ran also cancels that start: the task finds the
// abort count moved on and leaves the machine idle, so no check runs on the
// core after its abort was confirmed.
//
// The two checks differ in two points of the abort, set by the
// configuration: where the abort slot is kept (the list of abort
// connections, or held A, which drops the run's state slot) and where
// "abort done" runs (on the thread that processes the event, or posted to
// the worker).
//
// Values that the slots and the tasks share live in atomics; the progress
// handle has a lock of its own. There is no time-out: a core that accepted
// the start and never reports idle keeps the check running (or aborting).
//
// Teardown (shutdown(), also run by the destructor): disconnects held B,
// held A and the abort list; stops posting; stops the worker (queued tasks
// dropped, a running one finished, thread joined); disconnects again what
// that task may have connected; finishes the progress item; then the
// machine goes, and the signals last.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/core/spec_core_common.h"
#include "kvostd/core/spec_parameters.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/sanity_check_common.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

// What a check adds to the frame. Called on the thread named with each.
class sanity_check_behaviour {
public:
    virtual ~sanity_check_behaviour() = default;

    // Worker, prepare task: the block the core runs with.
    virtual core::spec_parameters prepare_parameters() = 0;
    // Worker, run task: before the slots are connected, and after.
    virtual void run_starting() {}
    virtual void run_connected() {}
    // Core's thread: one line's statistic in raw units, then its scaled value.
    virtual double line_statistic(const std::vector<std::int32_t>& samples) = 0;
    virtual void add_line(double value) = 0;
    // Core's thread, on idle: true when the check passed.
    virtual bool decide(bool all_lines_arrived) = 0;
    // Worker: before on_done; before on_failed, and after it.
    virtual void report_passed() = 0;
    virtual void report_failed() = 0;
    virtual void after_failed() {}
};

// The events every check's machine knows.
enum class sanity_check_event { start_check, start, done, failed, abort, abort_done };

// The machine as the frame drives it, whatever the check's state names.
class sanity_check_machine {
public:
    virtual ~sanity_check_machine() = default;
    virtual void process(sanity_check_event event) = 0;
    virtual bool idle() const = 0;
    virtual void post(std::function<void()> task) = 0;
};

class sanity_check_frame;

// The table of both checks, over each check's own state and event types.
namespace sanity_check_rows {

using app_framework::guard;
using app_framework::row;
using app_framework::transition_table;

struct idle_g {
    bool operator()(sanity_check_frame& frame, const auto&) const;
};
struct post_prepare_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};
struct post_run_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};
struct post_abort_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};
struct post_passed_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};
struct post_failed_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};
struct abort_done_a {
    void operator()(sanity_check_frame& frame, const auto&) const;
};

// clang-format off
template <class Idle, class Prepare, class Running, class Aborting,
          class StartCheck, class Start, class Done, class Failed, class Abort, class AbortDone>
using table = transition_table<
    //  source    event       guard           target    action
    row<Idle,     StartCheck, guard<idle_g>,  Prepare,  post_prepare_a>,
    row<Idle,     Abort,                      Idle,     abort_done_a>,
    row<Prepare,  Start,                      Running,  post_run_a>,
    row<Prepare,  Abort,                      Aborting, post_abort_a>,
    row<Running,  Abort,                      Aborting, post_abort_a>,
    row<Running,  Done,                       Idle,     post_passed_a>,
    row<Running,  Failed,                     Idle,     post_failed_a>,
    row<Aborting, AbortDone,                  Idle,     abort_done_a>>;
// clang-format on

}  // namespace sanity_check_rows

class sanity_check_frame : util::non_copyable {
public:
    struct configuration {
        std::string logger;         // the check's logger; its worker's errors go to logger + " SM"
        std::string worker_name;    // "<check>_sm_ato"
        std::string progress_name;  // the progress item's text
        // The set-point check keeps its abort slot in held A (dropping the
        // run's state slot) and runs "abort done" on its worker; the approach
        // check keeps it in the abort list and runs it where the event is
        // processed.
        bool abort_slot_replaces_state_slot = false;
        bool abort_done_on_worker = false;
    };

    // Machine: a machine definition over sanity_check_frame whose
    // state_list and table follow sanity_check_rows, naming its events as
    // sanity_check_event does (start_check_e the check's start event).
    template <class Machine>
    static std::unique_ptr<sanity_check_frame> create(configuration config, core::scan_head_core& scan_head,
                                                      core::spec_core& spectroscopy, sanity_check_behaviour& behaviour);

    ~sanity_check_frame();

    sanity_check_common::signal_refs signals_pi();
    core::scan_head_core& scan_head() { return scan_head_; }
    const std::string& logger() const { return config_.logger; }

    // Posts a task to the worker; nothing once the frame shuts down.
    void post(std::function<void()> task);
    // On start()'s thread: what the start task hands to process_start().
    std::uint64_t start_ticket() const { return aborts_.load(); }
    // On the worker, from the check's start task: starts the check unless an
    // abort came after the ticket was taken.
    void process_start(std::uint64_t ticket);
    // On the caller's thread.
    void abort();
    void finish_progress();
    // Stops everything that could still call the check; idempotent.
    void shutdown();

    // The machine's guard and action bodies; nobody else calls these.
    bool machine_idle() const;
    void post_prepare();
    void post_run();
    void post_abort();
    void post_passed();
    void post_failed();
    void abort_done();

private:
    sanity_check_frame(configuration config, core::scan_head_core& scan_head, core::spec_core& spectroscopy,
                       sanity_check_behaviour& behaviour);

    void prepare_task();
    void run_task();
    void abort_task();
    void passed_task();
    void failed_task();
    void finish_abort();
    void on_lines(tolvo::sigslot_connection& self, std::uint64_t line,
                  const core::spec_core_common::acquired_line& lines);
    void on_state(tolvo::sigslot_connection& self, core::spec_core_common::state state);
    void on_abort_state(tolvo::sigslot_connection& self, core::spec_core_common::state state);
    void hold(tolvo::sigslot_connection& holder, tolvo::sigslot_connection connection);
    void disconnect_all();
    void on_worker_error(std::exception_ptr failure);

    sanity_check_common::signal on_aborted_;
    sanity_check_common::signal on_done_;
    sanity_check_common::signal on_unused_;
    sanity_check_common::signal on_failed_;
    const configuration config_;
    core::scan_head_core& scan_head_;
    core::spec_core& spectroscopy_;
    sanity_check_behaviour& behaviour_;
    std::unique_ptr<mt::active_thread_object> worker_;
    std::unique_ptr<sanity_check_machine> machine_;

    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;

    tolvo::sigslot_scoped_connections abort_connections_;
    // Replaced by the worker's tasks, dropped by shutdown() while a task may
    // still run. Never taken by a slot, so holding it while a disconnect
    // waits for a running slot cannot deadlock.
    std::mutex held_mutex_;
    tolvo::sigslot_connection held_state_;  // held A
    tolvo::sigslot_connection held_lines_;  // held B

    // Of the current run; reset by its prepare task.
    std::atomic<bool> core_started_{false};
    std::atomic<bool> core_idle_seen_{false};
    std::atomic<int> lines_arrived_{0};
    // Every abort() counts; the start being processed holds the count its
    // start() saw. Compared by the start row's guard, under the machine's lock.
    std::atomic<std::uint64_t> aborts_{0};
    std::atomic<std::uint64_t> start_ticket_{0};

    std::mutex post_mutex_;
    bool stopping_ = false;
};

// ------------------------------------------------------------ the machine

template <class Machine>
class sanity_check_machine_for final : public sanity_check_machine {
public:
    sanity_check_machine_for(sanity_check_frame& frame, app_framework::task_runner runner)
        : sm_(frame, std::move(runner)) {}

    void process(sanity_check_event event) override {
        switch (event) {
            case sanity_check_event::start_check:
                sm_.process_event(typename Machine::start_check_e{});
                break;
            case sanity_check_event::start:
                sm_.process_event(typename Machine::start_e{});
                break;
            case sanity_check_event::done:
                sm_.process_event(typename Machine::done_e{});
                break;
            case sanity_check_event::failed:
                sm_.process_event(typename Machine::failed_e{});
                break;
            case sanity_check_event::abort:
                sm_.process_event(typename Machine::abort_e{});
                break;
            case sanity_check_event::abort_done:
                sm_.process_event(typename Machine::abort_done_e{});
                break;
        }
    }

    bool idle() const override {
        return sm_.current_state() ==
               app_framework::state_machine_wrapper<Machine>::template state_index<typename Machine::idle_s>;
    }

    void post(std::function<void()> task) override { sm_.post(std::move(task)); }

private:
    app_framework::state_machine_wrapper<Machine> sm_;
};

template <class Machine>
std::unique_ptr<sanity_check_frame> sanity_check_frame::create(configuration config, core::scan_head_core& scan_head,
                                                               core::spec_core& spectroscopy,
                                                               sanity_check_behaviour& behaviour) {
    std::unique_ptr<sanity_check_frame> frame(
        new sanity_check_frame(std::move(config), scan_head, spectroscopy, behaviour));
    auto* self = frame.get();
    frame->machine_ = std::make_unique<sanity_check_machine_for<Machine>>(
        *frame, [self](std::function<void()> task) { self->post(std::move(task)); });
    return frame;
}

// ------------------------------------------------------------ row bodies

namespace sanity_check_rows {

inline bool idle_g::operator()(sanity_check_frame& frame, const auto&) const {
    return frame.machine_idle();
}
inline void post_prepare_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.post_prepare();
}
inline void post_run_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.post_run();
}
inline void post_abort_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.post_abort();
}
inline void post_passed_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.post_passed();
}
inline void post_failed_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.post_failed();
}
inline void abort_done_a::operator()(sanity_check_frame& frame, const auto&) const {
    frame.abort_done();
}

}  // namespace sanity_check_rows

}  // namespace kelvora::kvostd::workflow
