/*
 * Converts numbers to and from text without depending on the process locale. Integers go straight
 * to boost::lexical_cast, while a double is tried as a special word first and then as a decimal
 * read by a classic-locale stream. ParseDouble wraps that conversion and looks at the Windows
 * spellings only after it has failed.
 */
#include "kvostdlib/string/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <typeinfo>

#include <boost/lexical_cast.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"

namespace kelvora {
namespace kvostdlib {
namespace string {

namespace {

// "inf", "infinity", "nan" and "nan(...)" in any case, with an optional sign.
bool ParseInfNan(std::string_view text, double& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Covers the empty text and a lone sign too, so the three-character prefix below always
    // exists.
    if (text.size() < 3) return false;
    if (EqualsIgnoringCase(text.substr(0, 3), "nan")) {
        const std::string_view rest = text.substr(3);
        // The size test rejects a single "(", which would otherwise not be a closed pair; "nan()"
        // and "nan(1)" pass, "nanx" does not.
        if (!rest.empty() && (rest.size() < 2 || rest.front() != '(' || rest.back() != ')')) return false;
        // A NaN has a sign bit but no ordering, so copysign is used to carry the sign of "-nan".
        value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
        return true;
    }
    if (EqualsIgnoringCase(text, "inf") || EqualsIgnoringCase(text, "infinity")) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// The decimal form as a classic-locale stream reads it, all of the text used.
bool ParseDecimal(std::string_view text, double& value) {
    if (text.empty()) return false;
    // Streams accept a dangling exponent or sign ("1e", "1e+"); the whole-text
    // rule does not.
    const char last = text.back();
    if (last == 'e' || last == 'E' || last == '+' || last == '-') return false;
    std::istringstream stream{std::string(text)};
    stream.imbue(std::locale::classic());
    // Without this a leading blank would be skipped and " 1" would pass as a number.
    stream.unsetf(std::ios::skipws);
    // The read must succeed and leave nothing behind: "1.5x" stops at the x, so get() returns that
    // character instead of end of file.
    return (stream >> value) && stream.get() == std::char_traits<char>::eof();
}

template <class Number>
Number CastWholeText(std::string_view text) {
    // Pointer and length are passed because a string_view need not end in a zero byte.
    return boost::lexical_cast<Number>(text.data(), text.size());
}

}  // namespace

template <>
std::int32_t ParseNumber<std::int32_t>(std::string_view text) {
    return CastWholeText<std::int32_t>(text);
}

template <>
std::int64_t ParseNumber<std::int64_t>(std::string_view text) {
    return CastWholeText<std::int64_t>(text);
}

template <>
std::uint64_t ParseNumber<std::uint64_t>(std::string_view text) {
    return CastWholeText<std::uint64_t>(text);
}

template <>
double ParseNumber<double>(std::string_view text) {
    double value = 0;
    if (ParseInfNan(text, value) || ParseDecimal(text, value)) return value;
    boost::throw_exception(boost::bad_lexical_cast(typeid(std::string), typeid(double)));
}

std::string FormatDouble(double value) {
    // Six significant digits keep the longest results, such as "-1.23457e-308" with 13 characters,
    // well inside the buffer, so the result's error code needs no check.
    std::array<char, 32> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    return std::string(buffer.data(), result.ptr);
}

double ParseDouble(std::string_view text, double fallback) {
    if (text.empty()) return fallback;
    try {
        return ParseNumber<double>(text);
    } catch (const boost::bad_lexical_cast&) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // These texts get here because the stream reads "1." and stops at '#', which fails the
        // whole-text rule.
        if (text == "1.#INF") return inf;
        if (text == "-1.#INF") return -inf;
        if (text == "1.#IND" || text == "1.#QNAN") return std::copysign(nan, 1.0);
        if (text == "-1.#IND" || text == "-1.#QNAN") return std::copysign(nan, -1.0);
        // Passes on the original bad_lexical_cast unchanged.
        throw;
    }
}

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
