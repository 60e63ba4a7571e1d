/*
 * Turns a text such as "250n" into a double by cutting it behind the last digit or point and
 * multiplying the number before the cut by the factor of the prefix character after it.
 * ParsePrefixedNumber makes the cut, asks UnitPrefixFactor for the factor and ScanLeadingNumber
 * for the value. A text that does not parse comes back as an empty optional, not as an exception.
 * The functions share no state beyond the constant prefix table.
 */
#include "kvovexalib/dataset/PrefixedNumber.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// The top two bits decide: 0xB5, the second byte of the micro sign, masks to 0x80, while its lead
// byte 0xC2 masks to 0xC0.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// In the order of the old table; the search takes the first match.
const std::array<std::pair<std::string_view, double>, 19> kPrefixes = {{
    {"Y", 1e24},  {"Z", 1e21},  {"E", 1e18},  {"P", 1e15},        {"T", 1e12},  {"G", 1e9},  {"M", 1e6},
    {"k", 1e3},   {" ", 1.0},   {"m", 1e-3},  {"\xC2\xB5", 1e-6}, {"u", 1e-6},  {"n", 1e-9}, {"A", 1e-10},
    {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21},       {"y", 1e-24},
}};

// The value of an out-of-range match, as the C scan gives it: infinity for
// an overflow, zero for an underflow.
double OutOfRangeValue(std::string_view match) {
    // A negative exponent counts as underflow, so "1e-400" gives 0; "1e400" goes on to the
    // mantissa loop, which returns infinity at the 1.
    const auto exponent = match.find_first_of("eE");
    if (exponent != std::string_view::npos && exponent + 1 < match.size() && match[exponent + 1] == '-') return 0.0;
    const std::string_view mantissa = match.substr(0, exponent);
    for (const char c : mantissa) {
        if (c == '.') break;
        if (IsDigit(c) && c != '0') return std::numeric_limits<double>::infinity();
    }
    // Only zeros before the point: a tiny fraction that underflowed.
    return exponent == std::string_view::npos ? 0.0 : std::numeric_limits<double>::infinity();
}

// "%lg": skip white space, an optional sign, then the longest number.
std::optional<double> ScanLeadingNumber(std::string_view text) {
    // from_chars accepts neither leading white space nor a plus, so both are consumed by hand and
    // the sign is applied at the end.
    std::size_t at = 0;
    while (at < text.size() && IsScanSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // from_chars takes a minus itself; a second sign must not pass.
    if (at >= text.size() || text[at] == '+' || text[at] == '-') return std::nullopt;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // On a range error from_chars leaves the value untouched but still sets end behind the match,
    // so the matched text can be examined.
    if (error == std::errc::result_out_of_range) {
        value = OutOfRangeValue(std::string_view(first, static_cast<std::size_t>(end - first)));
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::string_view FirstUtf8Character(std::string_view text) {
    if (text.empty()) return text;
    // The first byte is taken whatever it is, so a non-empty text yields at least one byte; the
    // loop in Utf8CharacterCount needs that to end.
    std::size_t length = 1;
    while (length < text.size() && length < 4 && IsContinuationByte(text[length])) ++length;
    return text.substr(0, length);
}

std::size_t Utf8CharacterCount(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(FirstUtf8Character(text).size());
        ++count;
    }
    return count;
}

std::optional<double> UnitPrefixFactor(std::string_view character) {
    for (const auto& [symbol, factor] : kPrefixes) {
        if (symbol == character) return factor;
    }
    return std::nullopt;
}

std::optional<double> ParsePrefixedNumber(std::string_view original, char decimalSeparator) {
    std::string text(original);
    for (char& c : text) {
        if (c == decimalSeparator) c = '.';
    }
    // For "1,5k" and ',' the copy reads "1.5k", last is 2, the numeric part is "1.5" and the
    // result 1.5 * 1e3 = 1500.
    const auto last = text.find_last_of("0123456789.");
    if (last == std::string::npos) return std::nullopt;
    const std::string_view numeric = std::string_view(text).substr(0, last + 1);
    // "3e5n" has an 'e' before its last digit, so it gives 300000 and the n is dropped.
    if (numeric.substr(0, last).find_first_of("eE") != std::string_view::npos) return ScanLeadingNumber(numeric);

    const std::string_view rest = std::string_view(text).substr(last + 1);
    double factor = 1.0;
    if (!rest.empty()) {
        // Only the first character behind the number counts: "250nm" reads as 250 * 1e-9.
        const auto prefix = UnitPrefixFactor(FirstUtf8Character(rest));
        if (!prefix) return std::nullopt;
        factor = *prefix;
    }
    const auto value = ScanLeadingNumber(numeric);
    if (!value) return std::nullopt;
    return *value * factor;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
