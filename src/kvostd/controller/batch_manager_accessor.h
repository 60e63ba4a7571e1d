#pragma once

// The road to the controller software's batch manager: a configuration of
// point records (points and named arguments) and a script, which the
// controller runs while reporting the index of its current point.
//
// Operations block until the controller has answered; while it is not
// connected reads give false or 0 and the other operations do nothing.
// Texts go to the controller up to their first NUL character. A start from
// the idle state watches the run and reports every change of the batch state
// to the connected callbacks, on another thread (the controller connection's
// poller), until the controller is idle again. The returned connection keeps
// its callback connected: destroying it disconnects the callback.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::controller {

class batch_manager_accessor {
public:
    enum class state : std::int32_t {
        idle = 0,
        working = 1,
        paused = 2,
    };
    using state_callback = std::function<void(state)>;

    virtual ~batch_manager_accessor() = default;

    tolvo::sigslot_connection connect_state_changed(state_callback callback) {
        return do_connect_state_changed(std::move(callback));
    }
    int current_point_index() { return do_current_point_index(); }
    bool is_idle() { return do_is_idle(); }
    bool is_paused() { return do_is_paused(); }
    bool is_stop_flag() { return do_is_stop_flag(); }
    bool is_unconfigured() { return do_is_unconfigured(); }
    bool is_working() { return do_is_working(); }
    int append_new_point_record() { return do_append_new_point_record(); }
    void create_new_configuration() { do_create_new_configuration(); }
    void pause() { do_pause(); }
    void set_point_record_argument(int record, const std::string& name, const std::string& value) {
        do_set_point_record_argument(record, name, value);
    }
    void set_point_record_point(int record, int point, double value) { do_set_point_record_point(record, point, value); }
    void set_script(const std::string& script) { do_set_script(script); }
    void start(int count) { do_start(count); }
    void stop() { do_stop(); }

protected:
    virtual tolvo::sigslot_connection do_connect_state_changed(state_callback callback) = 0;
    virtual int do_current_point_index() = 0;
    virtual bool do_is_idle() = 0;
    virtual bool do_is_paused() = 0;
    virtual bool do_is_stop_flag() = 0;
    virtual bool do_is_unconfigured() = 0;
    virtual bool do_is_working() = 0;
    virtual int do_append_new_point_record() = 0;
    virtual void do_create_new_configuration() = 0;
    virtual void do_pause() = 0;
    virtual void do_set_point_record_argument(int record, const std::string& name, const std::string& value) = 0;
    virtual void do_set_point_record_point(int record, int point, double value) = 0;
    virtual void do_set_script(const std::string& script) = 0;
    virtual void do_start(int count) = 0;
    virtual void do_stop() = 0;
};

}  // namespace kelvora::kvostd::controller
