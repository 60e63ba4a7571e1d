// The simulated controller as the program meets it: through the automation
// stand-in and the controller's wrappers, created by class identifier.

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kvoqt/com/kelvora_v2700/application.h"
#include "kvoqt/com/kelvora_v2700/iproxy_approach.h"
#include "kvoqt/com/kelvora_v2700/iproxy_stage.h"
#include "kvoqt/com/kelvora_v2700/iproxy_zcontroller.h"
#include "kvostd/mt/current_thread_id.h"
#include "platform/automation/apartment.h"
#include "platform/automation/server_registry.h"
#include "simulator/instrument/automation_error.h"
#include "simulator/instrument/install_default_instrument.h"
#include "simulator/instrument/manual_clock.h"
#include "simulator/instrument/sim_object.h"
#include "support/temp_dir.h"

namespace sim = kelvora::simulator::instrument;
namespace automation = kelvora::platform::automation;

namespace {

// The automation errors a wrapper reported through its exception signal.
struct exception_spy {
    // The lambda captures this and the connection has no receiver to end it, so it lasts as long
    // as the watched object. The spy must stay at its address and outlive every call that may
    // still report an error.
    explicit exception_spy(automation::automation_object* object) {
        QObject::connect(object, &automation::automation_object::exception,
                         [this](int code, const QString&, const QString& description, const QString&) {
                             codes.push_back(code);
                             descriptions.push_back(description);
                         });
    }
    // Both lists grow together, one entry per reported error in the order of the calls, so the
    // same index in each belongs to the same error.
    std::vector<int> codes;
    std::vector<QString> descriptions;
};

// One connection of the program to a simulated controller.
struct client_session {
    // The apartment is entered before the first wrapper is created, and the destructor undoes both
    // in the opposite order.
    explicit client_session(sim::controller_server& server) : server_(server) {
        automation::co_initialize();
        connect();
    }
    // Without the explicit disconnect the wrappers would be destroyed with the members, after this
    // body and so after co_uninitialize.
    ~client_session() {
        disconnect();
        automation::co_uninitialize();
    }
    // What the controller client does at each connection: a new Application and its objects.
    void connect() {
        // The Application must come first: the other wrappers are built on the interface pointers
        // that its properties return.
        application = std::make_unique<Kelvora_V2700::Application>();
        approach = std::make_unique<Kelvora_V2700::IProxyApproach>(
            application->property("Approach").value<automation::dispatch_interface*>());
        stage = std::make_unique<Kelvora_V2700::IProxyStage>(
            application->property("Stage").value<automation::dispatch_interface*>());
        zcontroller = std::make_unique<Kelvora_V2700::IProxyZController>(
            application->property("ZController").value<automation::dispatch_interface*>());
    }
    // Lets go of the objects in the reverse order of connect(), the Application last. A test can
    // call this and then connect() again on the same session to play a reconnection.
    void disconnect() {
        zcontroller.reset();
        stage.reset();
        approach.reset();
        application.reset();
    }

    sim::controller_server& server_;
    std::unique_ptr<Kelvora_V2700::Application> application;
    std::unique_ptr<Kelvora_V2700::IProxyApproach> approach;
    std::unique_ptr<Kelvora_V2700::IProxyStage> stage;
    std::unique_ptr<Kelvora_V2700::IProxyZController> zcontroller;
};

// The order of the members matters: the world takes its time from the clock, the server works on
// the world, and the registration hands out the server's applications. Destruction runs backwards,
// so the class identifier stops leading here before the server, world and clock go. Simulated time
// moves only where a test advances the clock.
struct controller_client : ::testing::Test {
    ozu_test::manual_clock clock;
    sim::world world{1, sim::default_sample(), clock.function()};
    std::shared_ptr<sim::controller_server> server = sim::controller_server::create(world);
    // The factory holds its own shared_ptr to the server, so the server lives at least as long as
    // the registration that can call it.
    automation::scoped_server_registration registration{
        sim::controller_class_id,
        [s = server]() -> automation::dispatch_interface* { return s->create_application(); }};

    void settle_stage(Kelvora_V2700::IProxyStage& stage) {
        for (int i = 0; i < 100000 && stage.GetState() == 3; ++i) clock.advance(0.01);
    }
};

// Each case first brings the approach to status 3, the undisturbed answer, then plans a fault and
// asks again. A failing call shows as the wrapper's default 0 plus one exception. For "error once"
// the three calls give 0, 3, 3 and one exception. An ignored call also gives 0 but reports
// nothing, so only the number of exceptions tells the two apart.
TEST_F(controller_client, PlannedFaultsReachTheWrapperAsItsExceptionAndDefault) {
    struct fault_case {
        const char* name;
        std::function<void(sim::fault_plan&)> plan;
        std::vector<int> statuses;  // what Status() answers, call after call
        // How many of the calls listed in statuses must raise the exception signal.
        int exceptions;
    };
    const sim::automation_error failure{sim::error_code::failed, "controller", "simulated fault", ""};
    const std::vector<fault_case> cases{
        {"error once", [&](sim::fault_plan& f) { f.fail("Approach", "Status", failure, 1); }, {0, 3, 3}, 1},
        {"error twice", [&](sim::fault_plan& f) { f.fail("Approach", "Status", failure, 2); }, {0, 0, 3}, 2},
        {"error always",
         [&](sim::fault_plan& f) { f.fail("Approach", "Status", failure, sim::fault_plan::always); },
         {0, 0, 0},
         3},
        {"error on every member of the object",
         [&](sim::fault_plan& f) { f.fail("Approach", "", failure, 1); },
         {0, 3, 3},
         1},
        {"scripted answers, out of range too",
         [&](sim::fault_plan& f) {
             // Scripted answers are used up in order and passed on unchanged, 42 included; the
             // third call falls back to the real status 3.
             f.script_answers("Approach", "Status", {11, 42});
         },
         {11, 42, 3},
         0},
        {"an error before a scripted answer delays it",
         [&](sim::fault_plan& f) {
             // The failing call does not use up the scripted answer: the first call gives 0 with
             // an exception, the second 11, the third the real 3.
             f.fail("Approach", "Status", failure, 1);
             f.script_answers("Approach", "Status", {11});
         },
         {0, 11, 3},
         1},
        {"accepted without effect", [&](sim::fault_plan& f) { f.ignore_calls("Approach", "Status"); }, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_session session(*server);
        // With the head already at the surface, StartApproach reaches status 3 without any advance
        // of the clock.
        world.place_head_above_surface(0.0);
        session.approach->StartApproach();
        ASSERT_EQ(session.approach->Status(), 3);
        // The spy and the plan come only after the calls that set up the case. Planned earlier, a
        // fault meant for one call would be spent on the check above, or on StartApproach when it
        // covers every member.
        exception_spy spy(session.approach.get());
        c.plan(server->faults());
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) seen.push_back(session.approach->Status());
        EXPECT_EQ(seen, c.statuses);
        // Fatal on a mismatch, since front() below must not be called on an empty list.
        ASSERT_EQ(spy.codes.size(), static_cast<std::size_t>(c.exceptions));
        if (c.exceptions > 0) {
            EXPECT_EQ(spy.codes.front(), sim::error_code::failed);
            EXPECT_EQ(spy.descriptions.front(), QStringLiteral("simulated fault"));
        }
        // The server and its fault plan outlive the session, so an "always" fault would otherwise
        // reach the setup of the next case.
        server->faults().clear();
    }
}

// Two causes must look the same to the program: first a commit that is accepted but ignored, then
// a stage that refuses. In both the state never becomes 3, the value settle_stage waits out, and
// the axis stays at 0.
TEST_F(controller_client, AStageMoveWithoutEffectOrARefusingStageNeverMoves) {
    client_session session(*server);
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refusing stage" : "commit without effect");
        if (refuse) {
            world.set_stage_refuses_moves(true);
        } else {
            server->faults().ignore_calls("Stage", "CommitMoveTransaction");
        }
        session.stage->AppendToMoveTransaction(0, 2e-3, false);
        session.stage->CommitMoveTransaction();
        // Empties the transaction, so that the move appended in the first pass cannot be carried
        // into the commit of the second.
        session.stage->ClearMoveTransaction();
        EXPECT_NE(session.stage->GetState(), 3);
        // Time enough for a late start to show: in the test below a move half as long has arrived
        // after 1.1 s. The tolerance leaves room for the noise in the axis reading.
        clock.advance(5.0);
        EXPECT_NEAR(session.stage->GetAxisValue(0), 0.0, 1e-9);
        // Ends the ignored commit, so that the second pass tests the refusal alone.
        server->faults().clear();
    }
    EXPECT_FALSE(session.stage->property("HasLastPositionReached").toBool());
}

TEST_F(controller_client, ADroppedConnectionFailsUntilANewApplicationWhichFindsTheStageWhereItWas) {
    client_session session(*server);
    session.stage->AppendToMoveTransaction(0, 1e-3, false);
    session.stage->CommitMoveTransaction();
    session.stage->ClearMoveTransaction();
    // Lets the move begin but not finish, so the connection drops while the stage is under way.
    clock.advance(0.1);
    server->drop_connection();

    exception_spy spy(session.stage.get());
    // An exact 0.0 is right here: it is the wrapper's default for a failed call, not a noisy
    // reading. This call and the next each add one exception, hence the two codes.
    EXPECT_EQ(session.stage->GetAxisValue(0), 0.0);
    EXPECT_EQ(session.stage->GetState(), 0);
    ASSERT_EQ(spy.codes.size(), 2u);
    EXPECT_EQ(spy.codes.front(), sim::error_code::disconnected);
    // The world went on while nobody could ask.
    clock.advance(1.0);

    // The old wrappers stay disconnected, so they are all dropped and fetched again from a new
    // Application. The spy watched the old stage wrapper and hears nothing of the new one.
    session.disconnect();
    session.connect();
    // The move was committed before the drop and went on through 0.1 s + 1.0 s of simulated time,
    // so the new connection finds it finished at its target.
    EXPECT_NEAR(session.stage->GetAxisValue(0), 1e-3, 1e-9);
    EXPECT_TRUE(session.stage->property("HasLastPositionReached").toBool());
}

TEST_F(controller_client, TheCallLogRecordsAJogWithTypesAnswersThreadAndTime) {
    // Logging starts before the session does, so that the creation of its objects is recorded too.
    // The inner block then ends the session, which puts the releases in the log before it is read.
    server->calls().enable(true);
    {
        client_session session(*server);
        // Moves the clock off its start, so that the time check below compares with a time that
        // has really passed. The clock then stands still, which lets every entry's time equal
        // world.now() exactly.
        clock.advance(2.0);
        session.stage->AppendToMoveTransaction(0, 1.0, false);
        session.stage->CommitMoveTransaction();
        session.stage->ClearMoveTransaction();
        session.zcontroller->setProperty("OutputSel", -1);
        EXPECT_EQ(session.zcontroller->property("OutputSel").toInt(), 0);
    }
    // A local copy of the log: stage_calls keeps pointers into it, so it must stay unchanged while
    // they are in use.
    const auto entries = server->calls().entries();
    std::vector<const sim::call_entry*> stage_calls;
    bool stage_created = false, stage_released = false, application_released = false;
    for (const auto& e : entries) {
        // Only method calls are collected; creation and release of the same object are log entries
        // of their own kind and would upset the count of three.
        if (e.object == QLatin1String("Stage") && e.kind == sim::call_kind::call) stage_calls.push_back(&e);
        stage_created |= e.object == QLatin1String("Stage") && e.kind == sim::call_kind::create;
        stage_released |= e.object == QLatin1String("Stage") && e.kind == sim::call_kind::release;
        application_released |= e.object == QLatin1String("Application") && e.kind == sim::call_kind::release;
    }
    EXPECT_TRUE(stage_created);
    EXPECT_TRUE(stage_released);
    EXPECT_TRUE(application_released);
    ASSERT_EQ(stage_calls.size(), 3u);
    EXPECT_EQ(stage_calls[0]->member, QStringLiteral("AppendToMoveTransaction"));
    EXPECT_EQ(stage_calls[0]->arguments, (QVariantList{0, 1.0, false}));
    EXPECT_EQ(stage_calls[0]->argument_types, (QStringList{"int", "double", "bool"}));
    EXPECT_EQ(stage_calls[1]->member, QStringLiteral("CommitMoveTransaction"));
    EXPECT_TRUE(stage_calls[1]->arguments.isEmpty());
    EXPECT_EQ(stage_calls[2]->member, QStringLiteral("ClearMoveTransaction"));
    for (const auto* e : stage_calls) {
        EXPECT_EQ(e->thread, kelvora::kvostd::mt::current_thread_id());
        EXPECT_EQ(e->time, world.now());
        EXPECT_FALSE(e->error.has_value());
    }
    // The refused write is logged as accepted: the controller keeps its value silently.
    const auto put = std::find_if(entries.begin(), entries.end(), [](const sim::call_entry& e) {
        // The kind must be tested too, because reading OutputSel back leaves an entry for the same
        // member.
        return e.kind == sim::call_kind::put && e.member == QLatin1String("OutputSel");
    });
    ASSERT_NE(put, entries.end());
    // The log holds the value that was sent, -1, while the property read above still gives 0.
    EXPECT_EQ(put->arguments, QVariantList{-1});
}

// -------------------------------------------------------- determinism

struct scripted_call {
    // The rows of the script fill these fields by position, so their order here is part of the
    // script's format.
    const char* object;
    const char* member;
    QVariantList arguments;  // a put when `put` is set
    bool put = false;
    double advance = 0.0;  // simulated seconds before the call
};

// Answers of a script of calls on a fresh controller of `seed`, one per call.
std::vector<QVariant> run_script(std::uint64_t seed, const std::vector<scripted_call>& script) {
    // Clock, world and server are new in each run, so nothing but the seed and the script can make
    // two runs differ.
    ozu_test::manual_clock clock;
    sim::world world(seed, sim::default_sample(), clock.function());
    auto server = sim::controller_server::create(world);
    // This reference belongs to the function and is given back last, after the objects reached
    // through the application.
    auto* app = server->create_application();
    std::map<QString, automation::dispatch_interface*> objects;
    std::vector<QVariant> answers;
    for (const auto& c : script) {
        clock.advance(c.advance);
        // A name met for the first time inserts a null pointer, which the branches below fill
        // through this reference. Later calls on that name use the same object.
        auto& object = objects[QString::fromLatin1(c.object)];
        if (!object && QLatin1String(c.object) == QLatin1String("Application")) {
            // The map releases each of its objects at the end, so the application needs a second
            // reference here, beside the one released separately.
            app->add_ref();
            object = app;
        } else if (!object) {
            QVariant v;
            app->get_property(QString::fromLatin1(c.object), v);
            object = v.value<automation::dispatch_interface*>();
        }
        QVariant answer;
        // A copy, so that the call cannot alter the script, which is run again with the other
        // seeds.
        QVariantList args = c.arguments;
        if (c.put) {
            // A put needs at least one argument. Its answer stays an invalid QVariant but is still
            // stored, which keeps answers[i] in step with script[i].
            object->put_property(QString::fromLatin1(c.member), args.front());
        } else if (sim::table_of(QString::fromLatin1(c.object)).find(QString::fromLatin1(c.member))->kind ==
                   sim::member_kind::property) {
            // The controller's own member table decides between reading a property and invoking a
            // method, so a script row need not say which it is. The lookup is dereferenced
            // unchecked: each member that is not put must be in its object's table.
            object->get_property(QString::fromLatin1(c.member), answer);
        } else {
            object->invoke(QString::fromLatin1(c.member), args, answer);
        }
        answers.push_back(answer);
    }
    for (auto& [name, object] : objects) object->release();
    app->release();
    return answers;
}

// Seed 7 runs twice and must agree in every answer, noisy ones included. Seed 8 must agree
// wherever no noise enters, so the seed cannot change states, flags or settings.
TEST(instrument_sim_determinism, OneSeedAnswersAScriptIdenticallyAnotherDiffersOnlyWhereNoiseEnters) {
    std::vector<scripted_call> script{
        {"Stage", "SetSpeedPercent", {80}},
        {"Stage", "AppendToMoveTransaction", {0, 1.2e-3, false}},
        {"Stage", "AppendToMoveTransaction", {1, -0.4e-3, false}},
        {"Stage", "CommitMoveTransaction", {}},
        {"Stage", "ClearMoveTransaction", {}},
        {"Stage", "GetState", {}, false, 0.1},
        {"Stage", "GetAxisValue", {0}, false, 0.05},
        {"Stage", "GetState", {}, false, 1.0},
        {"Stage", "GetAxisValue", {0}},
        {"Stage", "GetAxisValue", {1}},
        {"Stage", "GetAxisValue", {2}},
        {"Stage", "HasLastPositionReached", {}},
        {"Approach", "ApproachSpeed", {20.0}, true},
        {"Approach", "StartApproach", {}},
        {"Approach", "IsMoving", {}, false, 0.5},
        {"System", "SystemState", {}},
        {"Approach", "Status", {}},
        {"Approach", "IsMoving", {}, false, 1.0},
        {"Approach", "Status", {}},
        {"System", "SystemState", {}},
        {"ZController", "SetPoint", {2e-9}, true},
        {"ZController", "SetPoint", {}},
        {"Scan", "Points", {8}, true},
        {"Scan", "Lines", {4}, true},
        {"Scan", "Scantime", {0.25}, true},
        {"Scan", "CenterPosX", {1e-5}, true},
        {"Scan", "IsScanning", {}, false, 0.05},
        {"Scan", "IsScanning", {}, false, 0.1},
        {"Scan", "StartFrameUp", {}},
        {"Scan", "Currentline", {}, false, 0.6},
        {"Scan", "GetLine2", {0, 0, 1, 0, 0}},
        {"Scan", "GetLine", {0, 0, 2, 0, 0}},
        {"Scan", "IsScanning", {}, false, 1.0},
        {"Scan", "GetFrameDir", {}},
        {"Approach", "WithdrawSteps", {20}, true},
        {"Approach", "StartWithdraw", {}},
        {"Approach", "IsMoving", {}, false, 0.1},
        {"Approach", "Status", {}, false, 1.0},
        {"Stage", "SetAxisZero", {0}},
        {"Stage", "GetCurrentAxisZeroPosition", {0}},
        {"Stage", "AppendToMoveTransaction", {2, 2e-3, true}},
        {"Stage", "CommitMoveTransaction", {}},
        {"Stage", "GetAxisValue", {2}, false, 0.2},
        {"Stage", "Stop", {}},
        {"Stage", "GetAxisValue", {2}},
        {"Stage", "HasLastPositionReached", {}},
        {"Video", "Illumination", {60.0}, true},
        {"Video", "Illumination", {}},
        {"Application", "Version", {}},
        {"Scan", "GetLine2", {0, 0, 3, 0, 0}},
    };
    ASSERT_EQ(script.size(), 50u);
    const auto first = run_script(7, script);
    const auto again = run_script(7, script);
    const auto other = run_script(8, script);
    EXPECT_EQ(first, again);
    int noisy_differences = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const QString member = QString::fromLatin1(script[i].member);
        // The members whose answers carry noise: axis positions and scan lines. A new noisy member
        // used in the script must be added here, or its differences count as failures.
        const bool noisy = member == QLatin1String("GetAxisValue") || member == QLatin1String("GetLine2") ||
                           member == QLatin1String("GetLine");
        if (!noisy) {
            EXPECT_EQ(first[i], other[i]) << "call " << i << " " << script[i].member;
        } else if (first[i] != other[i]) {
            ++noisy_differences;
        }
    }
    // The script has nine noisy reads: six of GetAxisValue, two of GetLine2 and one of GetLine.
    // One may happen to agree between the seeds, but not more.
    EXPECT_GE(noisy_differences, 8);
}

// ------------------------------------------------------ default instrument

TEST(instrument_sim_install, TheDefaultInstrumentRegisters) {
    automation::co_initialize();
    {
        // Whatever the test process had registered comes back afterwards.
        automation::scoped_server_registration restore(sim::controller_class_id, [] { return nullptr; });
        // Removes the placeholder just registered, so that the Application below can only come
        // from what install_default_instrument registers.
        automation::server_registry::instance().unregister_server(sim::controller_class_id);
        sim::install_default_instrument();
        // Declared after the registration guard and inside the block, so the wrapper goes first,
        // then the guard, and both before co_uninitialize.
        Kelvora_V2700::Application application;
        ASSERT_FALSE(application.isNull());
        EXPECT_TRUE(application.property("Simulation").toBool());
        // Two calls must return the same object: the default world is shared, not made anew for
        // each caller.
        EXPECT_EQ(&sim::default_world(), &sim::default_world());
        EXPECT_EQ(sim::default_world().seed(), 1u);
    }
    automation::co_uninitialize();
}

}  // namespace
