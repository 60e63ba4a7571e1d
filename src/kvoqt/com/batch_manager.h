#pragma once

// The batch manager accessor on the controller's "BatchManager" object, by
// the accessor call pattern, plus the watch of a batch run.
//
// start(n) asks first whether the controller is idle (an operation of its
// own), then, connected, resets the last-reported state to idle and starts
// the run. Only a start from idle registers a poll event; its condition
// reads paused, else working, else idle (one task per read), reports the
// state when it differs from the last one reported and ends at the first
// poll that sees the controller idle. A start during a run adds no event,
// but its reset makes the earlier event report `working` once more. State
// callbacks run on the poller thread.

#include <atomic>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/batch_manager_accessor.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::com {

class batch_manager : public kvostd::controller::batch_manager_accessor, public accessor_helper {
public:
    explicit batch_manager(com_client_qt* client);
    // Removes a pending watch first; the callbacks are then dropped uncalled.
    ~batch_manager() override;

protected:
    tolvo::sigslot_connection do_connect_state_changed(state_callback callback) override;
    int do_current_point_index() override;
    bool do_is_idle() override;
    bool do_is_paused() override;
    bool do_is_stop_flag() override;
    bool do_is_unconfigured() override;
    bool do_is_working() override;
    int do_append_new_point_record() override;
    void do_create_new_configuration() override;
    void do_pause() override;
    void do_set_point_record_argument(int record, const std::string& name, const std::string& value) override;
    void do_set_point_record_point(int record, int point, double value) override;
    void do_set_script(const std::string& script) override;
    void do_start(int count) override;
    void do_stop() override;

private:
    bool read(const char* property);
    void call(const char* signature);
    // The poll condition of a run: true once the controller is idle.
    bool check_state();

    tolvo::sigslot_unorderedslots::signal<void(state)> state_changed_;
    // Written by the start task on the COM thread and by the check on the
    // poller thread.
    std::atomic<state> last_reported_{state::idle};
};

}  // namespace kelvora::kvoqt::com
