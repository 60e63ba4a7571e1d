/*
 * Drives the simulated controller by member name, as a client would, and checks the values, error
 * codes and timing that come back. Activities such as an approach, a stage move or a scan are
 * started by a call or a property write. Simulated time is then moved on by the test, and the
 * state is read again through the same calls or straight from the world. Tests share no
 * controller, but within one test the steps mostly build on each other, so the order of the calls
 * matters. Tables of cases cover the type gate, stage files and setting ranges.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "simulator/instrument/automation_error.h"
#include "simulator/instrument/member_table.h"
#include "simulator/instrument/sim_controller.h"
#include "simulator/instrument/stage_object.h"
#include "support/temp_dir.h"

namespace sim = kelvora::simulator::instrument;
using ozu_test::sim_controller;

namespace {

// Picks which of get_property, put_property and invoke a row goes through.
enum class access { get, put, call };

// One call and the error it must give. The C++ type of each argument literal is part of the case:
// 7 and qlonglong(7) are the same number but not the same QVariant type.
struct gate_case {
    const char* name;
    const char* object;
    access kind;
    const char* member;
    // A put row needs at least one entry, because the write takes the front of the list; a get row
    // passes none of them on.
    QVariantList arguments;
    int expected_error;  // 0: success
};

// Each row is a single call on a fresh controller, so a write that succeeds in one row cannot
// affect the next.
TEST(instrument_sim_objects, EveryCallPassesTheMemberTable) {
    const std::vector<gate_case> cases{
        {"known property", "Approach", access::get, "ApproachSpeed", {}, 0},
        {"misspelt property", "Approach", access::get, "ApproachSpead", {}, sim::error_code::unknown_name},
        {"name in the wrong case", "Approach", access::get, "approachspeed", {}, sim::error_code::unknown_name},
        {"method read as property", "Approach", access::get, "Status", {}, sim::error_code::member_not_found},
        {"property called as method", "Approach", access::call, "IsMoving", {}, sim::error_code::member_not_found},
        {"write of a read-only property",
         "Approach",
         access::put,
         "IsMoving",
         {true},
         sim::error_code::member_not_found},
        {"write of the right type", "Approach", access::put, "WithdrawSteps", {7}, 0},
        {"int written as qlonglong",
         "Approach",
         access::put,
         "WithdrawSteps",
         {qlonglong(7)},
         sim::error_code::type_mismatch},
        {"double written as float", "Approach", access::put, "ApproachSpeed", {1.5f}, sim::error_code::type_mismatch},
        {"too few arguments",
         "Stage",
         access::call,
         "AppendToMoveTransaction",
         {0, 1e-3},
         sim::error_code::bad_parameter_count},
        {"too many arguments", "Approach", access::call, "Status", {1}, sim::error_code::bad_parameter_count},
        {"argument of another type", "Stage", access::call, "GetAxisValue", {0.0}, sim::error_code::type_mismatch},
        {"axis outside the stage", "Stage", access::call, "GetAxisValue", {3}, sim::error_code::invalid_argument},
        {"scan line outside the frame",
         "Scan",
         access::call,
         "GetLine2",
         {0, 0, 256, 0, 0},
         sim::error_code::invalid_argument},
        {"calibration result", "DeflectionCalibration", access::call, "GetResults_AvgDef", {}, 0},
        {"calibration state", "DeflectionCalibration", access::get, "State", {}, 0},
        {"spectroscopy setting", "Spec", access::put, "Repetition", {3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_controller sim;
        // Recording has to be on before the call under test, since the failure branch reads that
        // call back from the entries.
        sim.server->calls().enable(true);
        auto* object = sim.object(QString::fromLatin1(c.object));
        ASSERT_NE(object, nullptr);
        QVariant value;
        // The row is const, while invoke takes a list it may write results into, so it gets a
        // copy.
        QVariantList args = c.arguments;
        const auto result = c.kind == access::get   ? object->get_property(QString::fromLatin1(c.member), value)
                            : c.kind == access::put ? object->put_property(QString::fromLatin1(c.member), args.front())
                                                    : object->invoke(QString::fromLatin1(c.member), args, value);
        // The error is read only when the result is not ok; success is mapped to 0 to match the
        // table.
        EXPECT_EQ(result.ok() ? 0 : result.error().code, c.expected_error);
        if (!result.ok()) {
            EXPECT_FALSE(result.error().description.isEmpty());
            // A failed call still answers the member's default.
            const auto entries = sim.server->calls().entries();
            // Stops the test here when nothing was recorded, because back() on an empty container
            // is undefined.
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().error, c.expected_error);
        }
    }
}

// Walks the member tables instead of a fixed list, so a writable property added to a table is
// tested without a change here. One controller serves all the writes, and each value is read back
// right after it was written.
TEST(instrument_sim_objects, WritableSettingsRoundTripOnEveryObject) {
    sim_controller sim;
    // The controller owns this state; a write has no effect on it.
    // A cantilever GUID the list does not know leaves the selection as it was.
    const std::vector<std::pair<QString, QString>> controller_state{{"System", "SystemState"},
                                                                    {"ScanHead", "CantileverByGUID"}};
    // Counts the round trips made, so that a loop which skips too much cannot pass unnoticed.
    int checked = 0;
    for (const QString& name : sim::object_names()) {
        if (name == QLatin1String("Application")) continue;
        for (const auto& m : sim::table_of(name).members()) {
            // Methods and read-only properties have no write to test.
            if (m.kind != sim::member_kind::property || m.read_only) continue;
            // Object and member must both match, so a property of the same name on another object
            // is still checked.
            if (std::find(controller_state.begin(), controller_state.end(), std::pair{name, m.name}) !=
                controller_state.end()) {
                continue;
            }
            SCOPED_TRACE((name + "." + m.name).toStdString());
            // Values every bounded setting accepts.
            const QVariant value = m.type == QMetaType::Int      ? QVariant(1)
                                   : m.type == QMetaType::Double ? QVariant(2.5e-5)
                                   : m.type == QMetaType::Bool   ? QVariant(true)
                                                                 : QVariant(QStringLiteral("Prüfung µ"));
            // The value was picked by the type in the table, with text for whatever is not int,
            // double or bool. A writable property of a further type needs a branch of its own
            // above.
            sim.put(name, m.name, value);
            const QVariant back = sim.get(name, m.name);
            // QVariant can compare numbers of different types as equal, so the type is checked
            // separately from the value.
            EXPECT_EQ(back.userType(), m.type);
            EXPECT_EQ(back, value);
            ++checked;
        }
    }
    EXPECT_GT(checked, 130);
}

// Follows the reference counts by hand. The test owns the reference from create_application and
// one for each sub-object it reads, and must give back every one of them for the count of live
// objects to reach 0.
TEST(instrument_sim_objects, SubObjectsAreTheSameWhileTheApplicationLivesAndGoWithIt) {
    auto w = std::make_unique<ozu_test::manual_clock>();
    // The clock function shares the time value with the manual clock, and here that time never
    // moves.
    sim::world world(1, sim::default_sample(), w->function());
    auto server = sim::controller_server::create(world);
    {
        auto* app = server->create_application();
        QVariant a, b;
        ASSERT_TRUE(app->get_property(QStringLiteral("Stage"), a).ok());
        ASSERT_TRUE(app->get_property(QStringLiteral("Stage"), b).ok());
        auto* stage = a.value<sim_controller::dispatch*>();
        EXPECT_EQ(stage, b.value<sim_controller::dispatch*>());
        // Two references handed out, one kept by the application.
        EXPECT_EQ(stage->release(), 2u);
        // The reference that remains is the application's own, so the test must not release the
        // stage again.
        EXPECT_EQ(stage->release(), 1u);
        QVariant head, tuning;
        ASSERT_TRUE(app->get_property(QStringLiteral("ScanHead"), head).ok());
        auto* scan_head = head.value<sim_controller::dispatch*>();
        // ThermalTuning is reached through ScanHead, so it sits two levels below the application.
        ASSERT_TRUE(scan_head->get_property(QStringLiteral("ThermalTuning"), tuning).ok());
        tuning.value<sim_controller::dispatch*>()->release();
        scan_head->release();
        // Application, Stage, ScanHead and ThermalTuning are still alive although the test has
        // released its references to the last three. Sub-objects that were not asked for do not
        // count.
        EXPECT_EQ(server->live_objects(), 4);
        // Gives up the last outside reference, which must take the whole tree down with it.
        app->release();
    }
    EXPECT_EQ(server->live_objects(), 0);
}

// ------------------------------------------------------------- approach

TEST(instrument_sim_objects, ApproachWithdrawHomeAndTheirStatusCodes) {
    sim_controller sim;
    sim.world.place_head_above_surface(300e-6);
    sim.put("Approach", "ApproachSpeed", 10.0);
    EXPECT_EQ(sim.get("System", "SystemState").toInt(), 1);

    sim.call("Approach", "StartApproach");
    EXPECT_TRUE(sim.get("Approach", "IsMoving").toBool());
    EXPECT_NE(sim.get("System", "SystemState").toInt(), 1);
    // Time moves in steps of 0.01 s, so the end may be seen up to one step late, which the
    // tolerance of 0.011 allows for. Covering 300 um in 3 s means 100 um/s at a speed setting of
    // 10.
    const double took = sim.advance_until([&] { return !sim.get("Approach", "IsMoving").toBool(); }, 0.01);
    EXPECT_NEAR(took, 3.0, 0.011);
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 3);
    EXPECT_TRUE(sim.world.tip_in_contact());
    EXPECT_DOUBLE_EQ(sim.world.tip_force(), sim.get("ZController", "SetPoint").toDouble());
    // While in contact the force follows a new set point at once, without the clock moving.
    sim.put("ZController", "SetPoint", 3e-9);
    EXPECT_DOUBLE_EQ(sim.world.tip_force(), 3e-9);
    EXPECT_EQ(sim.get("System", "SystemState").toInt(), 1);

    sim.put("Approach", "WithdrawSteps", 100);
    sim.call("Approach", "StartWithdraw");
    sim.advance_until([&] { return !sim.get("Approach", "IsMoving").toBool(); });
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 0);
    // 100 steps lift the tip by 150 um, which is 1.5 um a step.
    EXPECT_NEAR(sim.world.tip_gap(), 150e-6, 1e-9);
    EXPECT_EQ(sim.world.tip_force(), 0.0);

    sim.call("Approach", "StartHome");
    // The duration is not checked here, so a coarse step of 1 s will do.
    sim.advance_until([&] { return !sim.get("Approach", "IsMoving").toBool(); }, 1.0);
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 6);

    sim.world.place_head_above_surface(300e-6);
    // Ten steps are too few to cover 300 um, so the approach ends on its limit and not in contact.
    sim.put("Approach", "ApproachMaxSteps", 10);
    sim.call("Approach", "StartApproach");
    sim.advance_until([&] { return !sim.get("Approach", "IsMoving").toBool(); });
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 10);

    // The limit has to go up again, or the next approach could run out of steps before Stop is
    // called.
    sim.put("Approach", "ApproachMaxSteps", 1000);
    sim.world.place_head_above_surface(300e-6);
    sim.call("Approach", "StartApproach");
    sim.clock.advance(1.0);
    sim.call("Approach", "Stop");
    EXPECT_FALSE(sim.get("Approach", "IsMoving").toBool());
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 12);
    // One second at 100 um/s takes the gap from 300 um to 200 um, and Stop holds it there.
    EXPECT_NEAR(sim.world.tip_gap(), 200e-6, 1e-9);

    sim.put("ScanHead", "LaserOn", false);
    // With the laser off the approach does not begin: the call itself goes through, but nothing
    // moves and the gap stays at 200 um.
    sim.call("Approach", "StartApproach");
    EXPECT_FALSE(sim.get("Approach", "IsMoving").toBool());
    EXPECT_EQ(sim.call("Approach", "Status").toInt(), 9);
    EXPECT_NEAR(sim.world.tip_gap(), 200e-6, 1e-9);
}

// ---------------------------------------------------------------- stage

TEST(instrument_sim_objects, StageMoveTransactionsRunInTimeAndReportArrival) {
    sim_controller sim;
    sim.call("Stage", "SetSpeedPercent", {50});
    EXPECT_EQ(sim.call("Stage", "GetSpeedPercent").toInt(), 50);
    sim.call("Stage", "AppendToMoveTransaction", {0, 1e-3, false});
    sim.call("Stage", "CommitMoveTransaction");
    // Clearing after the commit empties the transaction but does not cancel the move, as the state
    // of 3, moving, shows next.
    sim.call("Stage", "ClearMoveTransaction");
    EXPECT_EQ(sim.call("Stage", "GetState").toInt(), 3);
    EXPECT_EQ(sim.call("Stage", "GetTransactionCommitCount").toInt(), 1);
    const double took = sim.advance_until([&] { return sim.call("Stage", "GetState").toInt() != 3; }, 0.001);
    // 1 mm in 0.4 s is 2.5 mm/s at 50 percent; the tolerance is one polling step of 0.001 s and a
    // little more.
    EXPECT_NEAR(took, 0.4, 0.0011);
    EXPECT_EQ(sim.call("Stage", "GetState").toInt(), 0);
    EXPECT_NEAR(sim.call("Stage", "GetAxisValue", {0}).toDouble(), 1e-3, 1e-9);
    EXPECT_TRUE(sim.get("Stage", "HasLastPositionReached").toBool());

    // A target of -1 m is far outside the travel. The axis runs to its low end at -0.0125 m, half
    // of its 0.025 m range, and the target never counts as reached.
    sim.call("Stage", "AppendToMoveTransaction", {1, -1.0, false});
    sim.call("Stage", "CommitMoveTransaction");
    sim.call("Stage", "ClearMoveTransaction");
    EXPECT_FALSE(sim.get("Stage", "HasLastPositionReached").toBool());
    sim.advance_until([&] { return sim.call("Stage", "GetState").toInt() != 3; });
    EXPECT_NEAR(sim.call("Stage", "GetAxisValue", {1}).toDouble(), -0.0125, 1e-9);
    EXPECT_FALSE(sim.get("Stage", "HasLastPositionReached").toBool());

    sim.call("Stage", "AppendToMoveTransaction", {1, 0.0, false});
    sim.call("Stage", "CommitMoveTransaction");
    sim.clock.advance(1.0);
    sim.call("Stage", "Stop");
    EXPECT_EQ(sim.call("Stage", "GetState").toInt(), 0);
    // One second at 2.5 mm/s from the low end gives -0.0125 + 0.0025 = -0.01 m.
    EXPECT_NEAR(sim.call("Stage", "GetAxisValue", {1}).toDouble(), -0.0125 + 2.5e-3, 1e-9);

    // Axis facts and zero positions, counted from the low end of travel
    // (the middle of x and y at first), which leave positions absolute.
    EXPECT_DOUBLE_EQ(sim.call("Stage", "GetAxisMin", {2}).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(sim.call("Stage", "GetAxisRange", {0}).toDouble(), 0.025);
    EXPECT_DOUBLE_EQ(sim.call("Stage", "GetCurrentAxisZeroPosition", {0}).toDouble(), 0.0125);
    EXPECT_DOUBLE_EQ(sim.call("Stage", "GetCurrentAxisZeroPosition", {2}).toDouble(), 0.0);
    sim.call("Stage", "SetZero");
    // The axis stands at -0.01 m, which is 0.0025 m above the low end of its travel, and that
    // distance is the new zero position.
    EXPECT_NEAR(sim.call("Stage", "GetCurrentAxisZeroPosition", {1}).toDouble(), -0.01 + 0.0125, 1e-9);
    EXPECT_NEAR(sim.call("Stage", "GetAxisValue", {1}).toDouble(), -0.01, 1e-9);
    EXPECT_FALSE(sim.get("Stage", "IsReferenced").toBool());
    // The search is complete when the call returns, so the clock need not move.
    sim.call("Stage", "ReferenceSearch");
    EXPECT_TRUE(sim.get("Stage", "IsReferenced").toBool());
}

// Loads stage files of different quality, then checks the operations that hand results back
// through their arguments.
TEST(instrument_sim_objects, StageInstanceAndSpecialOperations) {
    ozu_test::temp_dir dir;
    std::ofstream(dir / "a.stagex") << "<?xml version=\"1.0\"?><stage Name=\"A\"><axis/></stage>";
    std::ofstream(dir / "unnamed.stagex") << "<stage/>";
    std::ofstream(dir / "broken.stagex") << "<stage Name=";
    struct instance_case {
        std::string file;
        bool has_instance;
        QString name;
    };
    sim_controller sim;
    EXPECT_TRUE(sim.get("Stage", "HasInstance").toBool());
    EXPECT_EQ(sim.call("Stage", "GetInstanceName").toString(), QLatin1String(sim::stage_object::default_instance_name));
    // A well-formed file without a Name still gives an instance, under a fallback name. A missing
    // or malformed file gives none, and the name is then empty.
    for (const auto& c :
         {instance_case{"a.stagex", true, "A"}, instance_case{"missing.stagex", false, ""},
          instance_case{"unnamed.stagex", true, "simulated stage"}, instance_case{"broken.stagex", false, ""}}) {
        SCOPED_TRACE(c.file);
        // Closing first makes sure that an instance seen afterwards comes from this row's file and
        // not from the row before.
        sim.call("Stage", "CloseInstance");
        EXPECT_FALSE(sim.get("Stage", "HasInstance").toBool());
        sim.call("Stage", "SetupInstance", {QString::fromStdString((dir / c.file).string())});
        EXPECT_EQ(sim.get("Stage", "HasInstance").toBool(), c.has_instance);
        EXPECT_EQ(sim.call("Stage", "GetInstanceName").toString(), c.name);
    }

    auto* stage = sim.object("Stage");
    // The call writes its results into this same list: 2.5 becomes 3.5, 7 becomes 8, and the empty
    // string at the end receives a message.
    QVariantList args{4, 2.5, 7, QString()};
    QVariant ignored;
    ASSERT_TRUE(stage->invoke(QStringLiteral("SpecialOperationView"), args, ignored).ok());
    EXPECT_EQ(args[1], QVariant(3.5));
    EXPECT_EQ(args[2], QVariant(8));
    EXPECT_TRUE(args[3].toString().contains(QLatin1String("increased by 1")));
    QVariantList controller_args{1, 9, -1.0, 0, QString()};
    ASSERT_TRUE(stage->invoke(QStringLiteral("SpecialOperationController"), controller_args, ignored).ok());
    EXPECT_EQ(controller_args[2], QVariant(0.0));
    EXPECT_EQ(controller_args[3], QVariant(1));
}

// ------------------------------------------------------------ scanning

TEST(instrument_sim_objects, ScanCentreMovesTheTipAndLinesShowTheSample) {
    sim_controller sim;
    // Writing the centre starts a move of the tip that counts as scanning until it ends; 20 um
    // take 0.2 s, so it runs at 100 um/s.
    sim.put("Scan", "CenterPosX", 2e-5);
    EXPECT_TRUE(sim.call("Scan", "IsScanning").toBool());
    EXPECT_NE(sim.get("System", "SystemState").toInt(), 1);
    EXPECT_NEAR(sim.advance_until([&] { return !sim.call("Scan", "IsScanning").toBool(); }, 0.001), 0.2, 0.0011);
    const auto stage = sim.world.stage_position();
    const auto tip = sim.world.tip_sample_point();
    // The tip's point on the sample moves against the centre, hence the minus sign.
    EXPECT_NEAR(tip.x, stage.x - 2e-5, 1e-15);
    EXPECT_NEAR(tip.y, stage.y, 1e-15);
    EXPECT_DOUBLE_EQ(sim.get("Scan", "CenterPosX").toDouble(), 2e-5);

    // A frame lasts Lines x Scantime.
    sim.put("Scan", "Lines", 4);
    sim.put("Scan", "Scantime", 0.5);
    sim.call("Scan", "StartFrameDown");
    EXPECT_EQ(sim.call("Scan", "GetFrameDir").toInt(), 1);
    sim.clock.advance(0.6);
    // Lines count from 1 here: at 0.5 s a line, 0.6 s falls in the second. The frame lasts 4 x 0.5
    // = 2 s, which leaves 1.4 s for the next check.
    EXPECT_EQ(sim.call("Scan", "Currentline").toInt(), 2);
    EXPECT_NEAR(sim.advance_until([&] { return !sim.call("Scan", "IsScanning").toBool(); }, 0.001), 1.4, 0.0011);

    // Over a cell the line rises by its height; over glass it stays near 0.
    const auto& cell = sim.world.specimen().regions().front();
    // The centre is still offset by 20 um, so the stage goes 20 um further to bring the tip onto
    // the middle of the cell.
    sim.call("Stage", "AppendToMoveTransaction", {0, cell.centre_x + 2e-5, false});
    sim.call("Stage", "AppendToMoveTransaction", {1, cell.centre_y, false});
    sim.call("Stage", "CommitMoveTransaction");
    sim.advance_until([&] { return sim.call("Stage", "GetState").toInt() != 3; });
    sim.put("Scan", "Points", 5);
    sim.put("Scan", "Lines", 1);
    // The line is twice as wide as the cell, so the middle one of the five points is on the cell
    // and the first is on glass.
    sim.put("Scan", "ImageWidth", 4.0 * cell.half_width);
    const QVariantList line = sim.call("Scan", "GetLine2", {0, 0, 0, 0, 0}).toList();
    ASSERT_EQ(line.size(), 5);
    // Line values are whole picometres, so the factor 1e-12 turns them into metres.
    EXPECT_NEAR(line[2].toInt() * 1e-12, cell.height, 1e-9);
    EXPECT_NEAR(line[0].toInt() * 1e-12, 0.0, 1e-9);
    EXPECT_EQ(line[0].userType(), QMetaType::Int);
    EXPECT_EQ(sim.call("Scan", "GetLine", {0, 0, 0, 0, 0}).toString().split(' ').size(), 5);
}

// ---------------------------------------------------- application, small objects

TEST(instrument_sim_objects, ApplicationLoadsReadableFilesAndKeepsTheirNames) {
    ozu_test::temp_dir dir;
    // The umlaut and the micro sign check that a name outside ASCII comes back unchanged.
    const auto file = dir / "Prüfung_µ.par";
    std::ofstream(file) << "parameters";
    const QString name = QString::fromStdString(file.string());
    const QString missing = QString::fromStdString((dir / "missing.par").string());
    sim_controller sim;
    EXPECT_TRUE(sim.get("Application", "Simulation").toBool());
    EXPECT_EQ(sim.get("Application", "Version").toString(), QLatin1String("simulated"));
    EXPECT_EQ(sim.get("Application", "CurrentParameterFilename").toString(), QString());

    EXPECT_TRUE(sim.call("Application", "LoadParameter", {name}).toBool());
    EXPECT_EQ(sim.get("Application", "CurrentParameterFilename").toString(), name);
    // A load that fails returns false and leaves the name of the last good file in place.
    EXPECT_FALSE(sim.call("Application", "LoadParameter", {missing}).toBool());
    EXPECT_EQ(sim.get("Application", "CurrentParameterFilename").toString(), name);
    // A directory exists but is not a readable file, so it is refused as well.
    EXPECT_FALSE(
        sim.call("Application", "LoadChartArrangement", {QString::fromStdString(dir.path().string())}).toBool());
    EXPECT_TRUE(sim.call("Application", "LoadChartArrangement", {name}).toBool());
    EXPECT_EQ(sim.get("Application", "CurrentChartArrangementFilename").toString(), name);
    EXPECT_TRUE(sim.call("Application", "LoadCalibration", {name}).toBool());

    // The variable is set after the controller was built, so the default directory has to be
    // worked out at the time of the call.
    ozu_test::scoped_env data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(sim.call("Application", "GetGalleryHistoryDirectoryPath").toString(),
              QString::fromStdString((dir / "simulated_controller").string()));
    sim.call("Application", "SetGalleryHistoryDirectoryPath", {QStringLiteral("/tmp/gällery")});
    EXPECT_EQ(sim.call("Application", "GetGalleryHistoryDirectoryPath").toString(), QStringLiteral("/tmp/gällery"));
}

// Shows two ways of handling a value out of range: the integer modes read 1 again, while the
// illumination is cut to the nearer end of 0 to 100.
TEST(instrument_sim_objects, BoundedSettingsKeepTheirRange) {
    struct bounded_case {
        const char* object;
        const char* member;
        QVariant written;
        QVariant read_back;
    };
    const std::vector<bounded_case> cases{
        {"ZController", "OutputSel", -1, 1},
        {"ZController", "OutputSel", 2, 1},
        {"ZController", "OutputSel", 0, 0},
        {"ZController", "SetPointForceUnitMode", 3, 1},
        {"ZController", "SetPointForceUnitMode", 2, 2},
        {"Video", "Illumination", 150.0, 100.0},
        {"Video", "Illumination", -3.0, 0.0},
        {"Video", "Illumination", 37.5, 37.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.object) + "." + c.member + " " + c.written.toString().toStdString());
        sim_controller sim;
        // Sets a known value of the right type first. A mode that ignores a bad write then still
        // reads 1, whereas an illumination that ignored one would read 50 and fail the test.
        sim.put(c.object, c.member, c.read_back.userType() == QMetaType::Int ? QVariant(1) : QVariant(50.0));
        sim.put(c.object, c.member, c.written);
        EXPECT_EQ(sim.get(c.object, c.member), c.read_back);
    }
}

}  // namespace
