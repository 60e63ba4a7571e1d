/*
 * Holds the controller's wrapper objects and runs the poll events that accessors register.
 * do_init_com() creates the application, fetches its sub-objects and posts poll_loop() to the
 * poller thread. There each cycle copies the event list and hands the events to poll_event(),
 * which runs an action once its condition holds. For shutdown, prepare_exit() brings the poller to
 * rest and do_exit_com() then releases the objects. poll_mutex_ guards the event list, while an
 * event's running_ lock covers its functions, so that a removal can wait for one in progress.
 */
#include "kvoqt/com/com_client_qt.h"

#include <boost/exception/diagnostic_information.hpp>

#include <algorithm>
#include <utility>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::com {

namespace {

using kelvora::platform::automation::dispatch_interface;
using kvostd::util::log;
using kvostd::util::log_level;

const char* const com_client_logger = "com_client_qt";

// The event whose function the poller thread is running, so that a removal
// from inside that function does not wait for itself.
thread_local const com_client_qt::poll_event_type* running_event = nullptr;

// Inside a catch handler.
void log_poll_failure() {
    log(log_level::error, com_client_logger,
        " poller: Exception: " + boost::current_exception_diagnostic_information(true));
}

// The sub-object `name` of `parent`, wrapped; an empty wrapper when the
// parent has none (or is itself empty).
template <class Wrapper>
std::unique_ptr<Wrapper> sub_object(kelvora::platform::automation::automation_object& parent, const char* name) {
    return std::make_unique<Wrapper>(parent.property(name).value<dispatch_interface*>());
}

}  // namespace

com_client_qt::com_client_qt(com_timing timing)
    : status_poller_thread_("kelvora::kvoqt::com::spectroscopy::status_poller_thread_",
                            [](std::exception_ptr failure) {
                                try {
                                    // Rethrown so that log_poll_failure() finds a current
                                    // exception to describe.
                                    std::rethrow_exception(failure);
                                } catch (...) {
                                    log_poll_failure();
                                }
                            }),
      poll_period_(timing.poll),
      timing_(timing) {}

com_client_qt::~com_client_qt() {
    // A destructor must not let an exception out. The steps after the handler repeat the halt and
    // the clearing, so the poller is brought to rest even when stop() has failed part way.
    try {
        stop();
    } catch (...) {
        log(log_level::error, com_client_logger,
            "stop() in the destructor: " + boost::current_exception_diagnostic_information(true));
    }
    halt_poller();
    status_poller_thread_.clear_queue(true);
    // No task may touch this object's members once they start to go.
    drop_queued_tasks_and_wait();
}

bool com_client_qt::is_connected() const {
    return connected_.load();
}

std::string com_client_qt::version() const {
    // Empty before do_init_com() has created the application object and again after
    // release_objects().
    if (!application_) return {};
    return application_->property("Version").toString().toStdString();
}

std::string com_client_qt::process_name() const {
    return "V2700.exe";
}

void com_client_qt::add_poll_event(std::function<bool()> condition, std::function<void()> action, const void* owner) {
    auto event = std::make_shared<poll_event_type>();
    event->condition_ = std::move(condition);
    event->action_ = std::move(action);
    // The owner serves only as a key for remove_poll_events() and is compared, never dereferenced.
    event->owner_ = owner;
    std::lock_guard<std::mutex> lock(poll_mutex_);
    // A cycle already under way works on its own copy of the list, so a new event is first checked
    // in the next cycle.
    poll_events_.push_back(std::move(event));
}

// Works in two steps: the owner's events leave the list under poll_mutex_, then each is marked
// under its own lock. Taking that lock waits for a function in progress, so after the return none
// of these events runs, except one that made this call itself. The caller must not hold a lock
// that a condition or action needs.
void com_client_qt::remove_poll_events(const void* owner) {
    std::vector<std::shared_ptr<poll_event_type>> removed;
    {
        std::lock_guard<std::mutex> lock(poll_mutex_);
        auto kept = std::stable_partition(poll_events_.begin(), poll_events_.end(),
                                          [owner](const auto& event) { return event->owner_ != owner; });
        removed.assign(kept, poll_events_.end());
        poll_events_.erase(kept, poll_events_.end());
    }
    // poll_mutex_ is released by now. A running action may itself call add_poll_event(), which
    // needs that mutex, and waiting for the action while holding it would block both threads.
    for (const auto& event : removed) {
        if (event.get() == running_event) {
            event->removed_ = true;  // the poller thread holds running_ already
            continue;
        }
        std::lock_guard<std::mutex> running(event->running_);
        // The mark is needed besides the erasure, because the poller's copy of the list may still
        // contain the event.
        event->removed_ = true;
    }
}

void com_client_qt::do_init_com() {
    log(log_level::debug, com_client_logger, "do_init_com start");
    application_ = std::make_unique<Kelvora_V2700::Application>();
    connected_ = true;
    Kelvora_V2700::Application& application = *application_;
    approach_ = sub_object<Kelvora_V2700::IProxyApproach>(application, "Approach");
    scan_ = sub_object<Kelvora_V2700::IProxyScan>(application, "Scan");
    stage_ = sub_object<Kelvora_V2700::IProxyStage>(application, "Stage");
    spec_ = sub_object<Kelvora_V2700::IProxySpec>(application, "Spec");
    video_ = sub_object<Kelvora_V2700::IProxyVideo>(application, "Video");
    system_ = sub_object<Kelvora_V2700::IProxySystem>(application, "System");
    operating_mode_ = sub_object<Kelvora_V2700::IProxyOperatingMode>(application, "OperatingMode");
    zcontroller_ = sub_object<Kelvora_V2700::IProxyZController>(application, "ZController");
    scan_head_ = sub_object<Kelvora_V2700::IProxyScanHead>(application, "ScanHead");
    // ThermalTuning and DeflectionCalibration are properties of the scan head, not of the
    // application, so scan_head_ has to be set before them.
    thermal_tuning_ = sub_object<Kelvora_V2700::IProxyThermalTuning>(*scan_head_, "ThermalTuning");
    cantilever_list_ = sub_object<Kelvora_V2700::IProxyCantileverList>(application, "CantileverList");
    deflection_calibration_ =
        sub_object<Kelvora_V2700::IProxyDeflectionCalibration>(*scan_head_, "DeflectionCalibration");
    batch_manager_ = sub_object<Kelvora_V2700::IProxyBatchManager>(application, "BatchManager");
    log(log_level::debug, com_client_logger, "do_init_com initiated");

    // Cleared before the loop is posted. After an earlier disconnect the flag is still true, and
    // the new loop would return at once.
    stop_polling_ = false;
    status_poller_thread_.post([this] { poll_loop(); });
    log(log_level::debug, com_client_logger, "do_init_com poller started");
}

void com_client_qt::do_exit_com() {
    // The poller was brought to rest by prepare_exit() on the calling
    // thread; waiting for it here could wait for a task queued behind this
    // one.
    halt_poller();
    status_poller_thread_.clear_queue(false);
    release_objects();
}

void com_client_qt::prepare_exit() {
    // The flag comes first: the loop then starts no further condition, and poll_event() does not
    // log the dropped-call error as a failure.
    halt_poller();
    // A condition waiting on a queued accessor call is released with the
    // dropped-call error and the loop returns.
    drop_queued_tasks();
    status_poller_thread_.clear_queue(true);
}

void com_client_qt::halt_poller() {
    stop_polling_ = true;
}

// Sub-objects go before the objects they were fetched from: the two scan head children before
// scan_head_, and the application last. Poll events are left in their list.
void com_client_qt::release_objects() {
    batch_manager_.reset();
    deflection_calibration_.reset();
    cantilever_list_.reset();
    thermal_tuning_.reset();
    scan_head_.reset();
    zcontroller_.reset();
    operating_mode_.reset();
    system_.reset();
    video_.reset();
    scan_.reset();
    spec_.reset();
    stage_.reset();
    approach_.reset();
    application_.reset();
    connected_ = false;
}

void com_client_qt::poll_loop() {
    while (!stop_polling_) {
        std::vector<std::shared_ptr<poll_event_type>> cycle;
        {
            std::lock_guard<std::mutex> lock(poll_mutex_);
            // The copy shares ownership of the events and lets them run without poll_mutex_, so
            // conditions and actions can add or remove events themselves.
            cycle = poll_events_;
        }
        bool fired = false;
        for (const auto& event : cycle) {
            if (stop_polling_) break;
            // poll_event() stands on the left of the ||. With the operands swapped, the first
            // event that fired would keep the rest of the cycle from being checked.
            fired = poll_event(*event) || fired;
        }
        if (fired) {
            std::lock_guard<std::mutex> lock(poll_mutex_);
            // fired_ is written only on this thread, in poll_event(), so reading it here needs no
            // event lock.
            std::erase_if(poll_events_, [](const auto& event) { return event->fired_; });
        }
        // Drops the copy before the sleep, so that removed events and what their functions
        // captured are not kept alive through the pause.
        cycle.clear();
        // The pause follows the checks, so the time between two polls is the period plus the
        // duration of the cycle.
        kvostd::mt::sleep_for(poll_period_);
    }
}

bool com_client_qt::poll_event(poll_event_type& event) {
    // Held through both condition and action, which is what remove_poll_events() waits on. The
    // flags are tested only after locking, since a removal may have come in since the list was
    // copied.
    std::lock_guard<std::mutex> running(event.running_);
    if (event.removed_ || event.fired_) return false;
    running_event = &event;
    // Resets running_event on every way out. Declared after the lock, it is destroyed first, so
    // the pointer is cleared while running_ is still held.
    struct clear_running {
        ~clear_running() { running_event = nullptr; }
    } clear;

    bool holds = false;
    try {
        holds = event.condition_();
    } catch (...) {
        // A condition cut off by stop() (its call dropped) is no failure.
        if (stop_polling_) return false;
        // Only the first failure of a series is logged. Three failing polls, a good one and
        // another failure give two log entries, and the event stays registered throughout.
        if (!event.failing_) log_poll_failure();
        event.failing_ = true;
        return false;
    }
    event.failing_ = false;
    // When polling is being stopped, a condition that holds is not acted on. The event remains
    // unfired in the list and can be checked by a later loop.
    if (!holds || stop_polling_) return false;

    try {
        if (event.action_) event.action_();
    } catch (...) {
        // An action that throws still counts as fired and is not tried again.
        log_poll_failure();
    }
    // Releases the captured callback here, on the poller thread and under running_, without
    // waiting for the event itself to go.
    event.action_ = nullptr;
    event.fired_ = true;
    return true;
}

}  // namespace kelvora::kvoqt::com
