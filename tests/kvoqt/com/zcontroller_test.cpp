// The z-controller accessor against the simulated controller.

#include "kvoqt/com/zcontroller.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_connection.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvoqt::com::zcontroller;
using force_unit_mode = kelvora::kvostd::controller::zcontroller_accessor::force_unit_mode_type;
using feedback_output = kelvora::kvostd::controller::zcontroller_accessor::feedback_output_type;
using kelvora::kvostd::util::log_level;
namespace sim = kelvora::simulator::instrument;

TEST(zcontroller, checks_both_enumerations_read_back_inside_the_access) {
    // `expected` and `error` go together: a case has either a value and an empty message, or no
    // value and the full text of the exception.
    struct read_case {
        const char* member;
        int answer;
        std::function<int(zcontroller&)> read;
        std::optional<int> expected;  // none: the read fails
        std::string error;
    };
    // Casting to int gives both enumerations the same signature, so one table can drive both
    // getters.
    const auto output = [](zcontroller& z) { return static_cast<int>(z.z_feedback_output()); };
    const auto mode = [](zcontroller& z) { return static_cast<int>(z.setpoint_force_unit_mode()); };
    // The rejected number is appended to the text, so an "OutputSel" answer of 2 must end in "got
    // value 2".
    const std::string output_error = "zcontroller::do_z_feedback_output() FATAL error got value ";
    const std::string mode_error = "zcontroller::do_setpoint_force_unit_mode() FATAL error got mode ";
    // The cases sit at the edges of each range: 0 and 1 pass for the output and 2 fails, while 2
    // passes for the mode and 3 fails. -1 fails for both.
    const std::vector<read_case> cases{
        {"OutputSel", 1, output, 1, ""},
        {"OutputSel", 0, output, 0, ""},
        {"OutputSel", 2, output, std::nullopt, output_error + "2"},
        {"OutputSel", -1, output, std::nullopt, output_error + "-1"},
        {"SetPointForceUnitMode", 2, mode, 2, ""},
        {"SetPointForceUnitMode", 3, mode, std::nullopt, mode_error + "3"},
        {"SetPointForceUnitMode", -1, mode, std::nullopt, mode_error + "-1"},
    };
    ozu_test::sim_connection sim;
    zcontroller accessor(&sim.client);
    sim.client.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.answer));
        sim.server->faults().script_answers("ZController", c.member, {c.answer});
        // Stays empty when the read throws, which is what a case without an expected value
        // compares against.
        std::optional<int> got;
        std::string message;
        // The exception is caught inside the lambda so that it does not unwind through the log
        // capture and lose the records. It must therefore reach the caller as well as the log.
        const auto records = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
            try {
                got = c.read(accessor);
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(message, c.error);
        if (c.expected) {
            EXPECT_TRUE(records.empty());
        } else {
            // Fatal, because front() on an empty list is undefined.
            ASSERT_FALSE(records.empty());
            // rfind with position 0 can only match at the very start, so this is a test for the
            // prefix.
            EXPECT_EQ(records.front().message.rfind("Exception - ", 0), 0u) << records.front().message;
        }
        // The COM thread goes on: the next access answers normally.
        EXPECT_NO_THROW(accessor.setpoint());
    }
    sim.client.stop();
}

// Writes treat unknown values differently from reads: they throw nothing and send -1 in place of
// the number, so 5 and 3 both go out as -1.
TEST(zcontroller, writes_values_outside_the_enumerations_as_minus_one) {
    ozu_test::sim_connection sim;
    zcontroller accessor(&sim.client);
    sim.client.start();
    sim.server->calls().clear();
    accessor.z_feedback_output(static_cast<feedback_output>(5));
    accessor.z_feedback_output(feedback_output::output_1);
    accessor.setpoint_force_unit_mode(force_unit_mode::mode_2);
    accessor.setpoint_force_unit_mode(static_cast<force_unit_mode>(3));
    accessor.setpoint(2.5e-9);
    EXPECT_EQ(accessor.setpoint(), 2.5e-9);
    const auto calls = sim.calls_to("ZController");
    // Five puts and the one get made by reading the setpoint back.
    ASSERT_EQ(calls.size(), 6u);
    // The puts only, in the order written. The literals also fix the expected types: -1 is an int
    // and 2.5e-9 a double, and their type names are compared in the loop.
    const std::vector<std::pair<QString, QVariant>> expected{{"OutputSel", -1},
                                                             {"OutputSel", 1},
                                                             {"SetPointForceUnitMode", 2},
                                                             {"SetPointForceUnitMode", -1},
                                                             {"SetPoint", 2.5e-9}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].kind, sim::call_kind::put) << i;
        EXPECT_EQ(calls[i].member, expected[i].first) << i;
        EXPECT_EQ(calls[i].arguments, QVariantList{expected[i].second}) << i;
        EXPECT_EQ(calls[i].argument_types, QStringList{QString::fromLatin1(expected[i].second.typeName())}) << i;
    }
    // The sixth entry is the read, which has no row in the table and is checked on its own.
    EXPECT_EQ(calls[5].member, "SetPoint");
    sim.client.stop();

    sim.server->calls().clear();
    // While disconnected, both enumerations read as their zero value, which is within range, so
    // the range check raises nothing.
    const auto records = ozu_test::everything_logged_while([&] {
        EXPECT_EQ(accessor.setpoint_force_unit_mode(), force_unit_mode::mode_0);
        EXPECT_EQ(accessor.z_feedback_output(), feedback_output::output_0);
        EXPECT_EQ(accessor.setpoint(), 0.0);
        accessor.z_feedback_output(feedback_output::output_1);
    });
    EXPECT_TRUE(sim.server->calls().entries().empty());
    // Only error records are ruled out; a disconnected access may still log at other levels.
    for (const auto& r : records) EXPECT_NE(r.level, log_level::error) << r.message;
}

}  // namespace
