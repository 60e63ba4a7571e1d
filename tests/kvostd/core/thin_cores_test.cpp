// The z-controller, cantilever, controller, illumination and measurement
// environment cores against the simulated controller, through the COM core.

#include <gtest/gtest.h>

#include <QString>

#include <boost/uuid/string_generator.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/controller_core.h"
#include "kvostd/core/illumination_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/zcontroller_core.h"
#include "kvostd/illumination/device.h"
#include "simulator/controller.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

using kelvora::kvostd::core::cantilever_core;
using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::controller_core;
using kelvora::kvostd::core::illumination_core;
using kelvora::kvostd::core::measurement_environment_core;
using kelvora::kvostd::core::zcontroller_core;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::measurement_medium;
namespace sim = kelvora::simulator::instrument;

// Fixture for cores that a test builds itself from com. The log is cleared at the end of
// construction, so whatever it holds later was caused by the test and its core. Passing false
// leaves com unconnected for the offline cases. The controller is declared before com, so it is
// built first and destroyed last.
struct core_setup {
    explicit core_setup(bool connect = true) : com([](const std::string&) {}) {
        if (connect) com.connect();
        controller.server->calls().clear();
    }

    // Collects the values put to one property, oldest first. Reads of the same member are logged
    // under another kind and are skipped.
    std::vector<QVariant> writes_of(const char* object, const char* member) const {
        std::vector<QVariant> values;
        for (const auto& c : controller.calls_to(object))
            if (c.member == member && c.kind == sim::call_kind::put) values.push_back(c.arguments.at(0));
        return values;
    }
    std::size_t reads_of(const char* object) const { return controller.calls_to(object).size(); }

    ozu_test::sim_controller controller;
    com_core com;
};

TEST(zcontroller_core, mode_and_output_pass_through_and_an_unknown_mode_throws) {
    core_setup setup;
    zcontroller_core core(setup.com);
    EXPECT_STREQ(core.module_name(), "zcontroller_core");
    // Building the core must not touch the ZController yet.
    EXPECT_TRUE(setup.controller.calls_to("ZController").empty());

    // Each mode differs from the one before it, so a setter that did nothing or a getter that
    // returned an old value would show up.
    for (const int mode : {2, 0, 1}) {
        core.setpoint_force_unit_mode(mode);
        EXPECT_EQ(core.setpoint_force_unit_mode(), mode);
    }
    core.z_feedback_output(1);
    core.z_feedback_output(0);
    const auto outputs = setup.writes_of("ZController", "OutputSel");
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].toInt(), 1);
    EXPECT_EQ(outputs[1].toInt(), 0);

    // 3 lies just past the accepted modes 0 to 2. The getter throws instead of handing it on, and
    // the text carries the number.
    setup.controller.server->faults().script_answers("ZController", "SetPointForceUnitMode", {3});
    EXPECT_EQ(ozu_test::thrown_text([&] { core.setpoint_force_unit_mode(); }),
              "zcontroller::do_setpoint_force_unit_mode() FATAL error got mode 3");
}

// The getter still gives 0 after 2 was set, so an offline value is dropped and not remembered by
// the core.
TEST(zcontroller_core, offline_the_getter_gives_zero_and_the_setters_do_nothing) {
    core_setup setup(false);
    zcontroller_core core(setup.com);
    core.setpoint_force_unit_mode(2);
    core.z_feedback_output(1);
    EXPECT_EQ(core.setpoint_force_unit_mode(), 0);
    EXPECT_TRUE(setup.controller.calls_to("ZController").empty());
}

// Follows a list of three levers from the controller through init to the scan head. init selects
// the first entry, and a selection sends two values: the GUID and the spring constant.
TEST(cantilever_core, init_reads_the_list_once_and_every_selection_reaches_the_scan_head) {
    core_setup setup;
    std::vector<sim::cantilever_entry> list(3);
    // Lower-case letters here make the changed form visible: the scan head gets the GUID in upper
    // case and in braces.
    const char* guids[] = {"0a1b2c3d-0000-4000-8000-00000000000a", "1f2e3d4c-1111-4111-8111-11111111111b",
                           "2c3b4a59-2222-4222-8222-22222222222c"};
    for (int i = 0; i < 3; ++i) {
        list[i].guid = guids[i];
        list[i].name = QString("lever %1").arg(i);
        // Gives the entries different values, roughly 0.1, 0.2 and 0.3.
        list[i].properties[2] = 0.1 * (i + 1);
    }
    setup.controller.server->calibration().set_cantilevers(list);

    cantilever_core core(setup.com);
    EXPECT_STREQ(core.module_name(), "cantilever_core");
    // The constructor makes no calls at all; reading the list is left to init.
    EXPECT_TRUE(setup.controller.server->calls().entries().empty());

    core.init();
    ASSERT_EQ(core.cantilevers().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(core.cantilevers()[i].uuid, boost::uuids::string_generator()(guids[i]));
        EXPECT_EQ(core.cantilevers()[i].name, "lever " + std::to_string(i));
    }
    EXPECT_EQ(core.cantilever_type().get_value(), core.cantilevers()[0]);
    // Both lambdas search the log anew on each call, so after a clear they report later writes
    // only.
    const auto sent = [&] { return setup.writes_of("ScanHead", "CantileverByGUID"); };
    const auto springs = [&] { return setup.writes_of("ScanHead", "CurrentSpringConst"); };
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].toString(), QString("{%1}").arg(QString(guids[0]).toUpper()));
    ASSERT_EQ(springs().size(), 1u);
    EXPECT_DOUBLE_EQ(springs()[0].toDouble(), core.cantilevers()[0].spring_constant_);

    // A second init neither reads nor writes.
    setup.controller.server->calls().clear();
    core.init();
    EXPECT_TRUE(setup.controller.server->calls().entries().empty());

    // Selecting through the property takes the same route as the selection made by init, with one
    // write of each value.
    core.cantilever_type().set_value(core.cantilevers()[2], true);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].toString(), QString("{%1}").arg(QString(guids[2]).toUpper()));
    ASSERT_EQ(springs().size(), 1u);
    EXPECT_DOUBLE_EQ(springs()[0].toDouble(), core.cantilevers()[2].spring_constant_);
}

// Connected with an empty list and not connected at all must look alike: one error line, no
// levers, and the default selection.
TEST(cantilever_core, an_empty_list_is_logged_keeps_the_nil_selection_and_counts_as_initialised) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "empty list" : "offline");
        core_setup setup(connected);
        setup.controller.server->calibration().set_cantilevers({});
        cantilever_core core(setup.com);
        // The records are filed under cantilever_core_impl, not under the name module_name
        // returns.
        const auto lines = ozu_test::records_logged_while("cantilever_core_impl", log_level::error, [&] { core.init(); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "init() cantilever list empty ");
        EXPECT_TRUE(core.cantilevers().empty());
        EXPECT_EQ(core.cantilever_type().get_value(), kelvora::kvostd::controller::cantilever_type{});
        // The nil selection must not be sent to the scan head as if it were a lever.
        EXPECT_TRUE(setup.writes_of("ScanHead", "CantileverByGUID").empty());

        // Now a list is available, yet the second init leaves the core empty, because the first
        // one already counted.
        setup.controller.server->calibration().set_cantilevers(sim::default_cantilever_list());
        core.init();
        EXPECT_TRUE(core.cantilevers().empty());
    }
}

// Checks that an idle mode is written unchanged, and that illumination devices share their value.
TEST(controller_and_illumination_cores, pass_through_to_the_controller) {
    core_setup setup;
    controller_core controller(setup.com);
    illumination_core illumination(setup.com);
    EXPECT_STREQ(controller.module_name(), "controller_core");
    EXPECT_STREQ(illumination.module_name(), "illumination_core");

    controller.idle_dac1_mode(3);
    const auto modes = setup.writes_of("System", "SystemStateIdleDAC1Mode");
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].toInt(), 3);

    auto first = illumination.device();
    auto second = illumination.device();
    ASSERT_TRUE(first && second);
    // Two calls give two distinct objects. The value 42 set through the first is read through the
    // second, so it is not private to either.
    EXPECT_NE(first, second);
    first->illumination(42);
    EXPECT_EQ(second->illumination(), 42);
}

// Builds a fresh core per medium, so a case starts from air at 20 °C. Vacuum and an unlisted
// medium both give zero density and viscosity, but differ in what is sent: 2 for vacuum, 0 for
// medium 7.
TEST(measurement_environment_core, density_and_viscosity_at_twenty_degrees_and_what_reaches_the_controller) {
    struct medium_case {
        const char* what;
        measurement_medium medium;
        double density;
        double viscosity;
        int sent;
    };
    const medium_case cases[] = {
        {"air", measurement_medium::air, 1.2041183163746156, 1.8369247047476836e-05, 0},
        {"liquid", measurement_medium::liquid, 998.2067455596167, 1.0017487594089526e-03, 1},
        {"vacuum", measurement_medium::vacuum, 0.0, 0.0, 2},
        {"medium 7", static_cast<measurement_medium>(7), 0.0, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core_setup setup;
        measurement_environment_core core(setup.com);
        EXPECT_STREQ(core.module_name(), "measurement_environment_core");
        // A new core has told the controller 20 °C and air.
        const auto temperatures = setup.writes_of("ThermalTuning", "CantileverTemperature");
        // Exactly one write each for temperature and environment, both made by the constructor.
        ASSERT_EQ(temperatures.size(), 1u);
        EXPECT_EQ(temperatures[0].toDouble(), 20.0);
        ASSERT_EQ(setup.writes_of("System", "MeasurementEnvironment").size(), 1u);
        EXPECT_EQ(setup.writes_of("System", "MeasurementEnvironment")[0].toInt(), 0);
        EXPECT_EQ(core.temperature().get_unit(), "°C");

        // Air is already set, so only the others notify.
        core.medium().set_value(c.medium, true);
        const auto environments = setup.writes_of("System", "MeasurementEnvironment");
        // For air no new write follows, so back() is the constructor's 0; for the others it is the
        // write caused by the change.
        EXPECT_EQ(environments.back().toInt(), c.sent);

        // Uses a relative error, because the expected values run from about 1e-5 to almost 1000
        // and no single absolute tolerance suits both. An expected zero must match exactly, which
        // also avoids dividing by zero.
        const auto near = [](double got, double want) {
            if (want == 0.0) return got == 0.0;
            return std::abs(got - want) / std::abs(want) < 1e-12;
        };
        EXPECT_TRUE(near(core.density(), c.density)) << core.density();
        EXPECT_TRUE(near(core.viscosity(), c.viscosity)) << core.viscosity();
    }
}

// Sets a temperature after construction and looks at both effects, the write and the density.
TEST(measurement_environment_core, a_temperature_change_reaches_the_controller_and_the_results) {
    core_setup setup;
    measurement_environment_core core(setup.com);
    core.temperature().set_value(25.0, true);
    const auto temperatures = setup.writes_of("ThermalTuning", "CantileverTemperature");
    // Entry 0 is the constructor's 20.0, entry 1 the new value.
    ASSERT_EQ(temperatures.size(), 2u);
    EXPECT_EQ(temperatures[1].toDouble(), 25.0);
    // The medium is still air. 25 °C becomes 25 + 273.15 = 298.15, giving about 1.1839; the same
    // formula with 293.15 gives the 1.2041 expected for air at 20 °C.
    EXPECT_DOUBLE_EQ(core.density(), 101325.0 / (298.15 * 287.05));
}

}  // namespace
