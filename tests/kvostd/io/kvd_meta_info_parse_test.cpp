// The meta-information parsers over name → value maps, as read_tree() builds
// them; reading the maps from files is tested with the library.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kvostd/io/kvd_meta_info.h"
#include "support/decimal_comma_locale.h"

namespace {

using kelvora::kvostd::io::kvd_meta_info;
using kelvora::kvostd::io::spec_map_parse_error;
using meta_map = kvd_meta_info::meta_map;

// The outcomes a case can expect. The parsers report a missing key, a missing field and an
// unreadable number by different exception types, so the tests tell them apart.
enum class failure { none, invalid_argument, out_of_range, runtime_error, spec_map_parse_error };

const char* failure_name(failure kind) {
    switch (kind) {
        case failure::none: return "nothing";
        case failure::invalid_argument: return "std::invalid_argument";
        case failure::out_of_range: return "std::out_of_range";
        case failure::runtime_error: return "std::runtime_error";
        case failure::spec_map_parse_error: return "spec_map_parse_error";
    }
    return "?";
}

// Which of the expected kinds `e` is; spec_map_parse_error before its base.
failure kind_of(const std::exception& e) {
    // The casts also accept derived types, so the more specific type has to be asked for first.
    // The standard invalid_argument and out_of_range are logic errors and never match
    // runtime_error.
    if (dynamic_cast<const spec_map_parse_error*>(&e)) return failure::spec_map_parse_error;
    if (dynamic_cast<const std::invalid_argument*>(&e)) return failure::invalid_argument;
    if (dynamic_cast<const std::out_of_range*>(&e)) return failure::out_of_range;
    if (dynamic_cast<const std::runtime_error*>(&e)) return failure::runtime_error;
    // Also reached by standard exceptions of other types, such as std::bad_alloc. Here none means
    // an unexpected kind, not a parse that succeeded.
    return failure::none;
}

// Runs `parse` and checks that it fails as expected (or not at all).
void expect_outcome(const std::string& label, const std::function<void()>& parse, failure expected,
                    const std::string& expected_text) {
    SCOPED_TRACE(label);
    try {
        parse();
        // Reached only when parse() returned normally, so it fails for each case that should have
        // thrown.
        EXPECT_EQ(expected, failure::none) << "expected " << failure_name(expected) << " \"" << expected_text << "\"";
    } catch (const std::exception& e) {
        // One side is made a std::string so that the characters are compared. Two plain char
        // pointers would be compared by address.
        EXPECT_EQ(failure_name(kind_of(e)), std::string(failure_name(expected))) << e.what();
        EXPECT_EQ(e.what(), expected_text);
    }
}

// One row for either number parser. The value counts only when fails is none, and text must equal
// the whole what() of the exception, not just a part of it.
struct number_case {
    std::string label;
    meta_map meta;
    double value;
    failure fails;
    std::string text;
};

// A missing key is named in the message, and the word before it depends on the parser. The map
// text also serves when SpecMode is present but is not exactly "Position".
const std::string in5_missing = "Signal \"In5\" not found. Unsupported meta data.";
const std::string prop0_missing = "Cantilever \"Prop0\" not found. Unsupported meta data.";
const std::string map0_missing = "Spec map info \"Map0\" not found. Unsupported meta data.";

void check_deflection_sensitivity_and_spring_constant() {
    // The number is in the second-to-last comma field, and an empty last field counts: "a,7,"
    // splits into "a", "7" and an empty one, which gives 7. A single field has no predecessor and
    // ends in out_of_range. Blanks before the number and text after it are accepted. The key must
    // match in full, so "In50" does not stand in for "In5".
    const std::vector<number_case> deflection = {
        {"second-to-last field", {{"In5", "a,b,0.5,c"}}, 0.5, failure::none, ""},
        {"blanks before, text after", {{"In5", "Deflection,  2.5e-3 V/nm,x"}}, 2.5e-3, failure::none, ""},
        {"empty last field", {{"In5", "a,7,"}}, 7.0, failure::none, ""},
        {"one field", {{"In5", "x"}}, 0, failure::out_of_range, "invalid vector<T> subscript"},
        {"no number", {{"In5", "a,b"}}, 0, failure::invalid_argument, "invalid stod argument"},
        {"too large", {{"In5", "1e999,b"}}, 0, failure::out_of_range, "stod argument out of range"},
        {"missing", {{"In50", "1,2"}}, 0, failure::runtime_error, in5_missing},
    };
    for (const auto& c : deflection) {
        // No row expects -1, so a value that was never assigned cannot pass for a parsed one.
        double value = -1;
        expect_outcome(
            "In5: " + c.label, [&] { value = kvd_meta_info::parse_deflection_sensitivity(c.meta); }, c.fails, c.text);
        if (c.fails == failure::none) {
            EXPECT_EQ(value, c.value) << c.label;
        }
    }

    // The number follows the first opening bracket, and the closing one may be absent, as "[1.25"
    // shows. Without a bracket the result is out_of_range, while empty brackets give
    // invalid_argument. The short "[3]" is read here, whereas parse_spec_parameters() leaves a
    // field at its default for a value as short as "[12]".
    const std::vector<number_case> spring = {
        {"number and unit", {{"Prop0", "[0.2]*[N/m]"}}, 0.2, failure::none, ""},
        {"number and text", {{"Prop0", "k = [ 4.5e-2 ] N/m"}}, 4.5e-2, failure::none, ""},
        {"no closing bracket", {{"Prop0", "[1.25"}}, 1.25, failure::none, ""},
        {"short value is read", {{"Prop0", "[3]"}}, 3.0, failure::none, ""},
        {"no bracket", {{"Prop0", "0.2"}}, 0, failure::out_of_range, "invalid vector<T> subscript"},
        {"empty brackets", {{"Prop0", "[]*[N/m]"}}, 0, failure::invalid_argument, "invalid stod argument"},
        {"missing", {{"Prop1", "[0.2]"}}, 0, failure::runtime_error, prop0_missing},
    };
    for (const auto& c : spring) {
        double value = -1;
        expect_outcome(
            "Prop0: " + c.label, [&] { value = kvd_meta_info::parse_spring_constant(c.meta); }, c.fails, c.text);
        if (c.fails == failure::none) {
            EXPECT_EQ(value, c.value) << c.label;
        }
    }
}

// The expected map is compared only for rows that succeed. Failing rows leave it at its defaults.
struct map_case {
    std::string label;
    meta_map meta;
    kvd_meta_info::spec_map_info expected;
    failure fails;
    std::string text;
};

void check_spec_map_info() {
    // Map0 must have exactly eight fields: four coordinates, the x and y point counts and two that
    // are not used. A trailing separator adds an empty ninth field and is refused with size 9. The
    // count 3000000000 exceeds the largest 32-bit int, 2147483647, and gives out_of_range. Without
    // Map0, the mode "Position" yields a single point, 1 by 1 at zero coordinates, and its
    // spelling must match in case and blanks.
    const std::vector<map_case> cases = {
        {"grid", {{"Map0", "1e-6;-1e-6; 2.5e-6;0;10;20;unused;unused"}}, {1e-6, -1e-6, 2.5e-6, 0, 10, 20, true},
         failure::none, ""},
        {"grid wins over position",
         {{"Map0", "0;1;2;3;4;5;6;7"}, {"SpecMode", "Position"}},
         {0, 1, 2, 3, 4, 5, true},
         failure::none,
         ""},
        {"position", {{"SpecMode", "Position"}}, {0, 0, 0, 0, 1, 1, false}, failure::none, ""},
        {"seven fields", {{"Map0", "0;1;2;3;4;5;6"}}, {}, failure::spec_map_parse_error,
         "Spec map info not correct. Unsupported meta data. Size: 7"},
        {"trailing separator", {{"Map0", "0;1;2;3;4;5;6;7;"}}, {}, failure::spec_map_parse_error,
         "Spec map info not correct. Unsupported meta data. Size: 9"},
        {"x points not a number", {{"Map0", "0;1;2;3;abc;5;6;7"}}, {}, failure::invalid_argument,
         "invalid stoi argument"},
        {"y points too large", {{"Map0", "0;1;2;3;4;3000000000;6;7"}}, {}, failure::out_of_range,
         "stoi argument out of range"},
        {"coordinate not a number", {{"Map0", "0;x;2;3;4;5;6;7"}}, {}, failure::invalid_argument,
         "invalid stod argument"},
        {"mode in lower case", {{"SpecMode", "position"}}, {}, failure::spec_map_parse_error, map0_missing},
        {"mode with blank", {{"SpecMode", "Position "}}, {}, failure::spec_map_parse_error, map0_missing},
        {"nothing", {}, {}, failure::spec_map_parse_error, map0_missing},
    };
    for (const auto& c : cases) {
        kvd_meta_info::spec_map_info info;
        expect_outcome(
            "map: " + c.label, [&] { info = kvd_meta_info::parse_spec_map_info(c.meta); }, c.fails, c.text);
        // After an expected failure info was never assigned, so there is nothing to compare.
        if (c.fails != failure::none) continue;
        // The trace set inside expect_outcome() ended when it returned, so the label is needed
        // again for the field checks.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(info.x_first, c.expected.x_first);
        EXPECT_EQ(info.x_second, c.expected.x_second);
        EXPECT_EQ(info.y_first, c.expected.y_first);
        EXPECT_EQ(info.y_second, c.expected.y_second);
        EXPECT_EQ(info.x_point_count, c.expected.x_point_count);
        EXPECT_EQ(info.y_point_count, c.expected.y_point_count);
        EXPECT_EQ(info.is_grid, c.expected.is_grid);
    }
}

// Every key with a value no other key has, so that a field read from the
// wrong key shows.
meta_map every_parameter() {
    // The numbers follow the position in the list, from 101 to 136, scaled where a fraction is
    // wanted: the sixth entry is 1.06 and the 33rd is 0.133. Flags can only be true or false, so
    // "[000]" and "[-01]" break the series to cover zero and a negative number. Each value has at
    // least five characters, which keeps it clear of the rule for short values.
    return {
        {"OutputType", "[101]"},
        {"Repetition", "[102]"},
        {"RepetitionMode", "[103]"},
        {"FwModTime", "[0.104]"},
        {"BwModTime", "[0.105]"},
        {"ModRelValue", "[1.06]*[um]"},
        {"FwModDatapoints", "[107]"},
        {"BwModDatapoints", "[108]"},
        {"SyncOutMode", "[109]"},
        {"FeedbackActive", "[110]"},
        {"AutoChartSettings", "[111]"},
        {"AutoCapture", "[000]"},
        {"SpecEndMode", "[113]"},
        {"FwModRange", "[1.14e-6]*[m]"},
        {"BwModRange", "[1.15e-6]*[m]"},
        {"XYMoveSpeed", "[1.16e-5]*[m/s]"},
        {"StartOffset", "[-1.17e-7]*[m]"},
        {"StartOffsetMoveSpeed", "[1.18e-6]*[m/s]"},
        {"FwModMode", "[119]"},
        {"BwModMode", "[120]"},
        {"FwModStopValue", "[1.21]*[V]"},
        {"BwModStopValue", "[-1.22e-9]*[N]"},
        {"FwModStopMode", "[123]"},
        {"BwModStopMode", "[124]"},
        {"FwPauseTime", "[1.25]*[s]"},
        {"BwPauseTime", "[1.26]*[s]"},
        {"FwPauseDatapoints", "[127]"},
        {"BwPauseDatapoints", "[128]"},
        {"FwPauseMode", "[129]"},
        {"BwPauseMode", "[130]"},
        {"AutoRecalibrateProbeInterval", "[131]"},
        {"PressurePulseValue", "[1.32]*[bar]"},
        {"PressurePulseDuration", "[0.133]*[s]"},
        {"PressurePulseRelative", "[-01]"},
        {"PressureActionId", "[135]"},
        {"ModulationStopValueBandwidth", "[136]"},
    };
}

void check_spec_parameters() {
    // A key that is absent is no error for this parser, so a misspelt key would go unnoticed by
    // it. The distinct numbers make such a slip visible as a default in the wrong place.
    const auto p = kvd_meta_info::parse_spec_parameters(every_parameter());
    EXPECT_EQ(p.output_type, 101);
    EXPECT_EQ(p.repetition, 102);
    EXPECT_EQ(p.repetition_mode, 103);
    EXPECT_EQ(p.fw_mod_time, 0.104);
    EXPECT_EQ(p.bw_mod_time, 0.105);
    EXPECT_EQ(p.mod_rel_value, 1.06);
    EXPECT_EQ(p.fw_mod_datapoints, 107);
    EXPECT_EQ(p.bw_mod_datapoints, 108);
    EXPECT_EQ(p.sync_out_mode, 109);
    EXPECT_EQ(p.feedback_active, 110);
    EXPECT_TRUE(p.auto_chart_settings);
    EXPECT_FALSE(p.auto_capture);
    EXPECT_EQ(p.spec_end_mode, 113);
    EXPECT_EQ(p.fw_mod_range, 1.14e-6);
    EXPECT_EQ(p.bw_mod_range, 1.15e-6);
    EXPECT_EQ(p.xy_move_speed, 1.16e-5);
    EXPECT_EQ(p.start_offset, -1.17e-7);
    EXPECT_EQ(p.start_offset_move_speed, 1.18e-6);
    EXPECT_EQ(p.fw_mod_mode, 119);
    EXPECT_EQ(p.bw_mod_mode, 120);
    EXPECT_EQ(p.fw_mod_stop_value, 1.21);
    // The stop values keep the unit from their second pair of brackets, "V" out of "[1.21]*[V]".
    // The units of the other quantities are not checked here.
    EXPECT_EQ(p.fw_mod_stop_value_unit, "V");
    EXPECT_EQ(p.bw_mod_stop_value, -1.22e-9);
    EXPECT_EQ(p.bw_mod_stop_value_unit, "N");
    EXPECT_EQ(p.fw_mod_stop_mode, 123);
    EXPECT_EQ(p.bw_mod_stop_mode, 124);
    EXPECT_EQ(p.fw_pause_time, 1.25);
    EXPECT_EQ(p.bw_pause_time, 1.26);
    EXPECT_EQ(p.fw_pause_datapoints, 127);
    EXPECT_EQ(p.bw_pause_datapoints, 128);
    EXPECT_EQ(p.fw_pause_mode, 129);
    EXPECT_EQ(p.bw_pause_mode, 130);
    EXPECT_EQ(p.auto_recalibrate_probe_interval, 131);
    EXPECT_EQ(p.pressure_pulse_value, 1.32);
    EXPECT_EQ(p.pressure_pulse_duration, 0.133);
    // "[-01]" is -1, so a negative number counts as true and not only 1.
    EXPECT_TRUE(p.pressure_pulse_relative);
    EXPECT_TRUE(p.pressure_action_set);
    EXPECT_EQ(p.pressure_action_id, 135);
    EXPECT_EQ(p.modulation_stop_value_bandwidth, 136);

    // Short values, stop values without a unit and odd units, an action id of 0.
    const auto q = kvd_meta_info::parse_spec_parameters({
        {"FwModDatapoints", "[12]"},
        {"BwModDatapoints", "[123]"},
        {"FwModStopValue", "[2.5]"},
        {"BwModStopValue", "[2.5]*[nN]*[x]"},
        {"FwPauseTime", "[1]*[s"},
        {"PressureActionId", "[000]"},
        {"AutoCapture", "[7]"},
    });
    // "[12]" has four characters and leaves the field at 0, while "[123]" with five is read. What
    // follows the first bracket pair counts towards the length, as "[1]*[s" is read as 1 below.
    EXPECT_EQ(q.fw_mod_datapoints, 0);
    EXPECT_EQ(q.bw_mod_datapoints, 123);
    EXPECT_EQ(q.fw_mod_stop_value, 2.5);
    EXPECT_EQ(q.fw_mod_stop_value_unit, "");
    EXPECT_EQ(q.bw_mod_stop_value, 2.5);
    // A third bracket group, as in "[2.5]*[nN]*[x]", costs the unit but not the number.
    EXPECT_EQ(q.bw_mod_stop_value_unit, "");
    EXPECT_EQ(q.fw_pause_time, 1.0);
    // An action id of 0 means that no action is set, in contrast to 135 above, which sets the
    // flag.
    EXPECT_FALSE(q.pressure_action_set);
    EXPECT_EQ(q.pressure_action_id, 0);
    // "[7]" is too short to be read, so the flag stays false although 7 is not zero.
    EXPECT_FALSE(q.auto_capture);

    // Malformed values are not skipped.
    expect_outcome(
        "parameters: no number", [] { kvd_meta_info::parse_spec_parameters({{"Repetition", "[abc]"}}); },
        failure::invalid_argument, "invalid stoi argument");
    expect_outcome(
        "parameters: no bracket", [] { kvd_meta_info::parse_spec_parameters({{"FwModTime", "0.125"}}); },
        failure::out_of_range, "invalid vector<T> subscript");
    // A stop value may end after its number, as "[2.5]" did, but text that follows without a
    // bracket of its own is an error and not a missing unit.
    expect_outcome(
        "parameters: unit without bracket",
        [] { kvd_meta_info::parse_spec_parameters({{"BwModStopValue", "[1.5]*V"}}); }, failure::out_of_range,
        "invalid vector<T> subscript");
    // The largest double is about 1.8e308, so 1e400 cannot be represented and the parser must pass
    // the error on instead of returning infinity.
    expect_outcome(
        "parameters: too large",
        [] { kvd_meta_info::parse_spec_parameters({{"BwModRange", "[1e400]"}}); }, failure::out_of_range,
        "stod argument out of range");

    // With an empty map nothing is thrown and the fields checked here hold their defaults, unlike
    // the other parsers, which fail when their key is missing.
    const auto defaults = kvd_meta_info::parse_spec_parameters({});
    EXPECT_EQ(defaults.fw_mod_datapoints, 0);
    EXPECT_EQ(defaults.fw_mod_stop_value, 0.0);
    EXPECT_EQ(defaults.fw_mod_stop_value_unit, "");
    EXPECT_FALSE(defaults.pressure_action_set);
}

// Kept apart from the tests so that the same expectations run under both locales.
void check_every_parser() {
    check_deflection_sensitivity_and_spring_constant();
    check_spec_map_info();
    check_spec_parameters();
}

TEST(KvdMetaInfoParseTest, ParsersReadTheirKeys) {
    check_every_parser();
}

TEST(KvdMetaInfoParseTest, ParsersIgnoreADecimalCommaLocale) {
    // Set before the first parse. std::stod follows the C locale, and with a decimal comma it
    // would stop at the point and read "2.5e-3" as 2, so the parsers must not depend on the locale
    // in force.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    check_every_parser();
}

}  // namespace
