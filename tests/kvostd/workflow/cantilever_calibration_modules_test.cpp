// The six cantilever calibration modules over the instrument cores and the
// simulated controller, as the session uses them before their procedures
// exist.

#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/core_config.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using quality = wf::thermal_tune_workflow_common::result_quality;

// NaN compares unequal to everything, itself included, so checks on values that may hold it go
// through `nan_aware` or `std::isnan` instead of a plain equality.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Left at its defaults, the rig is connected and the simulator's own deflection value stands. The
// fields are filled by position, so `{true, 0.0}` means connected with a reported value of zero.
struct cantilever_rig_options {
    bool connected = true;
    // What the controller reports as its current deflection (ten times
    // m/V) when the workflows are built; the simulator's own otherwise.
    std::optional<double> controller_deflection;
};

// The cores the six modules stand on, and the modules, built in the
// workflow manager's order and released in its order.
struct cantilever_calibration_rig {
    // The cores are initialised in the order the members are declared, not in the order of this
    // list. `coordinates` takes its argument from `configuration()`, which uses `dir` and
    // `settings`; both are declared first and so exist by then.
    explicit cantilever_calibration_rig(cantilever_rig_options options = {})
        : com([](const std::string&) {}),
          scan_head(com),
          stage(com),
          approach(com),
          cantilever(com),
          environment(com),
          imaging(com),
          positioning(stage, imaging, scan_head),
          coordinates(configuration()) {
        // The value has to be in the server before the workflows are built below, because the
        // deflection sensitivity takes its starting value from the controller then. Stored later,
        // it would not show up as the start value.
        if (options.controller_deflection)
            controller.server->store("ScanHead", "CurrentDeflection", *options.controller_deflection);
        // Connecting comes before the workflows for the same reason: without a connection the
        // deflection sensitivity starts at 0.0, whatever the server holds.
        if (options.connected) com.connect();
        comp_dc = std::make_unique<wf::comp_dc_workflow>(scan_head);
        deflection_sensitivity = std::make_unique<wf::deflection_sensitivity_workflow>(approach, scan_head, com, stage);
        thermal_tune = std::make_unique<wf::thermal_tune_workflow>(scan_head, com, environment, cantilever);
        laser_align = std::make_unique<wf::laser_align_workflow>(scan_head, cantilever);
        cantilever_environment = std::make_unique<wf::cantilever_environment_workflow>(cantilever, scan_head,
                                                                                        environment);
        lens_correlation = std::make_unique<wf::lens_stage_correlation_workflow>(coordinates, stage, positioning);
        // The wizard takes the six steps by reference, so it can only be built once all of them
        // exist.
        wizard = std::make_unique<wf::cantilever_calibration_workflow>(*lens_correlation, *cantilever_environment,
                                                                        *laser_align, *thermal_tune,
                                                                        *deflection_sensitivity, *comp_dc);
        // Construction makes controller calls of its own. Dropping them here lets the tests count
        // calls from zero, such as the single read of the cantilever count in the init test.
        controller.server->calls().clear();
    }

    // The resets are spelled out because the default order would be the opposite: members are
    // destroyed in reverse of their declaration, which would release the wizard first. Resetting
    // an empty pointer does nothing, so a test may release a module earlier by itself, as the
    // laser alignment test does.
    ~cantilever_calibration_rig() {
        // Reverse binding order: every step before the wizard that leads it.
        thermal_tune.reset();
        lens_correlation.reset();
        laser_align.reset();
        deflection_sensitivity.reset();
        comp_dc.reset();
        cantilever_environment.reset();
        wizard.reset();
    }

    // Runs while the constructor is still initialising members, so it may only touch members
    // declared before `coordinates`. It points the settings at a file name inside this rig's own
    // temporary directory, which keeps rigs from sharing a configuration.
    core::core_config& configuration() {
        settings.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (dir / "application.xml").string()));
        return settings;
    }

    // Narrows the controller's log for one object down to one member and one kind of call, keeping
    // the log's order. The entries are copies, so they stay usable after the log is cleared.
    std::vector<sim::call_entry> calls(const char* object, const char* member, sim::call_kind kind) const {
        std::vector<sim::call_entry> selected;
        for (const auto& c : controller.calls_to(object))
            if (c.member == member && c.kind == kind) selected.push_back(c);
        return selected;
    }
    // The values put to one scan head member since the log was last cleared, oldest first.
    // Comparing the whole vector checks the number of writes and their order as well as the
    // values.
    std::vector<double> scan_head_writes(const char* member) const {
        std::vector<double> values;
        for (const auto& c : calls("ScanHead", member, sim::call_kind::put)) values.push_back(c.arguments.at(0).toDouble());
        return values;
    }

    // The declaration order from here on carries meaning: each member may use only those above it
    // while it is being built. `dir` and `settings` precede `coordinates`, and `com` precedes the
    // cores that are constructed from it.
    ozu_test::temp_dir dir;
    core::core_config settings;
    // Declared before `com`, so the simulated controller exists before the connection is made and
    // is destroyed after it.
    ozu_test::sim_controller controller;
    core::com_core com;
    core::scan_head_core scan_head;
    core::stage_core stage;
    core::approach_core approach;
    core::cantilever_core cantilever;
    core::measurement_environment_core environment;
    core::imaging_core imaging;
    core::positioning_core positioning;
    core::coordinates_core coordinates;
    // The modules are held by pointer so that the constructor can build them after the connection
    // is decided, and so that the destructor or a test can release them one at a time in a chosen
    // order.
    std::unique_ptr<wf::comp_dc_workflow> comp_dc;
    std::unique_ptr<wf::deflection_sensitivity_workflow> deflection_sensitivity;
    std::unique_ptr<wf::thermal_tune_workflow> thermal_tune;
    std::unique_ptr<wf::laser_align_workflow> laser_align;
    std::unique_ptr<wf::cantilever_environment_workflow> cantilever_environment;
    std::unique_ptr<wf::lens_stage_correlation_workflow> lens_correlation;
    std::unique_ptr<wf::cantilever_calibration_workflow> wizard;
};

// The addresses of the signals a block refers to.
template <class Block, class... Members>
std::vector<const void*> cantilever_signal_targets(Block& block, Members... members) {
    // Expands to one address per member pointer, in argument order. The address taken is that of
    // the signal behind the entry, not of the entry itself: two entries of a block are separate
    // objects even if they refer to the same signal.
    return {static_cast<const void*>(&(block.*members).target())...};
}

// Turns a value into text so that two NaNs compare equal in `EXPECT_EQ`. `std::to_string` prints
// six decimals, so the floor 1e-6 shows as "0.000001" while anything much smaller, such as 1e-9,
// reads as "0.000000".
std::string nan_aware(double value) { return std::isnan(value) ? "nan" : std::to_string(value); }

}  // namespace

// Pins what a freshly built rig answers before any procedure has run: module names, the layout of
// the signal blocks, idle states, and the starting values with their units.
TEST(cantilever_calibration_modules, names_signal_blocks_and_idle_answers) {
    cantilever_calibration_rig rig;

    EXPECT_STREQ(rig.wizard->module_name(), "cantilever_calibration_workflow");
    EXPECT_STREQ(rig.cantilever_environment->module_name(), "cantilever_environment_workflow");
    EXPECT_STREQ(rig.laser_align->module_name(), "laser_align_workflow");
    EXPECT_STREQ(rig.thermal_tune->module_name(), "thermal_tune_workflow");
    EXPECT_STREQ(rig.deflection_sensitivity->module_name(), "deflection_sensitivity_workflow");
    EXPECT_STREQ(rig.comp_dc->module_name(), "comp_dc_workflow");

    // The blocks' order shows in their signatures; every entry is a signal
    // of its own.
    using ccw = wf::cantilever_calibration_workflow::signals;
    using cew = wf::cantilever_environment_workflow::signals;
    using law = wf::laser_align_workflow::signals;
    using ttw = wf::thermal_tune_workflow::signals;
    using dsw = wf::deflection_sensitivity_workflow::signals;
    using cdw = wf::comp_dc_workflow::signals;
    // These checks run at compile time: a change to the type a signal carries stops the build of
    // this test instead of failing it at run time.
    static_assert(std::is_same_v<decltype(ccw::on_state_changed),
                                 wf::cantilever_calibration_workflow::signal_ref<void(
                                     wf::cantilever_calibration_workflow_common::state)>>);
    static_assert(std::is_same_v<decltype(law::state_changed),
                                 wf::laser_align_workflow::signal_ref<void(wf::laser_align_workflow_common::state)>>);
    static_assert(std::is_same_v<decltype(ttw::on_results),
                                 wf::thermal_tune_workflow::signal_ref<void(
                                     const wf::thermal_tune_workflow_common::results&)>>);
    static_assert(std::is_same_v<decltype(ttw::on_state_changed),
                                 wf::thermal_tune_workflow::signal_ref<void(wf::thermal_tune_workflow_common::state)>>);
    static_assert(std::is_same_v<decltype(dsw::on_state_changed),
                                 wf::deflection_sensitivity_workflow::signal_ref<void(
                                     wf::deflection_sensitivity_workflow_common::state)>>);
    static_assert(std::is_same_v<decltype(cdw::state_changed),
                                 wf::comp_dc_workflow::signal_ref<void(wf::comp_dc_workflow_common::state)>>);
    // Measures each block in units of one entry: three for the wizard, one for the environment,
    // two for the laser alignment, four for the thermal tune, three for the deflection sensitivity
    // and one for the compensation. An entry added to or removed from a block breaks the build
    // here.
    static_assert(sizeof(ccw) == 3 * sizeof(ccw::unused) && sizeof(cew) == sizeof(cew::unused) &&
                  sizeof(law) == 2 * sizeof(law::updated) && sizeof(ttw) == 4 * sizeof(ttw::on_fit_curve) &&
                  sizeof(dsw) == 3 * sizeof(dsw::on_results) && sizeof(cdw) == sizeof(cdw::state_changed));
    // Only the blocks with more than one entry are listed; the environment and compensation blocks
    // have a single entry, with nothing to be compared against.
    const std::vector<std::vector<const void*>> blocks{
        cantilever_signal_targets(rig.wizard->signals_pi(), &ccw::unused, &ccw::on_state_changed, &ccw::on_done),
        cantilever_signal_targets(rig.laser_align->signals_pi(), &law::updated, &law::state_changed),
        cantilever_signal_targets(rig.thermal_tune->signals_pi(), &ttw::on_fit_curve, &ttw::on_spectrum,
                                  &ttw::on_results, &ttw::on_state_changed),
        cantilever_signal_targets(rig.deflection_sensitivity->signals_pi(), &dsw::on_calibrated_changed,
                                  &dsw::on_results, &dsw::on_state_changed),
    };
    // A set drops duplicates, so it comes out smaller than the block as soon as two entries refer
    // to the same signal.
    for (const auto& block : blocks) EXPECT_EQ(std::set<const void*>(block.begin(), block.end()).size(), block.size());

    EXPECT_EQ(rig.wizard->status(), wf::cantilever_calibration_workflow_common::state::idle);
    EXPECT_TRUE(rig.wizard->idle());
    // Addresses are compared, not values: the wizard must hand out the very modules it was built
    // with, since a setting made through it has to reach the same object the rig holds.
    EXPECT_EQ(&rig.wizard->cantilever_environment(), rig.cantilever_environment.get());
    EXPECT_EQ(&rig.wizard->laser_align(), rig.laser_align.get());
    EXPECT_EQ(&rig.wizard->thermal_tune(), rig.thermal_tune.get());
    EXPECT_EQ(&rig.wizard->deflection_sensitivity(), rig.deflection_sensitivity.get());
    EXPECT_EQ(&rig.wizard->comp_dc(), rig.comp_dc.get());
    EXPECT_TRUE(rig.thermal_tune->idle());
    EXPECT_TRUE(rig.comp_dc->idle());
    EXPECT_EQ(rig.comp_dc->result().get_value(), 0.0);

    // The deflection sensitivity's idle() asks its state(); both say so.
    bool idle = false;
    // Captures the module's log while `idle()` runs. The two lines below show the order of the
    // nested calls, `idle` first and then the `state` it asks.
    const auto traced = ozu_test::records_logged_while("deflection_sensitivity_workflow", log_level::info,
                                                       [&] { idle = rig.deflection_sensitivity->idle(); });
    EXPECT_TRUE(idle);
    // An assertion that ends the test, because the next lines index into the vector.
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_NE(traced[0].message.find("deflection_sensitivity_workflow::idle"), std::string::npos) << traced[0].message;
    EXPECT_NE(traced[1].message.find("deflection_sensitivity_workflow::state"), std::string::npos) << traced[1].message;

    // The thermal tune's results block: values, units, and no quality yet.
    auto& results = rig.thermal_tune->results();
    // Holds a reference to the property, so each row reads the rig's own results block and not a
    // copy.
    struct quantity_case {
        const char* what;
        wf::thermal_tune_workflow_common::results::quantity& property;
        double value;
        const char* unit;
    };
    // The two spring constants start at 1e-6 and not at zero. That is also the floor to which
    // smaller writes are raised, so writing zero to a fresh spring constant changes nothing.
    for (const auto& c : {quantity_case{"resonance frequency", results.resonance_frequency_, 0.0, "Hz"},
                          quantity_case{"peak value", results.peak_value_, 0.0, "m/sqrt(Hz)"},
                          quantity_case{"q factor", results.q_factor_, 0.0, ""},
                          quantity_case{"Sader spring constant", results.spring_constant_sader_, 1e-6, "N/m"},
                          quantity_case{"nominal spring constant", results.nominal_spring_constant_, 1e-6, "N/m"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.property.get_value(), c.value);
        EXPECT_EQ(c.property.get_unit(), c.unit);
    }
    EXPECT_EQ(results.result_quality_.get_value(), quality::none);
    auto& sensitivity = rig.deflection_sensitivity->properties();
    EXPECT_EQ(sensitivity.current_deflection_sensitivity_.get_unit(), "m/V");
    EXPECT_EQ(sensitivity.deflection_sensitivity_result_.average_deflection.get_unit(), "m/V");
}

// Goes through all twelve combinations of two spring constants, three compensation results and two
// sensitivities. The wizard asks the steps in the order thermal tune, compensation, deflection
// sensitivity and stops at the first that is not calibrated, so at most one line is logged.
TEST(cantilever_calibration_modules, wizard_is_calibrated_when_all_three_steps_are_and_logs_the_first_that_is_not) {
    struct step_case {
        std::optional<double> spring_constant;  // none: the thermal tune's default
        double comp_dc;
        double sensitivity;
    };
    // These texts are compared whole, including the two spaces after `calibrated()`, so a change
    // to the wizard's log wording has to be made here too.
    const std::string thermal_line = "calibrated()  !thermal_tune_.calibrated()";
    const std::string comp_dc_line = "calibrated()  !comp_dc_.calibrated()";
    const std::string sensitivity_line = "calibrated()  !deflection_sensitivity_.calibrated()";
    for (const std::optional<double> spring_constant : {std::optional<double>{}, std::optional<double>{0.2}})
        for (const double comp_dc : {0.0, not_a_number, 1e-3})
            for (const double sensitivity : {0.0, 5e-8}) {
                const step_case c{spring_constant, comp_dc, sensitivity};
                SCOPED_TRACE("spring constant " + (c.spring_constant ? std::to_string(*c.spring_constant) : "default") +
                             ", comp dc " + nan_aware(c.comp_dc) + ", sensitivity " + std::to_string(c.sensitivity));
                // A controller without a sensitivity: the workflow starts
                // uncalibrated.
                cantilever_calibration_rig rig({true, 0.0});
                // The cases with sensitivity 0.0 write nothing below and rely on this start. If
                // the workflow began calibrated, their expectations would no longer hold.
                ASSERT_FALSE(rig.deflection_sensitivity->calibrated());
                // Writing 0.2 is a change to a positive value, which turns the result quality to
                // valid, and with it the thermal tune's `calibrated()`. Without a value the
                // property stays at its default and the step stays uncalibrated.
                if (c.spring_constant) rig.thermal_tune->results().spring_constant_sader_.set_value(*c.spring_constant, true);
                rig.comp_dc->result().set_value(c.comp_dc, true);
                if (c.sensitivity != 0.0)
                    rig.deflection_sensitivity->properties().current_deflection_sensitivity_.set_value(c.sensitivity,
                                                                                                       true);

                const bool thermal_ok = c.spring_constant.has_value();
                // Of the three values tried, only 1e-3 counts as a calibration; zero and NaN do
                // not.
                const bool comp_dc_ok = c.comp_dc == 1e-3;
                const bool sensitivity_ok = c.sensitivity != 0.0;
                EXPECT_EQ(rig.thermal_tune->calibrated(), thermal_ok);
                EXPECT_EQ(rig.comp_dc->calibrated(), comp_dc_ok);
                EXPECT_EQ(rig.deflection_sensitivity->calibrated(), sensitivity_ok);

                // Mirrors the wizard's order of questions. With the default spring constant, a NaN
                // compensation and no sensitivity, three steps are uncalibrated but only the
                // thermal line is expected; with 0.2 in place of the default it is only the
                // compensation line.
                std::vector<std::string> expected;
                if (!thermal_ok)
                    expected = {thermal_line};
                else if (!comp_dc_ok)
                    expected = {comp_dc_line};
                else if (!sensitivity_ok)
                    expected = {sensitivity_line};
                // Starts as true, so in the uncalibrated cases the wizard's answer has to change
                // it for the check to pass.
                bool calibrated = true;
                const auto lines = ozu_test::records_logged_while("cantilever_calibration_workflow_impl", log_level::debug,
                                                                  [&] { calibrated = rig.wizard->calibrated(); });
                // No expected line means that no step objected, which is exactly when the wizard
                // must answer true.
                EXPECT_EQ(calibrated, expected.empty());
                EXPECT_EQ(ozu_test::messages(lines), expected);
            }
}

// Each case runs on its own rig: a first `init` through the wizard, then two more calls that must
// leave the cantilever selection as it is.
TEST(cantilever_calibration_modules, wizard_init_selects_the_cantilever_once_and_accepts_approach_types_0_and_2) {
    struct init_case {
        std::int32_t approach_type;
        const char* thrown;
    };
    for (const auto& c : {init_case{0, "(nothing thrown)"}, init_case{2, "(nothing thrown)"},
                          init_case{1, "Not supported approach_type configured enum id: 1"}}) {
        SCOPED_TRACE(c.approach_type);
        cantilever_calibration_rig rig;
        const wf::deflection_sensitivity_workflow_common::init_config config{c.approach_type};

        std::string thrown;
        // The inner helper catches the exception and returns its text, so the outer one can finish
        // collecting the log even when `init` throws. When nothing is thrown the text is "(nothing
        // thrown)", which the table uses for the supported types.
        const auto records =
            ozu_test::everything_logged_while([&] { thrown = ozu_test::thrown_text([&] { rig.wizard->init(config); }); });
        EXPECT_EQ(thrown, c.thrown);
        // Holds for the refused type too: `approach_type()` reports 1 after the exception, so a
        // throw does not mean the old type was kept.
        EXPECT_EQ(rig.deflection_sensitivity->approach_type(), c.approach_type);
        std::vector<std::string> exception_lines;
        // `rfind` with position 0 matches only at the beginning of the text, so this keeps the
        // error messages that start with the prefix and skips those that merely contain it.
        for (const auto& r : ozu_test::messages(records, "kvostd", log_level::error))
            if (r.rfind("Exception - ", 0) == 0) exception_lines.push_back(r);
        const bool refused = c.approach_type == 1;
        ASSERT_EQ(exception_lines.size(), refused ? 1u : 0u);
        if (refused) {
            // The logged line carries the source text of the thrown expression, so rewording that
            // expression in the workflow changes what must be found here.
            EXPECT_NE(exception_lines[0].find("std::runtime_error(error_msg.c_str())"), std::string::npos)
                << exception_lines[0];
        }
        // The approach parameters are reloaded only for a supported type.
        EXPECT_EQ(rig.calls("Approach", "AFMApproachMode", sim::call_kind::get).size(), refused ? 0u : 1u);

        // The environment step ran first: the list's first cantilever is selected.
        ASSERT_FALSE(rig.cantilever.cantilevers().empty());
        EXPECT_EQ(rig.cantilever.cantilever_type().get_value(), rig.cantilever.cantilevers().front());

        // Later calls leave the list and an operator's choice alone.
        if (rig.cantilever.cantilevers().size() > 1)
            rig.cantilever.cantilever_type().set_value(rig.cantilever.cantilevers().back(), true);
        // This is the last entry when the list has several, and otherwise still the first; the
        // comparison at the end can reveal a reselection only in the former case.
        const auto chosen = rig.cantilever.cantilever_type().get_value();
        // With approach type 1 this second call throws again; the helper swallows the exception so
        // that the loop can go on.
        ozu_test::thrown_text([&] { rig.wizard->init(config); });
        rig.cantilever_environment->init();
        // One read in total over three calls: the first `init`, the wizard's second one, and the
        // environment's own. The list is therefore loaded by the first call alone.
        EXPECT_EQ(rig.calls("CantileverList", "Count", sim::call_kind::get).size(), 1u);
        EXPECT_EQ(rig.cantilever.cantilever_type().get_value(), chosen);
    }
}

// A write passes three stages: it is raised to the floor 1e-6, compared with the stored value, and
// only if it differs and is positive does the quality become valid.
TEST(cantilever_calibration_modules, thermal_tune_quality_turns_valid_only_on_a_stored_positive_change) {
    struct spring_constant_case {
        const char* what;
        std::vector<double> writes;  // the quality is set back to none before each
        double stored;
        quality expected;
    };
    // In "below the floor after a value", 1e-9 is raised to 1e-6, which differs from the stored
    // 0.2, so the quality turns valid. In "zero at the floor", 0.0 is raised to the same 1e-6,
    // which is already stored, so nothing changes. NaN passes the floor and is stored, but is not
    // positive.
    const std::vector<spring_constant_case> cases{
        {"positive", {0.2}, 0.2, quality::valid},
        {"zero at the floor", {0.0}, 1e-6, quality::none},
        {"negative at the floor", {-3.0}, 1e-6, quality::none},
        {"not a number", {not_a_number}, not_a_number, quality::none},
        {"below the floor after a value", {0.2, 1e-9}, 1e-6, quality::valid},
        {"the same value again", {0.2, 0.2}, 0.2, quality::none},
        {"a value after not a number", {not_a_number, 0.3}, 0.3, quality::valid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cantilever_calibration_rig rig;
        auto& results = rig.thermal_tune->results();
        // Setting the quality back before each write makes the final quality depend on the last
        // write alone. Without it, the second 0.2 in "the same value again" would seem to have
        // turned it valid.
        for (const double x : c.writes) {
            results.result_quality_.set_value(quality::none, true);
            results.spring_constant_sader_.set_value(x, true);
        }
        // Compared as text because one case stores NaN, which a numeric comparison would report as
        // different from itself.
        EXPECT_EQ(nan_aware(results.spring_constant_sader_.get_value()), nan_aware(c.stored));
        EXPECT_EQ(results.result_quality_.get_value(), c.expected);
        EXPECT_EQ(rig.thermal_tune->calibrated(), c.expected == quality::valid);
        // The nominal spring constant has the same floor and no watcher.
        results.result_quality_.set_value(quality::none, true);
        // Writes the case's last value to the nominal constant, after setting the quality back to
        // none, so a quality other than none could only come from this write.
        results.nominal_spring_constant_.set_value(c.writes.back(), true);
        EXPECT_EQ(results.result_quality_.get_value(), quality::none);
        // NaN is left out because `std::max(NaN, 1e-6)` returns its first argument, and the
        // comparison of NaN with NaN would then fail. For the other cases the expectation is the
        // floored value, such as 1e-6 for -3.0.
        if (!std::isnan(c.writes.back())) {
            EXPECT_EQ(results.nominal_spring_constant_.get_value(), std::max(c.writes.back(), 1e-6));
        }
    }
}

// Follows one `apply_result()` from the write to the scan head through to the two signals,
// checking what listeners can already see at the time they are called.
TEST(cantilever_calibration_modules, thermal_tune_applies_the_spring_constant_then_reports_results_and_state) {
    cantilever_calibration_rig rig;
    auto& results = rig.thermal_tune->results();
    results.spring_constant_sader_.set_value(0.2, true);
    // Clears what the preparation may have sent, so that the writes found below come from
    // `apply_result()` alone.
    rig.controller.server->calls().clear();

    // Both listeners append to this one vector, so it records the order between the two signals
    // and not only how often each fired.
    std::vector<std::string> events;
    auto on_results = rig.thermal_tune->signals_pi().on_results.connect(
        [&](const wf::thermal_tune_workflow_common::results& carried) {
            // The signal carries a reference to the workflow's own results block. A listener that
            // needs the values later has to copy them, since the block goes on changing.
            EXPECT_EQ(&carried, &results);
            EXPECT_EQ(carried.spring_constant_sader_.get_value(), 0.2);
            // The quality is already `applied` when the results go out, so a listener can tell an
            // applied result from one that is merely valid.
            EXPECT_EQ(carried.result_quality_.get_value(), quality::applied);
            events.push_back("results");
        });
    auto on_state = rig.thermal_tune->signals_pi().on_state_changed.connect(
        [&](wf::thermal_tune_workflow_common::state s) {
            events.push_back(s == wf::thermal_tune_workflow_common::state::idle ? "idle" : "running");
        });
    rig.thermal_tune->apply_result();

    EXPECT_EQ(rig.scan_head_writes("CurrentSpringConst"), std::vector<double>{0.2});
    EXPECT_EQ(rig.controller.server->setting("ScanHead", "CurrentSpringConst").toDouble(), 0.2);
    EXPECT_EQ(results.result_quality_.get_value(), quality::applied);
    // The state is reported once, as idle, although no run took place; a listener has to accept an
    // idle report that no running report preceded.
    EXPECT_EQ(events, (std::vector<std::string>{"results", "idle"}));
    // An applied result counts as calibrated just as a valid one does, so applying does not set
    // the wizard's condition back.
    EXPECT_TRUE(rig.thermal_tune->calibrated());
}

// The module and the controller use different scales: a reported 4e-7 is read as 4e-8 m/V, and a
// new 5e-8 m/V is written out as 5e-7.
TEST(cantilever_calibration_modules, deflection_sensitivity_is_kept_in_m_per_volt_and_written_ten_times_larger) {
    struct start_case {
        const char* what;
        cantilever_rig_options options;
        double start;
        bool calibrated;
    };
    // Both cases store 4e-7 in the server. Only the connected one sees it; the other starts at 0.0
    // and therefore uncalibrated.
    for (const auto& c : {start_case{"connected, reporting 4e-7", {true, 4e-7}, 4e-8, true},
                          start_case{"not connected", {false, 4e-7}, 0.0, false}}) {
        SCOPED_TRACE(c.what);
        cantilever_calibration_rig rig(c.options);
        auto& workflow = *rig.deflection_sensitivity;
        auto& current = workflow.properties().current_deflection_sensitivity_;
        // Compared with a tolerance of a few rounding steps, because the factor of ten cannot be
        // relied on to give the exact bits of the literal.
        EXPECT_DOUBLE_EQ(current.get_value(), c.start);
        EXPECT_DOUBLE_EQ(workflow.properties().deflection_sensitivity_result_.average_deflection.get_value(), c.start);
        EXPECT_EQ(workflow.calibrated(), c.calibrated);

        int calibrated_changes = 0;
        auto counted = workflow.signals_pi().on_calibrated_changed.connect([&] { ++calibrated_changes; });
        const auto lines = ozu_test::records_logged_while("deflection_sensitivity_workflow_impl", log_level::info,
                                                          [&] { current.set_value(5e-8, true); });
        EXPECT_EQ(ozu_test::messages(lines), std::vector<std::string>{"current_deflection_sensitivity_ changed: 5e-08"});
        // The signal fires once in both cases, although the connected workflow was already
        // calibrated before. It follows a change of the value, not a switch from uncalibrated to
        // calibrated.
        EXPECT_EQ(calibrated_changes, 1);
        EXPECT_TRUE(workflow.calibrated());
        const auto writes = rig.scan_head_writes("CurrentDeflection");
        if (c.options.connected) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_DOUBLE_EQ(writes[0], 5e-7);
            EXPECT_DOUBLE_EQ(rig.controller.server->setting("ScanHead", "CurrentDeflection").toDouble(), 5e-7);
        } else {
            // Without a connection the new value is kept and counts as calibrated, but no write
            // reaches the controller.
            EXPECT_TRUE(writes.empty());
        }
        // The average follows reads of the current value, not its writes.
        EXPECT_DOUBLE_EQ(workflow.properties().deflection_sensitivity_result_.average_deflection.get_value(), c.start);

        // The same value again is no change.
        current.set_value(5e-8, true);
        EXPECT_EQ(calibrated_changes, 1);
    }
}

// The result property is the only thing touched here: setting it is enough to send the value on to
// the scan head, with no separate apply step as in the thermal tune.
TEST(cantilever_calibration_modules, comp_dc_result_is_written_to_the_scan_head_as_it_changes) {
    cantilever_calibration_rig rig;
    auto& result = rig.comp_dc->result();

    result.set_value(1e-3, true);
    EXPECT_EQ(rig.scan_head_writes("CurrentDeflectionZCompensation"), std::vector<double>{1e-3});
    EXPECT_EQ(rig.controller.server->setting("ScanHead", "CurrentDeflectionZCompensation").toDouble(), 1e-3);
    EXPECT_TRUE(rig.comp_dc->calibrated());

    // Repeating 1e-3 is no change and sends nothing, while 0.0 is a change and is sent. Three
    // calls to `set_value` therefore leave two writes in the log.
    result.set_value(1e-3, true);
    result.set_value(0.0, true);
    EXPECT_EQ(rig.scan_head_writes("CurrentDeflectionZCompensation"), (std::vector<double>{1e-3, 0.0}));
    // Zero is written to the controller like any other value, yet it means uncalibrated, so
    // setting the result to zero also takes the calibration back.
    EXPECT_FALSE(rig.comp_dc->calibrated());
}

// Covers `abort()` called directly and again from the destructor, on an alignment that was not
// started.
TEST(cantilever_calibration_modules, laser_align_abort_and_destruction_log_their_signatures) {
    cantilever_calibration_rig rig;
    const auto aborted =
        ozu_test::records_logged_while("laser_align_workflow", log_level::info, [&] { rig.laser_align->abort(); });
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_NE(aborted[0].message.find("laser_align_workflow::abort"), std::string::npos) << aborted[0].message;

    // The wizard refers to it; the destruction comes after the wizard's.
    rig.wizard.reset();
    const auto destroyed =
        ozu_test::records_logged_while("laser_align_workflow", log_level::info, [&] { rig.laser_align.reset(); });
    // The destructor logs its own signature first and then calls `abort()`, which logs a second
    // line, even though an abort has already been made above.
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_NE(destroyed[0].message.find("laser_align_workflow::~laser_align_workflow"), std::string::npos)
        << destroyed[0].message;
    EXPECT_NE(destroyed[1].message.find("laser_align_workflow::abort"), std::string::npos) << destroyed[1].message;
}
