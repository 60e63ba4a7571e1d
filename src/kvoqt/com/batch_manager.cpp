/*
 * Controls batch runs on the controller and tells subscribers about changes of the run's state.
 * Commands and queries are single accesses. do_start() additionally registers check_state() as a
 * poll condition, which reads the state on the poller thread and emits state_changed_ when it
 * differs from last_reported_. That atomic is shared by the start and the check.
 */
#include "kvoqt/com/batch_manager.h"

#include <utility>

namespace kelvora::kvoqt::com {

batch_manager::batch_manager(com_client_qt* client) : accessor_helper(client) {}

batch_manager::~batch_manager() {
    // The watch captures `this` and uses state_changed_ and last_reported_, so it has to be gone
    // before those members are destroyed.
    remove_poll_events();
}

bool batch_manager::read(const char* property) {
    return read_from<bool>(&com_client_qt::batch_manager, property);
}

void batch_manager::call(const char* signature) {
    call_on<void>(&com_client_qt::batch_manager, signature);
}

// A run seen as working, paused, working, idle emits those four states in turn, and the last poll
// returns true and ends the watch. If none of the three flags is set, the state counts as idle for
// the report, but the result stays false and the watch goes on.
bool batch_manager::check_state() {
    state now = state::idle;
    bool done = false;
    if (is_paused()) {
        now = state::paused;
    } else if (is_working()) {
        now = state::working;
    } else {
        done = is_idle();
    }
    // exchange stores the new state and yields the old one in one step, so a reset by do_start()
    // on the COM thread cannot fall between the comparison and the write.
    if (last_reported_.exchange(now) != now) state_changed_.emit(now);
    return done;
}

tolvo::sigslot_connection batch_manager::do_connect_state_changed(state_callback callback) {
    return state_changed_.connect(std::move(callback));
}

int batch_manager::do_current_point_index() {
    return com_access<int>(
        [](com_client_qt& c) { return read_property<int>(*c.batch_manager(), "CurrentPointIndex"); });
}

bool batch_manager::do_is_idle() {
    return read("IsIdle");
}
bool batch_manager::do_is_paused() {
    return read("IsPaused");
}
bool batch_manager::do_is_stop_flag() {
    return read("IsStopFlag");
}
bool batch_manager::do_is_unconfigured() {
    return read("IsUnconfigured");
}
bool batch_manager::do_is_working() {
    return read("IsWorking");
}

int batch_manager::do_append_new_point_record() {
    return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.batch_manager(), "AppendNewPointRecord()"); });
}

void batch_manager::do_create_new_configuration() {
    call("CreateNewConfiguration()");
}

void batch_manager::do_pause() {
    call("Pause()");
}

void batch_manager::do_set_point_record_argument(int record, const std::string& name, const std::string& value) {
    com_access<void>([record, &name, &value](com_client_qt& c) {
        invoke<void>(*c.batch_manager(), "SetPointRecordArgument(int,QString,QString)", record,
                     to_controller_text(name), to_controller_text(value));
    });
}

void batch_manager::do_set_point_record_point(int record, int point, double value) {
    com_access<void>([record, point, value](com_client_qt& c) {
        // The arguments reach qt_metacall as bare addresses without conversion, so their types
        // must stay int, int and double as in the signature.
        invoke<void>(*c.batch_manager(), "SetPointRecordPoint(int,int,double)", record, point, value);
    });
}

void batch_manager::do_set_script(const std::string& script) {
    com_access<void>([&script](com_client_qt& c) {
        invoke<void>(*c.batch_manager(), "SetScript(QString)", to_controller_text(script));
    });
}

void batch_manager::do_start(int count) {
    // Asked before the start, because afterwards the answer would describe the new run. A run
    // already in progress keeps its existing watch.
    const bool was_idle = is_idle();
    com_access<void>([this, count](com_client_qt& c) {
        // A new run is reported from its first state on, even one equal to
        // the last state reported.
        last_reported_ = state::idle;
        invoke<void>(*c.batch_manager(), "Start(int)", count);
    });
    // Registered after the start, since an earlier check could still see the old idle state and
    // end the watch. The action is empty because the condition does the reporting.
    if (was_idle) add_poll_event([this] { return check_state(); }, [] {});
}

void batch_manager::do_stop() {
    call("Stop()");
}

}  // namespace kelvora::kvoqt::com
