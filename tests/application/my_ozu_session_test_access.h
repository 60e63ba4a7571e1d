#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/mt/active_thread_object.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::application {

// What only the session's own operations reach: its worker, the emitting
// side of its signals and its connections to workflow signals.
struct my_ozu_session_test_access {
    static kvostd::mt::active_thread_object& worker(my_ozu_session& session) { return session.worker_; }
    static void emit_measurements_changed(my_ozu_session& session) { session.measurements_changed_.emit(); }
    static void emit_current_measurement_changed(my_ozu_session& session, const std::string& text) {
        session.current_measurement_changed_.emit(text);
    }
    static void emit_measurement_loaded(my_ozu_session& session) { session.measurement_loaded_.emit(); }
    static tolvo::sigslot_scoped_connections& connections(my_ozu_session& session) { return session.connections_; }
    // As a start job does.
    static void adopt_manager(my_ozu_session& session, std::unique_ptr<my_ozu_workflow_manager> manager) {
        session.workflow_manager_ = std::move(manager);
    }
    // As a start job does: a new manager, connected to the controller.
    static void adopt_connected_manager(my_ozu_session& session) {
        session.workflow_manager_ = std::make_unique<my_ozu_workflow_manager>();
        session.workflow_manager_->main_workflow().connect_controller();
    }
    // Tasks run in posting order: this one ends after those posted before.
    static void wait_for_worker(my_ozu_session& session) {
        std::promise<void> reached;
        auto future = reached.get_future();
        session.worker_.post([&reached] { reached.set_value(); });
        future.wait();
    }
    static void run_destructor_step(const char* step, const std::function<void()>& body) {
        my_ozu_session::run_destructor_step(step, body);
    }
};

}  // namespace kelvora::my_ozu::application
