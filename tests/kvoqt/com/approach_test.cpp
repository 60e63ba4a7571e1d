// The approach accessor against the simulated controller.

#include "kvoqt/com/approach.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "com_test_server.h"
#include "poll_reports.h"
#include "sim_connection.h"

namespace {

using kelvora::kvoqt::com::approach;
using kelvora::kvoqt::com::com_client_qt;
using ozu_test::let_poll_cycles_pass;
using reason = kelvora::kvostd::approach::approach_accessor::stop_event_reason;
namespace sim = kelvora::simulator::instrument;

using reasons = ozu_test::reported_values<reason>;

// Selects the start method in the table test; failure messages print it as a number, 0 for
// approach, 1 for home and 2 for withdraw.
enum class start_kind { approach, home, withdraw };

// Gives the three start methods one shape, so that a loop can run them all. The callback is moved
// on, which leaves the caller's argument used up.
void start(approach& accessor, start_kind kind, approach::stop_callback done) {
    switch (kind) {
        case start_kind::approach:
            accessor.start_approach(std::move(done));
            break;
        case start_kind::home:
            accessor.start_home(std::move(done));
            break;
        case start_kind::withdraw:
            accessor.start_withdraw(std::move(done));
            break;
    }
}

// Runs all 8 statuses against all 3 starts, 24 runs in total, one after the other on the same
// accessor.
TEST(approach, each_start_maps_the_final_status_to_its_own_reasons) {
    struct row {
        int status;
        reason after_approach, after_home, after_withdraw;
    };
    // Statuses 0, 3 and 6 each mean success for one kind of start and aborted for the other two: 3
    // gives approach_done after an approach, but aborted after a home or withdraw. Statuses 9, 10
    // and 11 give the same reason whatever was started, and 7 and 12 give aborted throughout.
    const std::vector<row> table{
        {0, reason::aborted, reason::aborted, reason::withdraw_done},
        {3, reason::approach_done, reason::aborted, reason::aborted},
        {6, reason::aborted, reason::home_done, reason::aborted},
        {7, reason::aborted, reason::aborted, reason::aborted},
        {9, reason::no_laser_signal, reason::no_laser_signal, reason::no_laser_signal},
        {10, reason::motor_in_maximum_position, reason::motor_in_maximum_position, reason::motor_in_maximum_position},
        {11, reason::calibration_failed, reason::calibration_failed, reason::calibration_failed},
        {12, reason::aborted, reason::aborted, reason::aborted},
    };
    ozu_test::sim_connection sim;
    // The motor never leaves its place, so it stands still at the first look.
    for (const char* member : {"StartApproach", "StartHome", "StartWithdraw"})
        sim.server->faults().ignore_calls("Approach", member);
    // The ignored calls are set up before the client starts, so no start in this test can set the
    // simulated motor moving.
    approach accessor(&sim.client);
    sim.client.start();

    for (const row& r : table) {
        for (auto [kind, expected] :
             {std::pair{start_kind::approach, r.after_approach}, std::pair{start_kind::home, r.after_home},
              std::pair{start_kind::withdraw, r.after_withdraw}}) {
            // One answer is scripted for one start. The loop waits for the report before scripting
            // the next, so a status cannot be taken by the event of another start.
            sim.server->faults().script_answers("Approach", "Status", {r.status});
            // The promise lives for one pass of the loop and the callback refers to it, so the
            // report has to arrive before the pass ends. A second report into the same promise
            // would throw, as set_value works once.
            std::promise<reason> reported;
            start(accessor, kind, [&](reason got) { reported.set_value(got); });
            auto future = reported.get_future();
            // The wait blocks this thread, so the report must come from another one. The time
            // limit turns a report that does not come into a failure instead of a hang.
            ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(future.get(), expected) << "status " << r.status << ", start " << static_cast<int>(kind);
        }
    }
    sim.client.stop();
}

// Two starts of the same kind are pending together, and the exact order of controller calls shows
// how their events share the poll cycles.
TEST(approach, each_start_reports_once_and_two_starts_report_in_one_cycle) {
    ozu_test::sim_connection sim;
    // An ignored call has no effect on the motor but is still recorded, which is why both starts
    // appear in the expected list below.
    sim.server->faults().ignore_calls("Approach", "StartApproach");
    // Both events see the motor moving once, then standing, then moving again.
    sim.server->faults().script_answers("Approach", "IsMoving", {true, true, false, false, true, true});
    // One status for each event. Status is read once the motor stands, so the first cycle, in
    // which both events see it moving, uses neither.
    sim.server->faults().script_answers("Approach", "Status", {3, 3});
    approach accessor(&sim.client);
    reasons first, second;
    sim.client.start();
    accessor.start_approach(first.slot());
    accessor.start_approach(second.slot());
    // Waiting for the second report is enough to know that both are due, and the three further
    // cycles give a repeated report time to show up.
    ASSERT_TRUE(ozu_test::eventually([&] { return second.snapshot().size() == 1; }));
    let_poll_cycles_pass(sim.client, 3);

    EXPECT_EQ(first.snapshot(), std::vector<reason>{reason::approach_done});
    EXPECT_EQ(second.snapshot(), std::vector<reason>{reason::approach_done});
    // The first cycle asks IsMoving once for each event and gets true twice. In the second, each
    // event gets false and reads Status before the other has its turn. The last two scripted
    // answers stay unused: an event that lived on after its report would add more IsMoving calls
    // here.
    EXPECT_EQ(sim.members_called_on("Approach"),
              (std::vector<QString>{"StartApproach", "StartApproach", "IsMoving", "IsMoving", "IsMoving", "Status",
                                    "IsMoving", "Status"}));
    // Covers the starts made from this thread as well as the polling: the controller must see them
    // all on the one COM thread.
    const auto com_thread = sim.com_thread();
    for (const auto& e : sim.server->calls().entries()) EXPECT_EQ(e.thread, com_thread);
    sim.client.stop();
}

// The event is kept while there is no connection and is polled once the client runs. Its answers
// are moving, then standing with status 0, which counts as done for a withdraw.
TEST(approach, a_start_while_disconnected_waits_for_the_connection) {
    ozu_test::sim_connection sim;
    sim.server->faults().script_answers("Approach", "IsMoving", {true, false});
    sim.server->faults().script_answers("Approach", "Status", {0});
    approach accessor(&sim.client);
    reasons withdrawn;
    accessor.start_withdraw(withdrawn.slot());
    // Checked before the client starts, while nothing but the start itself could have caused a
    // call.
    EXPECT_TRUE(sim.calls_to("Approach").empty());

    sim.client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return withdrawn.snapshot().size() == 1; }));
    let_poll_cycles_pass(sim.client, 2);
    EXPECT_EQ(withdrawn.snapshot(), std::vector<reason>{reason::withdraw_done});
    // StartWithdraw is missing from this list on purpose: the start made while disconnected is not
    // sent later, and just the waiting event carries on.
    EXPECT_EQ(sim.members_called_on("Approach"), (std::vector<QString>{"IsMoving", "IsMoving", "Status"}));
    sim.client.stop();
}

// With no server to answer, the motor counts as standing and the status as 0. The reasons are
// therefore those of the table's first row: aborted, aborted and withdraw_done.
TEST(approach, without_a_controller_server_the_next_cycle_reports_as_for_status_0) {
    com_client_qt client;
    approach accessor(&client);
    client.start();
    reasons approached, homed, withdrawn;
    accessor.start_approach(approached.slot());
    accessor.start_home(homed.slot());
    accessor.start_withdraw(withdrawn.slot());
    // The last start is the one waited for, and the two before it are then checked with no wait of
    // their own. This relies on events being handled in the order in which they were started.
    ASSERT_TRUE(ozu_test::eventually([&] { return withdrawn.snapshot().size() == 1; }));
    EXPECT_EQ(approached.snapshot(), std::vector<reason>{reason::aborted});
    EXPECT_EQ(homed.snapshot(), std::vector<reason>{reason::aborted});
    EXPECT_EQ(withdrawn.snapshot(), std::vector<reason>{reason::withdraw_done});
    client.stop();
}

// The throw alone would not show that nothing was left behind, so two more poll cycles run: a
// registered event would ask IsMoving, and a start sent too early would be in the record as well.
TEST(approach, an_empty_callback_is_refused_before_the_controller_is_reached) {
    ozu_test::sim_connection sim;
    approach accessor(&sim.client);
    sim.client.start();
    EXPECT_THROW(accessor.start_approach({}), std::invalid_argument);
    EXPECT_THROW(accessor.start_home({}), std::invalid_argument);
    EXPECT_THROW(accessor.start_withdraw({}), std::invalid_argument);
    let_poll_cycles_pass(sim.client, 2);
    EXPECT_TRUE(sim.calls_to("Approach").empty());
    sim.client.stop();
}

// Properties are checked as a put followed by a get, methods as a single call, and both with the
// argument types the controller receives. The same accessor is then used disconnected.
TEST(approach, parameters_and_methods_reach_the_controller_with_their_declared_types) {
    struct property_case {
        QString member;
        std::function<void(approach&)> write;
        std::function<QVariant(approach&)> read;
        // Serves twice: as the value that must be read back, and through its type name as the
        // argument type the put must carry. The literal's type therefore matters: 60.0 stands for
        // a double, where 60 would ask for an int.
        QVariant written;
    };
    const std::vector<property_case> properties{
        {"AFMApproachMode", [](approach& a) { a.afm_approach_mode(2); },
         [](approach& a) { return QVariant(a.afm_approach_mode()); }, 2},
        {"AFMMotorSource", [](approach& a) { a.afm_motor_source(1); },
         [](approach& a) { return QVariant(a.afm_motor_source()); }, 1},
        {"AFMStepByStepSlope", [](approach& a) { a.afm_step_by_step_slope(0.25); },
         [](approach& a) { return QVariant(a.afm_step_by_step_slope()); }, 0.25},
        {"AFMStepByStepSpeed", [](approach& a) { a.afm_step_by_step_speed(1.5); },
         [](approach& a) { return QVariant(a.afm_step_by_step_speed()); }, 1.5},
        {"ApproachMaxSteps", [](approach& a) { a.approach_max_steps(4000); },
         [](approach& a) { return QVariant(a.approach_max_steps()); }, 4000},
        {"ApproachPos", [](approach& a) { a.approach_pos(0.75); },
         [](approach& a) { return QVariant(a.approach_pos()); }, 0.75},
        {"ApproachSpeed", [](approach& a) { a.approach_speed(60.0); },
         [](approach& a) { return QVariant(a.approach_speed()); }, 60.0},
        {"AutoReloadSettings", [](approach& a) { a.auto_reload_settings(true); },
         [](approach& a) { return QVariant(a.auto_reload_settings()); }, true},
        {"AutoStartImaging", [](approach& a) { a.auto_start_imaging(true); },
         [](approach& a) { return QVariant(a.auto_start_imaging()); }, true},
        {"ShowApproachDoneDialog", [](approach& a) { a.show_approach_done_dialog(true); },
         [](approach& a) { return QVariant(a.show_approach_done_dialog()); }, true},
        {"WithdrawSteps", [](approach& a) { a.withdraw_steps(12); },
         [](approach& a) { return QVariant(a.withdraw_steps()); }, 12},
    };
    ozu_test::sim_connection sim;
    approach accessor(&sim.client);
    sim.client.start();
    for (const auto& p : properties) {
        sim.server->calls().clear();
        p.write(accessor);
        // The read has to come before the record is fetched, because it makes the second of the
        // two calls examined below.
        EXPECT_EQ(p.read(accessor), p.written) << p.member.toStdString();
        const auto calls = sim.calls_to("Approach");
        ASSERT_EQ(calls.size(), 2u) << p.member.toStdString();
        EXPECT_EQ(calls[0].kind, sim::call_kind::put);
        EXPECT_EQ(calls[0].member, p.member);
        // For WithdrawSteps the value 12 gives "int", for ApproachPos 0.75 gives "double", and for
        // AutoStartImaging true gives "bool".
        EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(p.written.typeName())})
            << p.member.toStdString();
        EXPECT_FALSE(calls[0].error.has_value()) << p.member.toStdString();
        EXPECT_EQ(calls[1].kind, sim::call_kind::get);
        EXPECT_EQ(calls[1].member, p.member);
    }

    struct method_case {
        QString member;
        std::function<void(approach&)> run;
        QStringList argument_types;
    };
    // The rows run in order on one controller, so each of the two motor starts is followed by a
    // Stop row. These starts take no callback.
    const std::vector<method_case> methods{
        {"IsMoving", [](approach& a) { a.is_moving(); }, {}},
        {"ForceApproachStatus", [](approach& a) { a.force_approach_status(0); }, {"int"}},
        {"ShowWindow", [](approach& a) { a.show_window(1); }, {"int"}},
        {"StartAdvance", [](approach& a) { a.start_advance(); }, {}},
        {"Stop", [](approach& a) { a.stop(); }, {}},
        {"StartRetract", [](approach& a) { a.start_retract(); }, {}},
        {"Stop", [](approach& a) { a.stop(); }, {}},
        {"Status", [](approach& a) { a.status(); }, {}},
    };
    for (const auto& m : methods) {
        sim.server->calls().clear();
        m.run(accessor);
        const auto calls = sim.calls_to("Approach");
        // Exactly one call also means that a method does not query the controller on the side, for
        // example for the status after a stop.
        ASSERT_EQ(calls.size(), 1u) << m.member.toStdString();
        EXPECT_EQ(calls[0].member, m.member);
        EXPECT_EQ(calls[0].argument_types, m.argument_types) << m.member.toStdString();
        EXPECT_FALSE(calls[0].error.has_value()) << m.member.toStdString();
    }
    let_poll_cycles_pass(sim.client, 2);
    sim.client.stop();

    // Disconnected: defaults and no controller access.
    sim.server->calls().clear();
    // The controller was given 12 steps, a speed of 60.0 and true for imaging above, so zeros and
    // false here show that the accessor does not hand out remembered values.
    EXPECT_EQ(accessor.withdraw_steps(), 0);
    EXPECT_EQ(accessor.approach_speed(), 0.0);
    EXPECT_FALSE(accessor.auto_start_imaging());
    EXPECT_EQ(accessor.status(), 0);
    accessor.stop();
    // Includes the stop just above, which returns nothing and could not be checked in another way.
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

}  // namespace
