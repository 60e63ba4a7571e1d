#pragma once

// The connection to the controller software: its `Application` automation
// object and the thirteen objects below it, created on the COM thread at each
// start() and deleted there at each stop(), and the status poller.
//
// The status poller turns controller states into completion callbacks. An
// accessor that starts an activity registers a poll event: a condition (for
// example "the approach motor no longer moves") and an action run once, the
// first time the condition holds. While connected, a thread of its own
// evaluates the pending events every poll period, in registration order, on a
// copy of the list, so conditions and actions may register new events (first
// evaluated in the next cycle) and run with no lock held. Events registered
// while disconnected wait for the next connection; events that never fire
// stay across disconnections.
//
// A condition or action that throws does not end polling: the failure is
// logged under "com_client_qt", a failed action counts as run, a failed
// condition keeps its event pending (logged only at the first failure in a
// row). A condition cut off by stop() keeps its event and logs nothing.
//
// Lifetimes: events name their owner (the accessor that registered them);
// remove_poll_events(owner) returns only once none of the owner's functions
// runs or will run, so an accessor calls it first in its destructor. stop()
// and the destructor bring the poller to rest from the calling thread before
// the COM thread deletes the objects.
//
// With no server registered for the controller's class, `Application` and its
// objects stay null but the client counts as connected: reads give defaults.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvoqt/com/com_timing.h"
#include "kvoqt/com/kelvora_v2700/application.h"
#include "kvoqt/com/kelvora_v2700/iproxy_approach.h"
#include "kvoqt/com/kelvora_v2700/iproxy_batch_manager.h"
#include "kvoqt/com/kelvora_v2700/iproxy_cantilever_list.h"
#include "kvoqt/com/kelvora_v2700/iproxy_deflection_calibration.h"
#include "kvoqt/com/kelvora_v2700/iproxy_operating_mode.h"
#include "kvoqt/com/kelvora_v2700/iproxy_scan.h"
#include "kvoqt/com/kelvora_v2700/iproxy_scan_head.h"
#include "kvoqt/com/kelvora_v2700/iproxy_spec.h"
#include "kvoqt/com/kelvora_v2700/iproxy_stage.h"
#include "kvoqt/com/kelvora_v2700/iproxy_system.h"
#include "kvoqt/com/kelvora_v2700/iproxy_thermal_tuning.h"
#include "kvoqt/com/kelvora_v2700/iproxy_video.h"
#include "kvoqt/com/kelvora_v2700/iproxy_zcontroller.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvowin32/com/com_client.h"

namespace kelvora::kvoqt::com {

class com_client_qt : public kvowin32::com::com_client {
public:
    struct poll_event_type {
        std::function<bool()> condition_;
        std::function<void()> action_;
        // The accessor that registered the event; null for none.
        const void* owner_ = nullptr;

        // Held by the poller while a function of this event runs; taken by
        // remove_poll_events() to wait for it.
        std::mutex running_;
        bool removed_ = false;  // under running_
        bool fired_ = false;    // poller thread only
        bool failing_ = false;  // poller thread only
    };

    explicit com_client_qt(com_timing timing = {});
    ~com_client_qt() override;

    bool is_connected() const override;
    std::string version() const override;
    std::string process_name() const override;

    const com_timing& timing() const { return timing_; }

    // Object getters, for tasks on the COM thread while connected.
    std::unique_ptr<Kelvora_V2700::Application>& application() { return application_; }
    std::unique_ptr<Kelvora_V2700::IProxyApproach>& approach() { return approach_; }
    std::unique_ptr<Kelvora_V2700::IProxyScan>& scan() { return scan_; }
    std::unique_ptr<Kelvora_V2700::IProxyStage>& stage() { return stage_; }
    std::unique_ptr<Kelvora_V2700::IProxySpec>& spec() { return spec_; }
    std::unique_ptr<Kelvora_V2700::IProxyVideo>& video() { return video_; }
    std::unique_ptr<Kelvora_V2700::IProxySystem>& system() { return system_; }
    std::unique_ptr<Kelvora_V2700::IProxyOperatingMode>& operating_mode() { return operating_mode_; }
    std::unique_ptr<Kelvora_V2700::IProxyZController>& zcontroller() { return zcontroller_; }
    std::unique_ptr<Kelvora_V2700::IProxyScanHead>& scan_head() { return scan_head_; }
    std::unique_ptr<Kelvora_V2700::IProxyThermalTuning>& thermal_tuning() { return thermal_tuning_; }
    std::unique_ptr<Kelvora_V2700::IProxyCantileverList>& cantilever_list() { return cantilever_list_; }
    std::unique_ptr<Kelvora_V2700::IProxyDeflectionCalibration>& deflection_calibration() {
        return deflection_calibration_;
    }
    std::unique_ptr<Kelvora_V2700::IProxyBatchManager>& batch_manager() { return batch_manager_; }

    // Registers an event; any thread, also while disconnected. Runs neither
    // function and makes no COM access.
    void add_poll_event(std::function<bool()> condition, std::function<void()> action, const void* owner = nullptr);
    // Drops `owner`'s events and returns once none of their functions runs
    // or will run. From the poller thread (an action removing its own owner's
    // events) it does not wait for the function that is running there.
    void remove_poll_events(const void* owner);

protected:
    void do_init_com() override;
    void do_exit_com() override;
    void prepare_exit() override;

private:
    void poll_loop();
    // Evaluates one event; true when it fired.
    bool poll_event(poll_event_type& event);
    void halt_poller();
    void release_objects();

    std::unique_ptr<Kelvora_V2700::Application> application_;
    std::unique_ptr<Kelvora_V2700::IProxyApproach> approach_;
    std::unique_ptr<Kelvora_V2700::IProxyScan> scan_;
    std::unique_ptr<Kelvora_V2700::IProxyStage> stage_;
    std::unique_ptr<Kelvora_V2700::IProxySpec> spec_;
    std::unique_ptr<Kelvora_V2700::IProxyVideo> video_;
    std::unique_ptr<Kelvora_V2700::IProxySystem> system_;
    std::unique_ptr<Kelvora_V2700::IProxyOperatingMode> operating_mode_;
    std::unique_ptr<Kelvora_V2700::IProxyZController> zcontroller_;
    std::unique_ptr<Kelvora_V2700::IProxyScanHead> scan_head_;
    std::unique_ptr<Kelvora_V2700::IProxyThermalTuning> thermal_tuning_;
    std::unique_ptr<Kelvora_V2700::IProxyCantileverList> cantilever_list_;
    std::unique_ptr<Kelvora_V2700::IProxyDeflectionCalibration> deflection_calibration_;
    std::unique_ptr<Kelvora_V2700::IProxyBatchManager> batch_manager_;
    // Set and cleared with application_, so that any thread may ask.
    std::atomic<bool> connected_{false};

    kvostd::mt::active_thread_object status_poller_thread_;
    std::atomic<bool> stop_polling_{false};
    std::vector<std::shared_ptr<poll_event_type>> poll_events_;
    std::mutex poll_mutex_;
    std::chrono::milliseconds poll_period_;
    com_timing timing_;
};

}  // namespace kelvora::kvoqt::com
