/*
 * Checks the record behind the number displays without any widget: how it rounds, limits and steps
 * a value, chooses precision and prefix, writes its text and parses typed text. Most of this is
 * table-driven, with a fresh record for each case so that no state carries over. Where a test does
 * chain calls on one record, the order matters, because precision and prefix depend on the earlier
 * steps.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvoqt/ui/sci_value.h"
#include "support/decimal_comma_locale.h"

namespace {

using kelvora::kvoqt::ui::sci_value;

constexpr int sci_milli = 9;
constexpr int micro = 10;
constexpr int sci_automatic = 17;

// Whole-number record; step mode 1 unless the caller asks for another, such as 5, which keeps
// values odd.
sci_value integer_record(int step_mode = 1) {
    sci_value v;
    v.set_real_valued(false);
    v.set_step_mode(step_mode);
    return v;
}

TEST(SciValueTest, StoresStepsAndLimitsValues) {
    struct value_case {
        std::string name;
        std::function<sci_value()> make;
        // Returns the number to compare: either the result of the call under test or a getter read
        // after it.
        std::function<double(sci_value&)> act;
        double expected;
    };
    // Halves are rounded away from zero, so 2.5 gives 3 and -2.5 gives -3. Odd mode moves even
    // values down, also below zero: 4 becomes 3 and -4 becomes -5.
    const std::vector<value_case> cases = {
        {"integer rounds a half up", [] { return integer_record(); }, [](sci_value& v) { return v.set_value(2.5); }, 3},
        {"integer rounds a negative half down", [] { return integer_record(); },
         [](sci_value& v) { return v.set_value(-2.5); }, -3},
        {"odd mode lowers an even value", [] { return integer_record(5); }, [](sci_value& v) { return v.set_value(4); },
         3},
        {"odd mode lowers a negative even value", [] { return integer_record(5); },
         [](sci_value& v) { return v.set_value(-4); }, -5},
        {"integer maximum is rounded", [] { return integer_record(); },
         [](sci_value& v) {
             v.set_maximum(10.6);
             return v.maximum();
         },
         11},
        {"a value above the rounded maximum is limited", [] { return integer_record(); },
         [](sci_value& v) {
             // The limit is rounded when it is stored, so 12 is cut to 11 and not to 10.6.
             v.set_maximum(10.6);
             return v.set_value(12);
         },
         11},
        {"a new minimum re-limits the value", [] { return sci_value(3, "V", 2); },
         [](sci_value& v) {
             // No set_value follows: the setter itself lifts the stored 3 to 5.
             v.set_minimum(5);
             return v.value();
         },
         5},
        {"1.0 steps up by a tenth", [] { return sci_value(1.0, "V", 2); }, [](sci_value& v) { return v.step_up(); },
         1.1},
        {"1.0 steps down by a hundredth", [] { return sci_value(1.0, "V", 2); },
         [](sci_value& v) { return v.step_down(); }, 0.99},
        {"integer 10 steps down by one", [] { return integer_record(); },
         [](sci_value& v) {
             // At a power of ten the step down is the finer one, as with 1.0 going to 0.99: 10
             // loses 1, not 10.
             v.set_value(10);
             return v.step_down();
         },
         9},
        {"integer 1 steps down to 0", [] { return integer_record(); },
         [](sci_value& v) {
             // A real 1 would step down by a hundredth; a whole number moves by at least 1.
             v.set_value(1);
             return v.step_down();
         },
         0},
        {"zero in mode 1 steps by 1e-17", [] { return sci_value(); }, [](sci_value& v) { return v.step_size(true); },
         1e-17},
        {"zero in mode 0 steps by 1e-16",
         [] {
             sci_value v;
             v.set_step_mode(0);
             return v;
         },
         [](sci_value& v) { return v.step_size(true); }, 1e-16},
        {"mode 3 steps past zero from 0.1",
         [] {
             // The step down crosses zero and lands at a tenth of the size on the other side: 0.1
             // becomes -0.01.
             sci_value v(0.1, "", 2);
             v.set_step_mode(3);
             return v;
         },
         [](sci_value& v) { return v.step_down(); }, -0.01},
        {"mode 4 steps past zero from -1",
         [] {
             sci_value v(-1, "", 2);
             // Here the crossing lands at a hundredth of the size, from -1 to 0.01.
             v.set_step_mode(4);
             return v;
         },
         [](sci_value& v) { return v.step_up(); }, 0.01},
        {"mode 2 doubles",
         [] {
             sci_value v(3, "", 2);
             v.set_step_mode(2);
             return v;
         },
         [](sci_value& v) { return v.step_up(); }, 6},
        {"mode 5 keeps values odd",
         [] {
             sci_value v = integer_record(5);
             // From 3 the step is 2, since a step of 1 would give an even number.
             v.set_value(3);
             return v;
         },
         [](sci_value& v) { return v.step_up(); }, 5},
        {"5 mV read as micro", [] { return sci_value(0.005, "V", 2); },
         [](sci_value& v) {
             // The new prefix comes first, then the old one. The number 5 stays and only its scale
             // changes, from 0.005 to 0.000005.
             v.rescale_to_prefix(micro, sci_milli);
             return v.value();
         },
         5e-6},
        {"a percentage is not rescaled", [] { return sci_value(5, "%", 2); },
         [](sci_value& v) {
             v.rescale_to_prefix(micro, sci_milli);
             return v.value();
         },
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sci_value v = c.make();
        EXPECT_NEAR(c.act(v), c.expected, 1e-12 * std::max(1.0, std::abs(c.expected)) + 1e-30);
    }
}

TEST(SciValueTest, PrecisionFollowsTheStepAndAFixedPrefixMovesForAUnitWithoutPrefixes) {
    sci_value volts(0.0, "V", 2);
    volts.step_up();  // 1e-17 is far below the resolution of 0.01
    // Precision rises by one place per step, from 2 to 3, however many places the step would need.
    EXPECT_EQ(volts.precision(), 3);
    volts.set_value(100);
    volts.step_up();  // 10 is coarser than 0.001: back towards the minimum precision
    EXPECT_EQ(volts.precision(), 2);
    volts.step_up();
    // The 2 given to the constructor is the lower limit, so another coarse step changes nothing.
    EXPECT_EQ(volts.precision(), 2);

    sci_value percent(0.0, "%", 2);
    percent.set_unit_prefix(sci_milli);
    percent.step_up();
    // A percentage takes no prefixes in its text, so the fixed prefix moves on from 9 to 10 and
    // the precision stays.
    EXPECT_EQ(percent.precision(), 2);
    EXPECT_EQ(percent.unit_prefix(), micro);
}

TEST(SciValueTest, WritesDisplayTexts) {
    struct text_case {
        sci_value value;
        std::string expected;
    };
    // Trailing zeros are dropped, so two decimals still give "12.3" and not "12.30". The percent
    // sign follows without a space, and without a unit nothing follows the number.
    const std::vector<text_case> cases = {
        {sci_value(0.0123, "V", 2), "12.3 mV"},
        {sci_value(21.456, "\xC2\xB0" "C", 2), "21.46 \xC2\xB0" "C"},
        {sci_value(5, "%", 2), "5%"},
        {sci_value(0, "N/m", 2), "0 N/m"},
        {sci_value(), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.value.to_string(), c.expected);
        // A copy shows the same.
        sci_value copy;
        copy = c.value;
        EXPECT_EQ(copy.to_string(), c.expected);
    }
    // The argument chooses the prefix for this text alone: the automatic choice writes 0.0123 in
    // milli as 12.3, micro writes it as 12300.
    EXPECT_EQ(sci_value(0.0123, "V", 2).number_text(sci_automatic), "12.3");
    EXPECT_EQ(sci_value(0.0123, "V", 2).number_text(micro), "12300");

    // Kept to the end because the skip leaves the test; the checks above have run by then. Texts
    // must keep the decimal point under this locale, in writing and in parsing.
    ozu_test::decimal_comma_locale comma;
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(sci_value(0.0123, "V", 2).to_string(), "12.3 mV");
    sci_value typed(0, "V", 2);
    EXPECT_TRUE(typed.parse("2.5 m"));
    EXPECT_DOUBLE_EQ(typed.value(), 0.0025);
}

TEST(SciValueTest, PrefixesAreTakenOnlyWhenAllowed) {
    sci_value v(0.005, "V", 2);
    // 9 is not in the list, so the request for it is ignored and the prefix stays automatic; 10 is
    // in the list and is taken.
    v.set_allowed_prefixes({8, 10});
    v.set_unit_prefix(sci_milli);
    EXPECT_EQ(v.unit_prefix(), sci_automatic);
    v.set_unit_prefix(micro);
    EXPECT_EQ(v.unit_prefix(), micro);
    v.set_allowed_prefixes({});
    v.set_unit_prefix(sci_automatic);
    EXPECT_EQ(v.unit_prefix(), sci_automatic);
}

TEST(SciValueTest, ParsesTypedText) {
    struct parse_case {
        std::string name;
        int stored_prefix;
        std::string text;
        bool expected_result;
        double expected_value;
        int expected_prefix;
    };
    // The result tells whether something changed. Unreadable text gives false and leaves value and
    // prefix alone; 50 V is cut to the maximum of 10 and counts as a change. A typed prefix
    // replaces a fixed one but doesn't fix an automatic one.
    const std::vector<parse_case> cases = {
        {"unreadable text", sci_milli, "volts", false, 0.004, sci_milli},
        {"above the maximum", sci_automatic, "50 V", true, 10, sci_automatic},
        {"the same value", sci_automatic, "4 mV", false, 0.004, sci_automatic},
        {"a fixed prefix takes the typed one", sci_milli, "3 uV", true, 3e-6, micro},
        {"an automatic prefix stays automatic", sci_automatic, "3 uV", true, 3e-6, sci_automatic},
        {"arithmetic", sci_automatic, "2*3 m", true, 0.006, sci_automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sci_value v(0.004, "V", 2);
        v.set_maximum(10);
        v.set_unit_prefix(c.stored_prefix);
        EXPECT_EQ(v.parse(c.text), c.expected_result);
        EXPECT_NEAR(v.value(), c.expected_value, 1e-15);
        EXPECT_EQ(v.unit_prefix(), c.expected_prefix);
    }
    // The maximum itself, typed again beyond it: the stored value stays and
    // the answer is still a change.
    sci_value at_limit(10, "V", 2);
    at_limit.set_maximum(10);
    // So a caller can't take true as proof that value() differs from before.
    EXPECT_TRUE(at_limit.parse("12 V"));
    EXPECT_EQ(at_limit.value(), 10);
}

}  // namespace
