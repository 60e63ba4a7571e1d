/*
 * Exercises a measurement definition from its defaults through its validators, its propagation
 * into a list of grids and its XML parameter file. A test sets properties on a definition and then
 * looks at the property, at the grid records or at the written file. The list is held by shared
 * pointer, so what the definition writes into a record is visible to the test. Order matters:
 * values set before the validators are installed stay as given until installation corrects them,
 * and propagation works only while the connections handed to it are held.
 */
#include "kvostd/workflow/measurement_definition.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "support/case_name.h"
#include "support/decimal_comma_locale.h"
#include "support/interrupted_save.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace app = kelvora::kvostd::app_framework;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;

namespace {

using workflow::measurement_definition;
using validation = workflow::automated_spec_workflow_common::property_validation;
using grid_list = measurement_definition::grid_list;
using grid_record = measurement_definition::grid_record;

// The largest index there is, which no list reaches; with apply-to-all off, it means that a
// changed setting goes to no grid.
constexpr std::uint64_t nothing_selected = std::numeric_limits<std::uint64_t>::max();

// Scanner reach 1e-4 in x and 2e-4 in y, so that a swapped axis shows.
double scanner_clamp(double value, int axis) {
    // The lower bound of 0 is what turns a negative grid length into 0. Axis 0 is x; any other
    // axis gets the y reach.
    return std::clamp(value, 0.0, axis == 0 ? 1e-4 : 2e-4);
}

// What the validators depend on. With `z_maximum` at 5e-6 the cases below expect ramps limited to
// 1e-5, twice that value.
struct validator_setup {
    double z_maximum = 5e-6;
    validation mode = validation::limited;
};

// The mode callback holds a reference to `setup`, so `setup` has to outlive later changes to `d`,
// and a mode changed after installation takes effect at the next validation.
void install(measurement_definition& d, validator_setup& setup) {
    d.install_validators({scanner_clamp, setup.z_maximum, [&setup] { return setup.mode; }});
}

// The error messages sent while the guard lives.
class sent_errors {
public:
    // The slot captures `this`, so the object has to stay where it was built; a copy would not
    // collect anything of its own.
    sent_errors()
        : connection_(app::app_messages::instance().error_channel.connect(
              [this](app::message_base<0> m) { texts_.push_back(m.text_); })) {}
    const std::vector<std::string>& texts() const { return texts_; }

private:
    // Declared before the connection, so that the vector exists before the first message can
    // arrive and is destroyed after the connection.
    std::vector<std::string> texts_;
    tolvo::sigslot_connection connection_;
};

// Compared as a whole with the message sent, including the space at the end.
const std::string reduced = "Datapoints are reduced as selected value would exceeded data limits. ";

// Builds a grid of 2 x 2 points whose end is its start plus its size. The ramps keep the defaults
// of `grid_record`, whose datapoints are 0, so a test can tell an untouched grid from one that was
// written to.
std::shared_ptr<grid_record> grid_at(double start_x, double start_y, double width, double height) {
    auto record = std::make_shared<grid_record>();
    spectroscopy::grid_placement grid;
    grid.start = {start_x, start_y};
    grid.end = {start_x + width, start_y + height};
    grid.x_point_count = 2;
    grid.y_point_count = 2;
    record->placement = grid;
    return record;
}

// Two points that do not form a grid; tests compare against them to show that a position list is
// left as it is.
const spectroscopy::position_list positions{{1e-6, 2e-6, 0.0}, {3e-6, 4e-6, 0.0}};

// Three grids, the second a position list.
std::shared_ptr<grid_list> three_grids() {
    // Each call creates new records, so tests do not affect one another. The first grid is centred
    // on the origin and the last starts there with three times the width, so an end that moves
    // from the start differs from one placed around the centre.
    auto list = std::make_shared<grid_list>();
    list->push_back(grid_at(-5e-6, -5e-6, 1e-5, 1e-5));
    auto points = std::make_shared<grid_record>();
    points->placement = positions;
    list->push_back(points);
    list->push_back(grid_at(0.0, 0.0, 3e-5, 3e-5));
    return list;
}

// Returns a copy, which serves as a snapshot from before a change. `std::get` throws for a
// position list, so in the result of `three_grids` this is for indices 0 and 2 only.
spectroscopy::grid_placement placement_of(const std::shared_ptr<grid_record>& record) {
    return std::get<spectroscopy::grid_placement>(record->placement);
}

// A definition whose 19 stored settings all differ from the defaults.
void set_all_stored(measurement_definition& d) {
    // Because each value differs from its default, a setting that is lost on the way to a file or
    // a grid shows up in a comparison. The same fact makes each property signal a change when the
    // values are loaded into a new definition. The settings that are not stored, such as the
    // withdraw distance, are left alone here.
    d.x_point_count_.set_value(3, true);
    d.y_point_count_.set_value(4, true);
    d.grid_x_length_.set_value(2e-5, true);
    d.grid_y_length_.set_value(3e-5, true);
    d.modulation_output_.set_value(measurement_definition::modulation_output{2}, true);
    d.forward_datapoints_per_spectroscopy_.set_value(1000, true);
    d.forward_maximum_force_.set_value(1e-8, true);
    d.forward_ramp_length_.set_value(2e-6, true);
    d.forward_ramp_speed_.set_value(3e-6, true);
    d.forward_pause_time_.set_value(0.25, true);
    d.forward_pause_data_points_.set_value(7, true);
    d.forward_pause_mode_.set_value(measurement_definition::pause_mode{1}, true);
    d.backward_datapoints_per_spectroscopy_.set_value(900, true);
    d.backward_maximum_force_.set_value(2e-8, true);
    d.backward_ramp_length_.set_value(-3e-6, true);
    d.backward_ramp_speed_.set_value(4e-6, true);
    d.backward_pause_time_.set_value(0.5, true);
    d.backward_pause_data_points_.set_value(7, true);
    d.backward_pause_mode_.set_value(measurement_definition::pause_mode{1}, true);
}

// The stored settings as one comparable text, units included.
std::string stored_settings(const measurement_definition& d) {
    // The stream would otherwise take over the global locale, and the text would change under the
    // decimal-comma tests. Seventeen significant digits are enough to tell any two doubles apart,
    // so equal texts mean equal values.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(17);
    // Generic, because counts and lengths have different types. The enumerations are cast to int
    // by the caller and have no unit.
    const auto add = [&text](const char* name, const auto& value, const std::string& unit) {
        text << name << '=' << value << unit << ';';
    };
    add("x", d.x_point_count_.get_value(), d.x_point_count_.get_unit());
    add("y", d.y_point_count_.get_value(), d.y_point_count_.get_unit());
    add("gx", d.grid_x_length_.get_value(), d.grid_x_length_.get_unit());
    add("gy", d.grid_y_length_.get_value(), d.grid_y_length_.get_unit());
    add("mo", static_cast<int>(d.modulation_output_.get_value()), "");
    add("fd", d.forward_datapoints_per_spectroscopy_.get_value(), d.forward_datapoints_per_spectroscopy_.get_unit());
    add("ff", d.forward_maximum_force_.get_value(), d.forward_maximum_force_.get_unit());
    add("fl", d.forward_ramp_length_.get_value(), d.forward_ramp_length_.get_unit());
    add("fs", d.forward_ramp_speed_.get_value(), d.forward_ramp_speed_.get_unit());
    add("ft", d.forward_pause_time_.get_value(), d.forward_pause_time_.get_unit());
    add("fp", d.forward_pause_data_points_.get_value(), d.forward_pause_data_points_.get_unit());
    add("fm", static_cast<int>(d.forward_pause_mode_.get_value()), "");
    add("bd", d.backward_datapoints_per_spectroscopy_.get_value(), d.backward_datapoints_per_spectroscopy_.get_unit());
    add("bf", d.backward_maximum_force_.get_value(), d.backward_maximum_force_.get_unit());
    add("bl", d.backward_ramp_length_.get_value(), d.backward_ramp_length_.get_unit());
    add("bs", d.backward_ramp_speed_.get_value(), d.backward_ramp_speed_.get_unit());
    add("bt", d.backward_pause_time_.get_value(), d.backward_pause_time_.get_unit());
    add("bp", d.backward_pause_data_points_.get_value(), d.backward_pause_data_points_.get_unit());
    add("bm", static_cast<int>(d.backward_pause_mode_.get_value()), "");
    return text.str();
}

// The long decimals are the 17-digit forms of short ones: 1e-5 prints as 1.0000000000000001e-05.
// The first five checks cover the three settings that `stored_settings` leaves out.
TEST(MeasurementDefinition, StartsWithTheDefaultsAndUnits) {
    const measurement_definition d;
    EXPECT_FALSE(d.apply_to_all_grids_.get_value());
    EXPECT_EQ(d.withdraw_distance_.get_value(), 1.5e-4);
    EXPECT_EQ(d.withdraw_distance_.get_unit(), "m");
    EXPECT_EQ(d.approach_setpoint_.get_value(), 5e-8);
    EXPECT_EQ(d.approach_setpoint_.get_unit(), "N");
    EXPECT_EQ(stored_settings(d),
              "x=2;y=2;gx=1.0000000000000001e-05m;gy=1.0000000000000001e-05m;mo=0;fd=2048;"
              "ff=4.9999999999999998e-08N;fl=9.9999999999999995e-07m;fs=1.9999999999999999e-06m/s;ft=0s;fp=0;fm=0;"
              "bd=2048;bf=4.9999999999999998e-08N;bl=-9.9999999999999995e-07m;bs=1.9999999999999999e-06m/s;bt=0s;"
              "bp=0;bm=0;");
}

// What a new definition writes, element by element; the same under a
// decimal-comma locale.
void expect_default_file(const std::filesystem::path& path) {
    // Written from a temporary with neither validators nor propagation, so the file holds the
    // plain defaults.
    measurement_definition().write(path);
    const std::string text = ozu_test::read_file(path);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the file without scanning the rest.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<properties>\n", 0), 0u) << text;
    // One example of each form: a count with an empty unit, a length with its unit, an enumeration
    // as bare text without value and unit children, and a negative number. The last fragment
    // includes the closing root tag and so also fixes which element comes last.
    for (const char* expected : {
             "\t<x_point_count_>\n\t\t<value>2</value>\n\t\t<unit />\n\t</x_point_count_>\n",
             "\t<grid_x_length_>\n\t\t<value>1.0000000000000001e-05</value>\n\t\t<unit>m</unit>\n\t</grid_x_length_>\n",
             "\t<modulation_output_>0</modulation_output_>\n",
             "\t<backward_ramp_length_>\n\t\t<value>-9.9999999999999995e-07</value>\n",
             "\t<backward_pause_mode_>0</backward_pause_mode_>\n</properties>\n",
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    // These three settings belong to the definition but not to the file; a reader cannot expect to
    // get them back.
    for (const char* absent : {"apply_to_all", "withdraw_distance_", "approach_setpoint_"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(MeasurementDefinition, WritesTheDefaultFile) {
    ozu_test::temp_dir dir;
    expect_default_file(dir / "default.param");
}

TEST(MeasurementDefinition, WritesTheDefaultFileUnderADecimalCommaLocale) {
    ozu_test::temp_dir dir;
    // Has to be in place before the write, since it is the formatting of numbers during the write
    // that is under test.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    expect_default_file(dir / "default.param");
}

// One row of the table: `set` changes a property, `stored` reads back the same property as a
// double, so that counts and lengths share one expected type.
struct validator_case {
    std::string what;
    validator_setup setup;
    std::function<void(measurement_definition&)> set;
    std::function<double(const measurement_definition&)> stored;
    double expected;
};

// Counts of this size are exact in a double, so the widening cannot hide a difference.
const auto x_points = [](const measurement_definition& d) { return double(d.x_point_count_.get_value()); };
const auto y_points = [](const measurement_definition& d) { return double(d.y_point_count_.get_value()); };
const auto forward_points = [](const measurement_definition& d) {
    return double(d.forward_datapoints_per_spectroscopy_.get_value());
};
const auto withdraw = [](const measurement_definition& d) { return d.withdraw_distance_.get_value(); };
const auto forward_ramp = [](const measurement_definition& d) { return d.forward_ramp_length_.get_value(); };
const auto backward_ramp = [](const measurement_definition& d) { return d.backward_ramp_length_.get_value(); };
const auto x_length = [](const measurement_definition& d) { return d.grid_x_length_.get_value(); };
const auto y_length = [](const measurement_definition& d) { return d.grid_y_length_.get_value(); };

// Returns a setter that keeps its own copy of the value, since it runs long after this call has
// returned.
template <class Value>
std::function<void(measurement_definition&)> set_x_points(Value v) {
    return [v](measurement_definition& d) { d.x_point_count_.set_value(v, true); };
}

// The two datapoint rows follow from a budget of 67109888 samples for the whole measurement. The
// default 2 x 2 grid has 4 points, so each point may take 67109888 / 4 = 16777472 samples; the
// backward ramp takes 2048 of them, which leaves 16775424 for the forward ramp. That very value
// must pass unchanged, and 20000000 must come down to it.
std::vector<validator_case> validator_cases() {
    // The scanner reach applies: 1e-4 in x and 2e-4 in y, so a validator that passes the wrong
    // axis fails one of the two length rows.
    const validator_setup limited;
    // Lifts the limit on grid lengths, so 1.0 m is stored as given. The limit of 512 points per
    // axis still holds in this mode, as the file test with hand-edited values shows.
    const validator_setup unlimited{5e-6, validation::unlimited};
    // With a `z_maximum` of 1e-6 the expected ramp limit is 0.001, not twice `z_maximum` as in the
    // other ramp rows.
    const validator_setup small_z{1e-6, validation::limited};
    // Rows below and above a range are paired where both ends matter: points per axis run from 1
    // to 512 and the withdraw distance from 5e-5 to 0.005. Forward ramps lie between 0 and the
    // reach, backward ramps between minus the reach and 0, so a wrong sign gives 0 in both cases.
    return {
        {"x points 0", limited, set_x_points(0u), x_points, 1},
        {"x points 600", limited, set_x_points(600u), x_points, 512},
        {"y points 1000", limited, [](auto& d) { d.y_point_count_.set_value(1000, true); }, y_points, 512},
        {"forward points beyond the budget", limited,
         [](auto& d) { d.forward_datapoints_per_spectroscopy_.set_value(20000000, true); }, forward_points, 16775424},
        {"forward points within the budget", limited,
         [](auto& d) { d.forward_datapoints_per_spectroscopy_.set_value(16775424, true); }, forward_points, 16775424},
        {"withdraw too short", limited, [](auto& d) { d.withdraw_distance_.set_value(1e-6, true); }, withdraw, 5e-5},
        {"withdraw too long", limited, [](auto& d) { d.withdraw_distance_.set_value(1.0, true); }, withdraw, 0.005},
        {"withdraw within", limited, [](auto& d) { d.withdraw_distance_.set_value(1e-4, true); }, withdraw, 1e-4},
        {"forward ramp beyond reach", limited, [](auto& d) { d.forward_ramp_length_.set_value(2e-5, true); },
         forward_ramp, 1e-5},
        {"forward ramp negative", limited, [](auto& d) { d.forward_ramp_length_.set_value(-1e-6, true); }, forward_ramp,
         0.0},
        {"backward ramp positive", limited, [](auto& d) { d.backward_ramp_length_.set_value(1e-6, true); },
         backward_ramp, 0.0},
        {"backward ramp beyond reach", limited, [](auto& d) { d.backward_ramp_length_.set_value(-2e-5, true); },
         backward_ramp, -1e-5},
        {"forward ramp without z calibration", small_z, [](auto& d) { d.forward_ramp_length_.set_value(1.0, true); },
         forward_ramp, 0.001},
        {"x length negative", limited, [](auto& d) { d.grid_x_length_.set_value(-3e-5, true); }, x_length, 0.0},
        {"x length beyond reach", limited, [](auto& d) { d.grid_x_length_.set_value(1.0, true); }, x_length, 1e-4},
        {"y length beyond reach", limited, [](auto& d) { d.grid_y_length_.set_value(1.0, true); }, y_length, 2e-4},
        {"x length unlimited", unlimited, [](auto& d) { d.grid_x_length_.set_value(1.0, true); }, x_length, 1.0},
    };
}

class MeasurementDefinitionValidators : public ::testing::TestWithParam<validator_case> {};

TEST_P(MeasurementDefinitionValidators, StoreTheNearestAllowedValueOnceInstalled) {
    const validator_case& c = GetParam();
    measurement_definition d;
    // A copy of its own, because the parameter is const and the installed mode callback needs an
    // object that lives through the `set` call.
    validator_setup setup = c.setup;
    install(d, setup);
    c.set(d);
    // Compared with a tolerance of a few units in the last place, since a limit may be the result
    // of a calculation.
    EXPECT_DOUBLE_EQ(c.stored(d), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeasurementDefinitionValidators, ::testing::ValuesIn(validator_cases()),
                         ozu_test::case_name_from_what);

// These values lie outside the ranges in the table above. Without validators nothing corrects
// them, so code that fills a definition early has to rely on the later installation for that.
TEST(MeasurementDefinition, TakesValuesUnchangedBeforeTheValidatorsExist) {
    measurement_definition d;
    d.x_point_count_.set_value(0, true);
    d.forward_datapoints_per_spectroscopy_.set_value(20000000, true);
    d.withdraw_distance_.set_value(1e-6, true);
    d.grid_x_length_.set_value(-3e-5, true);
    d.backward_ramp_length_.set_value(1e-6, true);
    EXPECT_EQ(d.x_point_count_.get_value(), 0u);
    EXPECT_EQ(d.forward_datapoints_per_spectroscopy_.get_value(), 20000000u);
    EXPECT_EQ(d.withdraw_distance_.get_value(), 1e-6);
    EXPECT_EQ(d.grid_x_length_.get_value(), -3e-5);
    EXPECT_EQ(d.backward_ramp_length_.get_value(), 1e-6);
}

TEST(MeasurementDefinition, AnUnknownValidationModeThrowsAndKeepsTheLength) {
    measurement_definition d;
    validator_setup setup;
    install(d, setup);
    // Changed only after installation, so that installing runs with a valid mode and the exception
    // can come only from the setter below.
    setup.mode = validation{7};
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { d.grid_x_length_.set_value(5e-5, true); }),
              "Invalid automated_spec_workflow_common::property_validation");
    // The validator throws before the new length is stored, so the default is still there.
    EXPECT_EQ(d.grid_x_length_.get_value(), 1e-5);
}

// Propagation is connected before the bad values are set and the validators come last. The grid
// must end with 1 point in x, neither the 2 it started with nor the 0 that was set, which shows
// that a correction made by installing travels on to the grids like any other change.
TEST(MeasurementDefinition, InstallingCorrectsTheValuesHeldAndPropagatesThem) {
    measurement_definition d;
    auto list = three_grids();
    tolvo::sigslot_scoped_connections connections;
    d.apply_to_all_grids_.set_value(true, true);
    // The first callback keeps its own share of the list, so the list lives as long as the
    // connection needs it. No selection is needed, because apply-to-all is on.
    d.connect_propagation({[list] { return list; }, [] { return nothing_selected; }}, connections);
    d.x_point_count_.set_value(0, true);
    d.withdraw_distance_.set_value(1.0, true);
    validator_setup setup;
    install(d, setup);
    EXPECT_EQ(d.x_point_count_.get_value(), 1u);
    EXPECT_EQ(d.withdraw_distance_.get_value(), 0.005);
    EXPECT_EQ(placement_of((*list)[0]).x_point_count, 1u);
}

// The same count is set on both axes. The two groups of four hold ramps and then pauses, before
// and after the change, and `messages` is the number of error messages expected for both axis
// changes together.
struct data_limit_case {
    std::string what;
    std::uint32_t points_per_axis;
    std::uint32_t forward, backward, forward_pause, backward_pause;
    std::uint32_t expected_forward, expected_backward, expected_forward_pause, expected_backward_pause;
    std::size_t messages;
};

class MeasurementDefinitionDataLimit : public ::testing::TestWithParam<data_limit_case> {};

TEST_P(MeasurementDefinitionDataLimit, LowersPausesFirstThenRamps) {
    const data_limit_case& c = GetParam();
    measurement_definition d;
    // Set while the grid is still 2 x 2 and no validators exist, so the counts arrive as given.
    // Installing does not lower them either: even 4199 samples at 4 points are far below the
    // budget.
    d.forward_datapoints_per_spectroscopy_.set_value(c.forward, true);
    d.backward_datapoints_per_spectroscopy_.set_value(c.backward, true);
    d.forward_pause_data_points_.set_value(c.forward_pause, true);
    d.backward_pause_data_points_.set_value(c.backward_pause, true);
    validator_setup setup;
    install(d, setup);

    // Created after installation, so that only messages caused by the two axis changes are
    // counted.
    sent_errors errors;
    // With 512 points in y but still 2 in x, the largest case needs 1024 x 4199 samples, which
    // fits. The limit is therefore exceeded only by the second call, which is why one message is
    // expected and not two.
    d.y_point_count_.set_value(c.points_per_axis, true);
    d.x_point_count_.set_value(c.points_per_axis, true);

    // The axis counts win over the samples: the points asked for are kept and the samples per
    // point are lowered to make room.
    EXPECT_EQ(d.x_point_count_.get_value(), c.points_per_axis);
    EXPECT_EQ(d.y_point_count_.get_value(), c.points_per_axis);
    EXPECT_EQ(d.forward_datapoints_per_spectroscopy_.get_value(), c.expected_forward);
    EXPECT_EQ(d.backward_datapoints_per_spectroscopy_.get_value(), c.expected_backward);
    EXPECT_EQ(d.forward_pause_data_points_.get_value(), c.expected_forward_pause);
    EXPECT_EQ(d.backward_pause_data_points_.get_value(), c.expected_backward_pause);
    // One change gives one message, however many of the four counts it lowers.
    EXPECT_EQ(errors.texts(), std::vector<std::string>(c.messages, reduced));
}

// The budget of 67109888 samples is divided by the number of points and rounded down. At 512 x 512
// that gives 256 per point: the pauses go to 0 and the ramps share the rest, 128 each. At 256 x
// 256 it gives 1024, while 510 + 510 + 5 is 1025, so taking one sample from the pause is enough
// and the ramps stay. At 16 x 16 the 4110 samples per point fit and nothing is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasurementDefinitionDataLimit,
    ::testing::Values(data_limit_case{"ramps down to 128", 512, 2048, 2048, 0, 0, 128, 128, 0, 0, 1},
                      data_limit_case{"pauses to 0 then ramps", 512, 2048, 2048, 100, 3, 128, 128, 0, 0, 1},
                      data_limit_case{"one pause lowered by one", 256, 510, 510, 5, 0, 510, 510, 4, 0, 1},
                      data_limit_case{"a change that fits", 16, 2048, 2048, 7, 7, 2048, 2048, 7, 7, 0}),
    ozu_test::case_name_from_what);

TEST(MeasurementDefinition, AFullBudgetLeavesNoRoomForAPause) {
    // 512 × 512 × 256 samples leave 1024 of the budget: less than one sample
    // per point.
    measurement_definition d;
    d.forward_datapoints_per_spectroscopy_.set_value(128, true);
    d.backward_datapoints_per_spectroscopy_.set_value(128, true);
    d.x_point_count_.set_value(512, true);
    d.y_point_count_.set_value(512, true);
    validator_setup setup;
    // The values held already fit, so installing leaves them as they are.
    install(d, setup);
    // Here the pause itself is the value being set, so it is the one lowered; the ramps are not
    // cut to make room for it.
    d.forward_pause_data_points_.set_value(1000, true);
    EXPECT_EQ(d.forward_pause_data_points_.get_value(), 0u);
}

// A definition connected to three grids. The callbacks read `list` and `selected` through `this`
// whenever a setting changes, so a test may alter the selection after construction, but the
// fixture must not be copied or moved. `connections` comes last so that it is destroyed first,
// while the definition and the list still exist.
struct propagation_fixture {
    measurement_definition d;
    std::shared_ptr<grid_list> list = three_grids();
    std::uint64_t selected = nothing_selected;
    tolvo::sigslot_scoped_connections connections;

    propagation_fixture() {
        d.connect_propagation({[this] { return list; }, [this] { return selected; }}, connections);
    }

    // One entry per record in list order, position lists included, since they have ramps too; 0
    // means that nothing was written.
    std::vector<std::uint32_t> forward_points() const {
        std::vector<std::uint32_t> points;
        for (const auto& record : *list) points.push_back(record->forward_ramp.datapoints);
        return points;
    }
};

// The selection counts from 0: with three grids, 2 is the last and 3 is already past the end,
// which must be ignored and not read beyond the list. With apply-to-all on, the selection plays no
// part.
TEST(MeasurementDefinitionPropagation, ReachesAllGridsOrTheSelectedOne) {
    struct target_case {
        std::string what;
        bool all;
        std::uint64_t selected;
        std::vector<std::uint32_t> expected;
    };
    for (const target_case& c : std::vector<target_case>{
             {"all grids", true, nothing_selected, {1024, 1024, 1024}},
             {"the selected grid", false, 2, {0, 0, 1024}},
             {"nothing selected", false, nothing_selected, {0, 0, 0}},
             {"selection past the end", false, 3, {0, 0, 0}},
         }) {
        propagation_fixture f;
        f.d.apply_to_all_grids_.set_value(c.all, true);
        f.selected = c.selected;
        // Differs from the default of 2048 on purpose: setting a value that is already held sends
        // no signal, so nothing would propagate.
        f.d.forward_datapoints_per_spectroscopy_.set_value(1024, true);
        EXPECT_EQ(f.forward_points(), c.expected) << c.what;
    }
}

TEST(MeasurementDefinitionPropagation, MovesGridEndsAndKeepsPositionLists) {
    propagation_fixture f;
    f.d.apply_to_all_grids_.set_value(true, true);
    f.d.grid_x_length_.set_value(2e-5, true);
    f.d.y_point_count_.set_value(5, true);
    f.d.backward_ramp_length_.set_value(-4e-6, true);
    f.d.modulation_output_.set_value(measurement_definition::modulation_output{2}, true);

    // The start stays and the end moves to start plus length: -5e-6 + 2e-5 = 1.5e-5 here, and 0 +
    // 2e-5 = 2e-5 for the last grid. The y end keeps its place because only the x length changed.
    EXPECT_DOUBLE_EQ(placement_of((*f.list)[0]).end.x, 1.5e-5);
    EXPECT_DOUBLE_EQ(placement_of((*f.list)[0]).end.y, 5e-6);
    EXPECT_DOUBLE_EQ(placement_of((*f.list)[2]).end.x, 2e-5);
    EXPECT_EQ(placement_of((*f.list)[2]).y_point_count, 5u);
    // Length and point count do not apply to a position list, but the ramp and modulation settings
    // checked in the loop reach its record like the others.
    EXPECT_EQ(std::get<spectroscopy::position_list>((*f.list)[1]->placement), positions);
    for (const auto& record : *f.list) {
        EXPECT_EQ(record->backward_ramp.ramp_length, -4e-6);
        EXPECT_EQ(record->modulation_output, 2);
    }
}

// A position list shows 1 x 1 points and no size; with apply-to-all its
// settings reach every grid, but that placement must not shrink the grids.
TEST(MeasurementDefinitionPropagation, LoadingAPositionListKeepsThePlacedGridsWhereAndHowLargeTheyAre) {
    propagation_fixture f;
    f.d.apply_to_all_grids_.set_value(true, true);
    // Copies taken before the load, because the records themselves are what the load could change.
    const auto first = placement_of((*f.list)[0]);
    const auto last = placement_of((*f.list)[2]);
    // Also a copy, so that the 300 can reach the list only by propagation and not by this
    // assignment.
    grid_record points = *(*f.list)[1];
    points.forward_ramp.datapoints = 300;
    f.d.load_grid(points);

    // The definition itself does show the empty size; only passing it on to the placed grids is
    // held back.
    EXPECT_EQ(f.d.grid_x_length_.get_value(), 0.0);
    EXPECT_EQ(f.d.x_point_count_.get_value(), 1u);
    for (const auto& [index, expected] : {std::pair{0, first}, std::pair{2, last}}) {
        // The reference extends the life of the returned copy to the end of the loop body.
        const auto& grid = placement_of((*f.list)[index]);
        EXPECT_EQ(grid.start, expected.start) << index;
        EXPECT_EQ(grid.end, expected.end) << index;
        EXPECT_EQ(grid.x_point_count, expected.x_point_count) << index;
        EXPECT_EQ(grid.y_point_count, expected.y_point_count) << index;
    }
    // The list entry of the position list gets the 300 as well.
    EXPECT_EQ(f.forward_points(), (std::vector<std::uint32_t>{300, 300, 300}));

    // A grid loaded afterwards gives its size to all of them again.
    f.d.load_grid(*(*f.list)[2]);
    // The first grid grows from 1e-5 to the 3e-5 of the last one, so holding back the size must
    // end with the load of the position list.
    EXPECT_EQ(placement_of((*f.list)[0]).end.x - placement_of((*f.list)[0]).start.x, last.end.x - last.start.x);
}

// The window is derived from the force: it begins at 20 % and ends at 90 % of it, so 1e-8 N gives
// 2e-9 to 9e-9. The models are reached through a static accessor and not through the definition,
// so setting a force has an effect beyond the grids.
TEST(MeasurementDefinitionPropagation, MaximumForceSetsTheElasticityModelWindows) {
    propagation_fixture f;
    f.d.apply_to_all_grids_.set_value(true, true);
    f.d.forward_maximum_force_.set_value(1e-8, true);
    auto& models = spectroscopy::calculator_elasticity::shared_properties();
    for (auto* model :
         {&models.hertz_, &models.sneddon_cone_, &models.pyramidal_regular_four_sided_, &models.dmt_, &models.jkr_}) {
        EXPECT_DOUBLE_EQ(model->reference_force_.get_value(), 1e-8) << model->name_;
        EXPECT_DOUBLE_EQ(model->data_begin_.get_value(), 2e-9) << model->name_;
        EXPECT_DOUBLE_EQ(model->data_end_.get_value(), 9e-9) << model->name_;
    }
    for (const auto& record : *f.list) EXPECT_EQ(record->forward_ramp.maximum_force, 1e-8);
}

TEST(MeasurementDefinitionPropagation, StopsWhenTheCallerDropsTheConnectionsAndToleratesNoList) {
    propagation_fixture f;
    f.d.apply_to_all_grids_.set_value(true, true);
    // The caller owns the propagation: clearing the container is enough to end it, without a call
    // to the definition.
    f.connections.clear();
    f.d.forward_datapoints_per_spectroscopy_.set_value(1024, true);
    EXPECT_EQ(f.forward_points(), (std::vector<std::uint32_t>{0, 0, 0}));

    // A second connection whose list callback returns null, as when no measurement list exists.
    // Apply-to-all is still on, so the changes below do ask for the list.
    tolvo::sigslot_scoped_connections connections;
    f.d.connect_propagation({[] { return std::shared_ptr<grid_list>(); }, [] { return std::uint64_t{0}; }},
                            connections);
    // As many connections as there are stored settings.
    EXPECT_EQ(connections.size(), 19u);
    // Nothing is compared after these two calls; the test passes if they neither throw nor follow
    // the null pointer. The force is included because it also sets the elasticity models.
    f.d.forward_datapoints_per_spectroscopy_.set_value(512, true);
    f.d.forward_maximum_force_.set_value(3e-8, true);
}

// Names of the properties in the order their change signals fired.
struct notification_log {
    std::vector<std::string> names;
    tolvo::sigslot_scoped_connections connections;

    explicit notification_log(measurement_definition& d) {
        // Generic because the properties hold different types. The new value is ignored, since
        // only the order of the names counts.
        const auto watch = [this](auto& p, std::string name) {
            connections.add(p.value_changed().connect([this, name](auto) { names.push_back(name); }));
        };
        watch(d.x_point_count_, "x_point_count_");
        watch(d.y_point_count_, "y_point_count_");
        watch(d.grid_x_length_, "grid_x_length_");
        watch(d.grid_y_length_, "grid_y_length_");
        watch(d.modulation_output_, "modulation_output_");
        watch(d.forward_datapoints_per_spectroscopy_, "forward_datapoints_per_spectroscopy_");
        watch(d.forward_maximum_force_, "forward_maximum_force_");
        watch(d.forward_ramp_length_, "forward_ramp_length_");
        watch(d.forward_ramp_speed_, "forward_ramp_speed_");
        watch(d.forward_pause_time_, "forward_pause_time_");
        watch(d.forward_pause_data_points_, "forward_pause_data_points_");
        watch(d.forward_pause_mode_, "forward_pause_mode_");
        watch(d.backward_datapoints_per_spectroscopy_, "backward_datapoints_per_spectroscopy_");
        watch(d.backward_maximum_force_, "backward_maximum_force_");
        watch(d.backward_ramp_length_, "backward_ramp_length_");
        watch(d.backward_ramp_speed_, "backward_ramp_speed_");
        watch(d.backward_pause_time_, "backward_pause_time_");
        watch(d.backward_pause_data_points_, "backward_pause_data_points_");
        watch(d.backward_pause_mode_, "backward_pause_mode_");
    }
};

TEST(MeasurementDefinition, LoadGridSetsTheSettingsInOrderAndSignalsTheForceLast) {
    measurement_definition source;
    set_all_stored(source);
    grid_record record;
    // Chooses the grid form of the placement explicitly, so that point counts can be applied and
    // the `std::get` calls below do not throw.
    record.placement = spectroscopy::grid_placement{};
    source.apply_to_grid(record);
    // Set by hand after `apply_to_grid`, so that the lengths expected later come from these
    // corners and not from the 2e-5 and 3e-5 of the source: 3e-6 - 1e-6 = 2e-6 in x and 7e-6 -
    // 2e-6 = 5e-6 in y.
    std::get<spectroscopy::grid_placement>(record.placement).start = {1e-6, 2e-6};
    std::get<spectroscopy::grid_placement>(record.placement).end = {3e-6, 7e-6};

    measurement_definition d;
    notification_log log(d);
    d.load_grid(record);
    // The force appears twice: first in its place among the forward settings because its value
    // changes, then at the end as a signal of its own. A listener to that last signal finds the
    // whole grid loaded.
    EXPECT_EQ(log.names, (std::vector<std::string>{"forward_datapoints_per_spectroscopy_",
                                                   "forward_maximum_force_",
                                                   "forward_ramp_length_",
                                                   "forward_ramp_speed_",
                                                   "forward_pause_time_",
                                                   "forward_pause_data_points_",
                                                   "forward_pause_mode_",
                                                   "backward_datapoints_per_spectroscopy_",
                                                   "backward_maximum_force_",
                                                   "backward_ramp_length_",
                                                   "backward_ramp_speed_",
                                                   "backward_pause_time_",
                                                   "backward_pause_data_points_",
                                                   "backward_pause_mode_",
                                                   "modulation_output_",
                                                   "x_point_count_",
                                                   "y_point_count_",
                                                   "grid_x_length_",
                                                   "grid_y_length_",
                                                   "forward_maximum_force_"}));
    EXPECT_DOUBLE_EQ(d.grid_x_length_.get_value(), 2e-6);
    EXPECT_DOUBLE_EQ(d.grid_y_length_.get_value(), 5e-6);
    EXPECT_EQ(d.backward_pause_data_points_.get_value(), 7u);

    // Loading the same record again changes no value, so the ordinary signals stay silent and only
    // the closing force signal is left.
    log.names.clear();
    d.load_grid(record);
    EXPECT_EQ(log.names, std::vector<std::string>{"forward_maximum_force_"}) << "signalled also when unchanged";

    // A position list has no size to load, so the definition falls back to 1 x 1 points and zero
    // lengths and does not keep those of the grid before.
    grid_record points = record;
    points.placement = positions;
    d.load_grid(points);
    EXPECT_EQ(d.x_point_count_.get_value(), 1u);
    EXPECT_EQ(d.y_point_count_.get_value(), 1u);
    EXPECT_EQ(d.grid_x_length_.get_value(), 0.0);
    EXPECT_EQ(d.grid_y_length_.get_value(), 0.0);
}

TEST(MeasurementDefinitionFile, WriteThenReadReproducesEveryStoredSetting) {
    ozu_test::temp_dir dir;
    const auto path = dir / "all.param";
    measurement_definition written;
    set_all_stored(written);
    written.write(path);

    measurement_definition read;
    // Without callbacks there are no grids to update, and reading has to work for the definition
    // alone.
    read.read(path, {});
    EXPECT_EQ(stored_settings(read), stored_settings(written));
    EXPECT_EQ(read.forward_pause_data_points_.get_value(), 7u);
    EXPECT_EQ(read.backward_pause_data_points_.get_value(), 7u);
}

TEST(MeasurementDefinitionFile, ReadsUnderADecimalCommaLocaleAndThroughANonAsciiPath) {
    ozu_test::temp_dir dir;
    std::filesystem::create_directory(dir / "Messungen äöü");
    const auto path = dir / "Messungen äöü" / "Kraft µN.param";
    // Active for both the write and the read, so a number written with a comma or cut off at the
    // point would show. `stored_settings` sets its own locale and stays comparable.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    measurement_definition written;
    set_all_stored(written);
    written.write(path);
    measurement_definition read;
    read.read(path, {});
    EXPECT_EQ(stored_settings(read), stored_settings(written));
}

// Propagation is not connected, nothing is selected and apply-to-all is off, yet all three records
// change: `read` updates the list it is given by itself.
TEST(MeasurementDefinitionFile, ReadPlacesEveryGridCentredAndSignalsTheForce) {
    ozu_test::temp_dir dir;
    const auto path = dir / "grid.param";
    measurement_definition written;
    written.forward_ramp_speed_.set_value(7e-6, true);
    written.write(path);

    measurement_definition d;
    auto list = three_grids();
    // The file holds the default force, so reading it changes nothing in that property; the one
    // signal counted is the one sent on purpose.
    std::size_t force_signals = 0;
    auto force = d.forward_maximum_force_.value_changed().connect([&](double) { ++force_signals; });
    d.read(path, {[list] { return list; }, [] { return nothing_selected; }});

    // The last grid started at the origin with a width of 3e-5. Reading places it around the
    // origin with the 1e-5 from the file, half to each side, whereas a length set through
    // propagation would have kept its start.
    const auto wide = placement_of((*list)[2]);
    EXPECT_DOUBLE_EQ(wide.start.x, -5e-6);
    EXPECT_DOUBLE_EQ(wide.end.x, 5e-6);
    EXPECT_DOUBLE_EQ(wide.start.y, -5e-6);
    EXPECT_DOUBLE_EQ(wide.end.y, 5e-6);
    EXPECT_EQ(wide.x_point_count, 2u);
    EXPECT_EQ(std::get<spectroscopy::position_list>((*list)[1]->placement), positions);
    for (const auto& record : *list) {
        EXPECT_EQ(record->forward_ramp.ramp_speed, 7e-6);
        EXPECT_EQ(record->backward_ramp.datapoints, 2048u);
    }
    EXPECT_EQ(force_signals, 1u) << "the unchanged force is signalled once, after the grids";
}

// Files written by hand: the older form with a unit for the pause counts,
// a unit other than the usual one, numbers that do not parse, and a value
// beyond a validator's range.
TEST(MeasurementDefinitionFile, ReadTakesUnitsAsTheyAreAndValuesThroughTheValidators) {
    ozu_test::temp_dir dir;
    const auto path = dir / "hand.param";
    measurement_definition source;
    source.write(path);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(path.c_str()));
    auto root = document.child("properties");
    // Above the limit of 512 points, to show that values from a file pass through the validators
    // like those set in code.
    root.child("x_point_count_").child("value").text().set("600");
    // Stored as 12.5 with the unit nm and not converted to metres.
    root.child("grid_y_length_").child("value").text().set("12.5");
    root.child("grid_y_length_").child("unit").text().set("nm");
    // Text that is not a number is read as 0 and is not an error, unlike a missing tag.
    root.child("forward_ramp_speed_").child("value").text().set("fast");
    // Only the pause counts may lack a unit; for other settings that carry one, such as the x
    // point count, its absence makes the read fail.
    root.child("forward_pause_data_points_").remove_child("unit");
    root.child("forward_pause_data_points_").child("value").text().set("9");
    ASSERT_TRUE(document.save_file(path.c_str()));

    measurement_definition d;
    // Unlimited, because in limited mode the length of 12.5 would be cut to the y reach of 2e-4.
    validator_setup setup{5e-6, validation::unlimited};
    install(d, setup);
    // A recognisable unit, so that the check at the end can tell a unit left alone from one
    // overwritten with an empty text.
    d.forward_pause_data_points_.set_unit("kept", false);
    d.read(path, {});
    EXPECT_EQ(d.x_point_count_.get_value(), 512u);
    EXPECT_EQ(d.grid_y_length_.get_value(), 12.5);
    EXPECT_EQ(d.grid_y_length_.get_unit(), "nm");
    EXPECT_EQ(d.forward_ramp_speed_.get_value(), 0.0);
    EXPECT_EQ(d.forward_pause_data_points_.get_value(), 9u);
    EXPECT_EQ(d.forward_pause_data_points_.get_unit(), "kept");
}

struct read_error_case {
    std::string what;
    // Changes a file written from `set_all_stored`; null: the raw text
    // below, or no file at all when that is empty.
    std::function<void(pugi::xml_document&)> damage;
    std::string raw;
    // The marker is replaced at run time, since the temporary folder is known only then.
    std::string expected;  // "<path>" stands for the file's path
};

// The removed pause mode is the last element of the file, so a reader that stored settings as it
// met them would already have changed the other 18 when it noticed. The last row shows that a
// pause count may do without its unit but not without its value.
std::vector<read_error_case> read_error_cases() {
    return {
        {"missing file", nullptr, "", "Failed to parse xml <path>"},
        {"malformed file", nullptr, "<properties><x_point_count_><value>3</value>", "Failed to parse xml <path>"},
        {"other root", [](pugi::xml_document& doc) { doc.child("properties").set_name("parameters"); }, "",
         "Failed to parse xml missing tag properties"},
        {"no backward pause mode",
         [](pugi::xml_document& doc) { doc.child("properties").remove_child("backward_pause_mode_"); }, "",
         "Failed to parse xml missing tag backward_pause_mode_"},
        {"no value",
         [](pugi::xml_document& doc) { doc.child("properties").child("grid_y_length_").remove_child("value"); }, "",
         "Failed to parse xml missing tag value"},
        {"no unit",
         [](pugi::xml_document& doc) { doc.child("properties").child("x_point_count_").remove_child("unit"); }, "",
         "Failed to parse xml missing tag unit"},
        {"no pause count value",
         [](pugi::xml_document& doc) {
             doc.child("properties").child("backward_pause_data_points_").remove_child("value");
         },
         "", "Failed to parse xml missing tag value"},
    };
}

class MeasurementDefinitionReadErrors : public ::testing::TestWithParam<read_error_case> {};

// Every setting read propagates into the grids at once (here into all of
// them): a file found wanting must change no setting and no grid.
TEST_P(MeasurementDefinitionReadErrors, ThrowAndChangeNoSettingAndNoGrid) {
    const read_error_case& c = GetParam();
    ozu_test::temp_dir dir;
    const auto path = dir / "damaged.param";
    if (c.damage) {
        measurement_definition source;
        // The damaged file holds no default value, so a single setting taken over from it would
        // show in the comparison with a new definition.
        set_all_stored(source);
        source.write(path);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(path.c_str()));
        c.damage(document);
        ASSERT_TRUE(document.save_file(path.c_str()));
    } else if (!c.raw.empty()) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the file is read.
        std::ofstream(path) << c.raw;
    }

    measurement_definition d;
    auto list = three_grids();
    // Copies of the records and not of the pointers; otherwise both sides of the final comparison
    // would be the same objects.
    std::vector<grid_record> before;
    for (const auto& record : *list) before.push_back(*record);
    tolvo::sigslot_scoped_connections connections;
    // Apply-to-all and the connections give a partly read file its best chance to reach the grids;
    // without them the last check would prove less.
    d.apply_to_all_grids_.set_value(true, true);
    d.connect_propagation({[list] { return list; }, [] { return nothing_selected; }}, connections);
    std::string expected = c.expected;
    // The 6 is the length of the marker. Messages about a missing tag have no marker and stay as
    // they are.
    if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path.string());

    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] {
                  d.read(path, {[list] { return list; }, {}});
              }),
              expected);
    EXPECT_EQ(stored_settings(d), stored_settings(measurement_definition()));
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(*(*list)[i], before[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, MeasurementDefinitionReadErrors, ::testing::ValuesIn(read_error_cases()),
                         ozu_test::case_name_from_what);

// An export that fails part-way (a full disk) keeps the parameter file that
// was there, and the caller learns of it.
TEST(MeasurementDefinitionFile, AnInterruptedWriteLeavesThePreviousFile) {
    ozu_test::temp_dir dir;
    const auto path = dir / "grid.param";
    measurement_definition definition;
    // Each content number gives a different x point count, so two saves can be told apart by their
    // files. Adding 1 keeps the count at 1 or more for a content of 0. The message has to name the
    // target path the caller passed and carry the system's reason.
    ozu_test::expect_interrupted_save_keeps_the_previous_file({"parameter export", path,
                                                               [&](int content) {
                                                                   definition.x_point_count_.set_value(
                                                                       static_cast<std::uint32_t>(content + 1), true);
                                                                   definition.write(path);
                                                               },
                                                               "ERROR could not write to " + path.string() + ": No space left on device"});
}

TEST(MeasurementDefinitionFile, WritingIntoAMissingFolderThrows) {
    ozu_test::temp_dir dir;
    const auto path = dir / "missing" / "a.param";
    // The parent folder is checked and not created, so a mistyped path leads to an error and not
    // to a new folder.
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { measurement_definition().write(path); }),
              "ERROR parent of path " + path.string() + " does not exist");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
