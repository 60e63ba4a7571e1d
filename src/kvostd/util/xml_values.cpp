/*
 * Converts single values between C++ types and the text of XML child elements. Each keyed reader
 * first goes through xml_required_child, which throws for a missing key before the output value is
 * assigned. Each writer appends a new element and sets its text, so writing the same key twice
 * gives two elements, of which the readers see the first. Integers and booleans use pugixml's
 * conversions, while doubles take their own path to stay independent of the process locale.
 */
#include "kvostd/util/xml_values.h"

#include <locale.h>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::util {

namespace {

// strtod follows LC_NUMERIC, which Qt sets from the desktop; numbers in
// files are always written with a point.
locale_t c_numeric_locale() {
    // Created once on first use and kept for the life of the process, so parsing a number does not
    // build a locale each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Without an end pointer, text after the number is ignored: "1.5 mm" gives 1.5, and "abc" gives 0.
double parse_double(const char* text) {
    return strtod_l(text, nullptr, c_numeric_locale());
}

// The same text as "%.17g", whatever the process locale.
std::string format_double(double value) {
    // The longest result has 24 characters (sign, 17 digits, point and an exponent such as
    // "e-308"), so to_chars cannot run out of room. For example, 0.1 becomes
    // "0.10000000000000001".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

pugi::xml_text append_text(pugi::xml_node& parent, const char* key) {
    return parent.append_child(key).text();
}

}  // namespace

pugi::xml_node xml_required_child(const pugi::xml_node& parent, const char* key) {
    const pugi::xml_node child = parent.child(key);
    if (!child) throw std::runtime_error(std::string("Missing key \"") + key + "\" in XML Object : " + parent.name());
    return child;
}

void xml_read_int(const pugi::xml_node& parent, const char* key, std::int32_t& value) {
    value = xml_required_child(parent, key).text().as_int();
}

void xml_read_uint(const pugi::xml_node& parent, const char* key, std::uint32_t& value) {
    value = xml_required_child(parent, key).text().as_uint();
}

void xml_read_int64(const pugi::xml_node& parent, const char* key, std::int64_t& value) {
    value = xml_required_child(parent, key).text().as_llong();
}

void xml_read_uint64(const pugi::xml_node& parent, const char* key, std::uint64_t& value) {
    value = xml_required_child(parent, key).text().as_ullong();
}

void xml_read_double(const pugi::xml_node& parent, const char* key, double& value) {
    xml_read_double_text(xml_required_child(parent, key), value);
}

void xml_read_bool(const pugi::xml_node& parent, const char* key, bool& value) {
    value = xml_required_child(parent, key).text().as_bool();
}

void xml_read_string(const pugi::xml_node& parent, const char* key, std::string& value) {
    value = xml_required_child(parent, key).text().get();
}

void xml_read_wstring(const pugi::xml_node& parent, const char* key, std::wstring& value) {
    value = utf8_to_wide(xml_required_child(parent, key).text().get());
}

// A null element handle yields an empty text in pugixml and therefore 0, not an error.
void xml_read_double_text(const pugi::xml_node& element, double& value) {
    value = parse_double(element.text().get());
}

void xml_write_int(pugi::xml_node& parent, const char* key, std::int32_t value) {
    append_text(parent, key).set(value);
}

void xml_write_uint(pugi::xml_node& parent, const char* key, std::uint32_t value) {
    append_text(parent, key).set(value);
}

void xml_write_int64(pugi::xml_node& parent, const char* key, std::int64_t value) {
    // The cast selects pugixml's long long overload, the counterpart of as_llong() in the reader.
    append_text(parent, key).set(static_cast<long long>(value));
}

void xml_write_uint64(pugi::xml_node& parent, const char* key, std::uint64_t value) {
    append_text(parent, key).set(static_cast<unsigned long long>(value));
}

void xml_write_double(pugi::xml_node& parent, const char* key, double value) {
    // Set as ready text, because pugixml's own formatting of doubles follows the process locale.
    append_text(parent, key).set(format_double(value).c_str());
}

void xml_write_bool(pugi::xml_node& parent, const char* key, bool value) {
    append_text(parent, key).set(value);
}

void xml_write_string(pugi::xml_node& parent, const char* key, const std::string& value) {
    append_text(parent, key).set(value.c_str());
}

void xml_write_wstring(pugi::xml_node& parent, const char* key, const std::wstring& value) {
    // Converted first: a text that cannot be converted leaves no element behind.
    const std::string text = wide_to_utf8(value);
    append_text(parent, key).set(text.c_str());
}

}  // namespace kelvora::kvostd::util
