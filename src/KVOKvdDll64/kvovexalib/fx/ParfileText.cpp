/*
 * Converts between parameter texts and C++ numbers, with CParfileValue doing the work on the
 * bracketed part. Both readers share ReadValuePart and differ only in how they convert the number
 * it yields; the writers choose the type letter through the kind they construct and append the
 * unit last.
 */
#include "kvovexalib/fx/ParfileText.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <variant>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"
#include "kvovexalib/fx/ParfileValue.h"

namespace kelvora {
namespace kvovexalib {
namespace fx {

namespace {

constexpr const char* kFormatError = "Error in string format, can't convert.";

// The value part of a parameter text, read; what a reader starts from when the
// text has no brackets is the number 0.
CParfileValue ReadValuePart(const std::string& text, bool& readable) {
    CParfileValue value(CParfileValue::kLong);
    // Parse reports trouble in two ways: a false result, which the callers turn into kFormatError,
    // and exceptions of its own, which pass through them unchanged.
    readable = value.Parse(kvostdlib::string::FirstToken(text, "*"));
    return value;
}

bool FitsInt(double value) {
    // Both int limits are exact as doubles, so the inclusive comparisons are precise.
    return value >= static_cast<double>(std::numeric_limits<int>::min()) &&
           value <= static_cast<double>(std::numeric_limits<int>::max());
}

std::string WithUnit(const std::string& value_text, const std::string& unit) {
    return value_text + "*[" + unit + "]";
}

}  // namespace

template <>
int ReadParfileValue<int>(const std::string& text) {
    bool readable = false;
    const CParfileValue value = ReadValuePart(text, readable);
    if (!readable) BOOST_THROW_EXCEPTION(std::runtime_error(kFormatError));
    const CParfileValue::Number& number = value.GetNumber();
    // The two integer forms are taken out before std::get<double>, which would throw
    // std::bad_variant_access on them.
    if (const auto* l = std::get_if<std::int32_t>(&number)) return *l;
    if (const auto* i = std::get_if<std::int64_t>(&number)) {
        if (*i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max())
            BOOST_THROW_EXCEPTION(std::runtime_error(kFormatError));
        return static_cast<int>(*i);
    }
    // NaN fails the range test as well.
    const double truncated = std::trunc(std::get<double>(number));
    // The test follows the truncation, so 2147483647.5 is accepted as 2147483647 while
    // 2147483648.0 fails.
    if (!FitsInt(truncated)) BOOST_THROW_EXCEPTION(std::runtime_error(kFormatError));
    return static_cast<int>(truncated);
}

template <>
double ReadParfileValue<double>(const std::string& text) {
    bool readable = false;
    const CParfileValue value = ReadValuePart(text, readable);
    if (!readable) BOOST_THROW_EXCEPTION(std::runtime_error(kFormatError));
    // An integer beyond 2^53 in magnitude may be rounded here: 9007199254740993 becomes
    // 9007199254740992.
    return std::visit([](auto number) { return static_cast<double>(number); }, value.GetNumber());
}

std::string ToParfileString(bool value, const std::string& unit) {
    CParfileValue parfile(CParfileValue::kBool);
    parfile.SetBool(value);
    return WithUnit(parfile.ToString(), unit);
}

std::string ToParfileString(double value, const std::string& unit) {
    CParfileValue parfile(CParfileValue::kDouble);
    parfile.SetDouble(value);
    return WithUnit(parfile.ToString(), unit);
}

std::string ToParfileString(const kvostdlib::util::CSciDoubleUnitProperty& property, const std::string& unit) {
    return ToParfileString(property.GetValue(), unit);
}

}  // namespace fx
}  // namespace kvovexalib
}  // namespace kelvora
