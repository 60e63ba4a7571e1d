/*
 * Checks the text form of typed values, a type letter with the value in brackets and an optional
 * unit, as in D[50]*[%]. ReadParfileValue turns such text into a number and ToParfileString writes
 * one with its unit, while CParfileValue holds one value of changeable type and handles the form
 * without unit. Bad text shows up in three ways: an unusable form is refused, unconvertible
 * contents throw a conversion error, and a known letter with incomplete brackets carries no value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "kvostdlib/math/Vector3D.h"
#include "kvostdlib/util/SciPropertyBase.h"
#include "kvovexalib/fx/ParfileText.h"
#include "kvovexalib/fx/ParfileValue.h"
#include "support/decimal_comma_locale.h"

namespace {

using kelvora::kvostdlib::math::CVector3D;
using kelvora::kvostdlib::util::CSciDoubleUnitProperty;
using kelvora::kvostdlib::util::CSciPropertyElementUnit;
using kelvora::kvostdlib::util::CSciPropertyElementValue;
using kelvora::kvovexalib::fx::CParfileValue;
using kelvora::kvovexalib::fx::ReadParfileValue;
using kelvora::kvovexalib::fx::ToParfileString;

// Both number readers use this one message for a form they refuse and, in the int reader, for a
// number outside the int range.
const std::string kFormatError = "Error in string format, can't convert.";

// Returns the message of a runtime_error or a marker text, so a missing exception appears as a
// plain mismatch. Other exception types pass through and fail the test.
template <class F>
std::string RuntimeErrorText(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        // Thrown with its location, so an export can report where.
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
        return e.what();
    }
    return "<nothing thrown>";
}

// The letter decides how the contents are read: only D takes a fraction, which is cut toward zero,
// so -2.9 gives -2. Empty brackets, vectors and text all count as 0.
TEST(ParfileTextTest, IntReaderTakesTheNumberBeforeTheUnit) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"B[1]*[]", 1},
        {"B[0]*[%]", 0},
        {"L[-7]", -7},
        {"B[]", 0},
        {"I[42]*[s]", 42},
        {"L[2147483647]", 2147483647},
        {"I[-2147483648]", -2147483648},
        {"D[2.9]", 2},
        {"D[-2.9]*[%]", -2},
        {"D[]", 0},
        // Known letter without brackets, and the texts that carry no number.
        {"B12", 0},
        {"V[1,2,3]", 0},
        {"S[text]", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadParfileValue<int>(text), expected);
    }
}

TEST(ParfileTextTest, IntReaderRefusesUnreadableTextsAndNumbersOutsideTheIntRange) {
    // Covers text of fewer than three characters, a first character that is no known letter (case
    // matters), and numbers that don't fit an int. B1 is refused for its length, while the longer
    // B12 is accepted as 0.
    for (const std::string text : {"", "B1", "B[", "X[1]", "b[1]", "*[B[1]]", "D[1e300]", "D[-1e300]", "D[nan]",
                                   "D[inf]", "I[2147483648]", "I[-2147483649]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RuntimeErrorText([&] { ReadParfileValue<int>(text); }), kFormatError);
    }
}

TEST(ParfileTextTest, DoubleReaderTakesEveryNumberForm) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"D[50]*[%]", 50.0}, {"D[1e-3]", 0.001},    {"D[-0.25]*[]", -0.25},
        {"L[-7]", -7.0},     {"B[1]*[]", 1.0},      {"I[9007199254740993]", 9007199254740992.0},
        {"D[]", 0.0},        {"V[1,2,3]*[m]", 0.0}, {"D50", 0.0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadParfileValue<double>(text), expected);
    }
    EXPECT_EQ(RuntimeErrorText([] { ReadParfileValue<double>("Q[1]"); }), kFormatError);
    EXPECT_EQ(RuntimeErrorText([] { ReadParfileValue<double>("D"); }), kFormatError);
}

TEST(ParfileTextTest, UnconvertibleNumbersFailWithTheConversionError) {
    // The form is valid here but the contents are not: a word, a fraction under L, a decimal comma
    // and a leading blank. bad_lexical_cast is not a runtime_error, so a handler for the format
    // error would miss it.
    EXPECT_THROW(ReadParfileValue<int>("B[yes]"), boost::bad_lexical_cast);
    EXPECT_THROW(ReadParfileValue<int>("L[1.5]"), boost::bad_lexical_cast);
    EXPECT_THROW(ReadParfileValue<double>("D[1,5]"), boost::bad_lexical_cast);
    EXPECT_THROW(ReadParfileValue<double>("I[ 1]"), boost::bad_lexical_cast);
}

TEST(ParfileTextTest, WritersAppendTheUnit) {
    EXPECT_EQ(ToParfileString(true, ""), "B[1]*[]");
    EXPECT_EQ(ToParfileString(false, "%"), "B[0]*[%]");
    EXPECT_EQ(ToParfileString(50.0, "%"), "D[50]*[%]");
    EXPECT_EQ(ToParfileString(0.001, ""), "D[0.001]*[]");
    // Doubles are written with six significant digits, so 1234567 loses its last one.
    EXPECT_EQ(ToParfileString(1234567.0, "nm"), "D[1.23457e+06]*[nm]");

    CSciDoubleUnitProperty range(CSciPropertyElementValue<double>(90.0), CSciPropertyElementUnit<std::string>("%"));
    EXPECT_EQ(ToParfileString(range, range.GetUnit()), "D[90]*[%]");
}

TEST(ParfileTextTest, WrittenTextsReadBack) {
    // These values need no more than six significant digits, so writing and reading gives back
    // exactly the same double.
    for (double value : {50.0, -0.125, 1e-7, 99.5}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ReadParfileValue<double>(ToParfileString(value, "%")), value);
    }
    EXPECT_EQ(ReadParfileValue<int>(ToParfileString(true, "")), 1);
    EXPECT_EQ(ReadParfileValue<int>(ToParfileString(false, "x")), 0);
}

TEST(ParfileTextTest, NumbersIgnoreADecimalCommaLocale) {
    // With a decimal comma, 2.5 would be written as "2,5", and in a vector that comma could not be
    // told from the one between parts.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    EXPECT_EQ(ToParfileString(2.5, "%"), "D[2.5]*[%]");
    EXPECT_EQ(ReadParfileValue<double>("D[2.5]*[%]"), 2.5);
    CParfileValue vector(CParfileValue::kLong);
    ASSERT_TRUE(vector.Parse("V[1.5,2,3]"));
    EXPECT_EQ(vector.GetVector(), (CVector3D{1.5, 2.0, 3.0}));
    EXPECT_EQ(vector.ToString(), "V[1.5,2,3]");
}

TEST(ParfileValueTest, VectorsNeedThreePartsAndEachMustBeANumber) {
    // Fewer than three parts give the zero vector, and a fourth part is ignored even when it is no
    // number. Within a part, a leading blank and trailing letters are tolerated, unlike in the
    // single number forms.
    const std::vector<std::pair<std::string, CVector3D>> cases = {
        {"V[1,2,3]", {1, 2, 3}},          {"V[1,2]", {0, 0, 0}}, {"V[]", {0, 0, 0}}, {"V[1,2,3,x]", {1, 2, 3}},
        {"V[ 1,2e1,-3abc]", {1, 20, -3}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        CParfileValue value(CParfileValue::kLong);
        // Starts from a nonzero vector, so the zeros expected for incomplete texts must come from
        // Parse.
        value.SetVector({7, 8, 9});
        ASSERT_TRUE(value.Parse(text));
        EXPECT_EQ(value.GetVector(), expected);
        EXPECT_EQ(value.GetType(), CParfileValue::kVector);
    }

    CParfileValue value(CParfileValue::kLong);
    try {
        // The number of parts is right here, so the unreadable middle one throws instead of giving
        // a zero vector.
        value.Parse("V[1,x,3]");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stod argument");
    }
    try {
        value.Parse("V[1,1e999,3]");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stod argument out of range");
    }
}

TEST(ParfileValueTest, ParseKeepsTheValueWhenTheTextHasNoBrackets) {
    struct Case {
        std::string text;
        bool result;
    };
    // Parse returns false for text that is too short or has an unknown letter. With a known letter
    // but no complete pair of brackets it returns true, yet type and value stay as they were, so
    // true does not mean that a value was read.
    for (const Case& c : std::vector<Case>{
             {"D", false}, {"D[", false}, {"Z[1]", false}, {"D(1)", true}, {"D[1", true}, {"D1]", true}}) {
        SCOPED_TRACE(c.text);
        CParfileValue value(CParfileValue::kLong);
        value.SetLong(5);
        EXPECT_EQ(value.Parse(c.text), c.result);
        EXPECT_EQ(value.GetType(), CParfileValue::kLong);
        EXPECT_EQ(value.ToString(), "L[5]");
    }
}

TEST(ParfileValueTest, EveryTypeWritesItsTextForm) {
    CParfileValue value(CParfileValue::kLong);
    EXPECT_EQ(value.ToString(), "L[0]");
    value.SetBool(true);
    EXPECT_EQ(value.ToString(), "B[1]");
    value.SetLong(-7);
    EXPECT_EQ(value.ToString(), "L[-7]");
    value.SetInt64(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value.ToString(), "I[-9223372036854775808]");
    value.SetDouble(1e-3);
    EXPECT_EQ(value.ToString(), "D[0.001]");
    value.SetVector({1.5, -2, 1e10});
    EXPECT_EQ(value.ToString(), "V[1.5,-2,1e+10]");
    // The inner bracket is written as it is, without escaping.
    value.SetText("a b]c");
    EXPECT_EQ(value.ToString(), "S[a b]c]");
    // Numbers that match no type, here 0 and 7, are written with a placeholder instead of failing.
    value.SetType(0);
    EXPECT_EQ(value.ToString(), "?[0]");
    value.SetType(7);
    EXPECT_EQ(value.ToString(), "?[0]");
}

TEST(ParfileValueTest, TextFormsReadBackUnchanged) {
    // Each text is already in the form ToString writes, such as the two-digit exponent in
    // -1.5e-07. The S text shows that an inner bracket does not end the contents.
    for (const std::string text : {"B[1]", "L[-2147483648]", "I[9223372036854775807]", "D[-1.5e-07]", "V[0.5,0,-1]",
                                   "S[with, commas * and ]brackets]", "S[]"}) {
        SCOPED_TRACE(text);
        CParfileValue value(CParfileValue::kLong);
        ASSERT_TRUE(value.Parse(text));
        EXPECT_EQ(value.ToString(), text);
    }
}

}  // namespace
