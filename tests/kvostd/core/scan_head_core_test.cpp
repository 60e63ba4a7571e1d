// The scan head core against the simulated controller's scan head, through
// the COM core's real connection and accessor.

#include "kvostd/core/scan_head_core.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/mt/time_source.h"

namespace {

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::scan_head_core;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;

// Sets up a connected COM core and the simulated controller for the tests below, which build their
// own scan_head_core on `com` and then check both the values it returns and the property writes it
// made. The call log is cleared after connecting, so it holds only what the core under test does,
// including its constructor. With connect set to false the COM core is left unconnected.
struct scan_head_setup {
    explicit scan_head_setup(bool connect = true) : com([](const std::string&) {}) {
        if (connect) com.connect();
        controller.server->calls().clear();
    }

    // Keeps log order and skips reads of the same property, so a test may call a getter first
    // without disturbing the writes it checks.
    std::vector<sim::call_entry> writes_of(const char* member) const {
        std::vector<sim::call_entry> selected;
        for (const auto& c : controller.calls_to("ScanHead"))
            if (c.member == member && c.kind == sim::call_kind::put) selected.push_back(c);
        return selected;
    }
    std::vector<bool> laser_writes() const {
        std::vector<bool> values;
        for (const auto& c : writes_of("LaserOn")) values.push_back(c.arguments.at(0).toBool());
        return values;
    }

    // The status reads wait on the program's time source.
    std::shared_ptr<mt::instant_time_source> time = std::make_shared<mt::instant_time_source>();
    // Must be declared after `time`, which it takes, and before the controller and the COM core,
    // so that both are built and destroyed while the test's time source is installed.
    mt::scoped_time_source installed{time};
    ozu_test::sim_controller controller;
    com_core com;
};

TEST(scan_head_core, the_laser_property_follows_the_controller_from_construction_on) {
    for (const bool laser_on : {true, false}) {
        SCOPED_TRACE(laser_on ? "laser on" : "laser off");
        scan_head_setup setup;
        auto laser = setup.controller.world.laser();
        laser.on = laser_on;
        setup.controller.world.set_laser(laser);

        scan_head_core core(setup.com);
        EXPECT_STREQ(core.module_name(), "scan_head_core");
        EXPECT_EQ(core.laser_on().get_value(), laser_on);
        // A laser that is already on is written once as true during construction; one that is off
        // causes no write at all.
        EXPECT_EQ(setup.laser_writes(), laser_on ? std::vector<bool>{true} : std::vector<bool>{});

        // Drops the constructor's write, so that the next check sees only the one from
        // set_value().
        setup.controller.server->calls().clear();
        core.laser_on().set_value(!laser_on, true);
        EXPECT_EQ(setup.laser_writes(), std::vector<bool>{!laser_on});
        EXPECT_EQ(setup.controller.world.laser().on, !laser_on);
    }
}

TEST(scan_head_core, sensor_ok_is_false_for_the_status_three_alone) {
    struct sensor_case {
        const char* what;
        int code;  // -1: not connected
        bool ok;
    };
    // Of the codes tried, only 49 gives false. The 0 case and the unconnected case both count as
    // ok.
    for (const auto& c : {sensor_case{"55", 55, true}, sensor_case{"52", 52, true}, sensor_case{"51", 51, true},
                          sensor_case{"0", 0, true}, sensor_case{"49", 49, false},
                          sensor_case{"not connected", -1, true}}) {
        SCOPED_TRACE(c.what);
        scan_head_setup setup(c.code >= 0);
        scan_head_core core(setup.com);
        // Both answers are scripted after the core exists, so nothing its constructor reads can
        // use them up.
        setup.controller.server->faults().script_answers("ScanHead", "IsSensorStatusDataValid", {true});
        setup.controller.server->faults().script_answers("ScanHead", "AFMSensorStatus", {c.code});
        EXPECT_EQ(core.sensor_ok(), c.ok);
    }
}

TEST(scan_head_core, deflection_unit_calibration_signals_and_detector_status_pass_through) {
    scan_head_setup setup;
    scan_head_core core(setup.com);

    struct unit_case {
        int given;
        int written;
    };
    // Values other than 1 and 2 fall back to 0 before they are written: 5 gives one write of 0,
    // and the getter then returns 0 as well.
    for (const auto& u : {unit_case{5, 0}, unit_case{2, 2}, unit_case{1, 1}, unit_case{-1, 0}}) {
        SCOPED_TRACE(u.given);
        setup.controller.server->calls().clear();
        core.detector_unit(u.given);
        const auto writes = setup.writes_of("DeflectionUnitMode");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].arguments, (QVariantList{u.written}));
        EXPECT_EQ(core.detector_unit(), u.written);
    }
    // The same fallback holds for reading: a controller that answers 7 is reported as 0.
    setup.controller.server->faults().script_answers("ScanHead", "DeflectionUnitMode", {7});
    EXPECT_EQ(core.detector_unit(), 0);

    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        core.calibration_signal_max(id, 40e-6 + id);
        core.calibration_signal_offset(id, -2e-6 * (id + 1));
        core.calibration_signal_name(id, id == 0 ? "X" : "Y");
        core.calibration_signal_unit(id, "m");
    }
    // Reading back in a second loop shows that the ids are kept apart. Had id 1 overwritten id 0,
    // the first pass would find "Y" and -4e-6 instead of "X" and -2e-6.
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        EXPECT_DOUBLE_EQ(core.calibration_signal_max(id), 40e-6 + id);
        EXPECT_DOUBLE_EQ(core.calibration_signal_offset(id), -2e-6 * (id + 1));
        EXPECT_EQ(core.calibration_signal_name(id), id == 0 ? "X" : "Y");
        EXPECT_EQ(core.calibration_signal_unit(id), "m");
    }

    setup.controller.server->faults().script_answers("ScanHead", "IsDetectorStatusDataValid", {true});
    setup.controller.server->faults().script_answers("ScanHead", "LaserPower", {0.75});
    setup.controller.server->faults().script_answers("ScanHead", "DetectorLateralPos", {-0.125});
    setup.controller.server->faults().script_answers("ScanHead", "DetectorNormalPos", {0.25});
    setup.controller.server->faults().script_answers("ScanHead", "DetectorNormalOffset", {0.5});
    // The record's order (lateral, normal, normal offset, laser power) differs from the script's.
    // Four different values make a swapped field fail, and all four are exact in binary, so plain
    // equality works.
    EXPECT_EQ(core.detector_status(), (scan_head_core::detector_status_record{-0.125, 0.25, 0.5, 0.75}));

    // The calibration a run's files record.
    core.spring_constant(0.2);
    core.current_deflection(4e-7);
    EXPECT_EQ(setup.writes_of("CurrentSpringConst").back().arguments, (QVariantList{0.2}));
    EXPECT_DOUBLE_EQ(core.spring_constant(), 0.2);
    EXPECT_DOUBLE_EQ(core.current_deflection(), 4e-7);
}

}  // namespace
