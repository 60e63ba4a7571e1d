#pragma once

// Checked access and number parsing that fail with the texts of the
// Microsoft C++ runtime.
//
// Error texts of these operations reach log files, last-error strings of the
// kvd library and exception reports that users and scripts compare against;
// libstdc++ words them differently, so both OZU and the kvd library throw
// through these helpers instead of relying on the standard library's own
// messages. Parsing always uses the "C" locale: a German desktop must not
// turn "1.5" into 1.

#include <array>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvo {
namespace crt {

inline const char* const vector_subscript_text = "invalid vector<T> subscript";
inline const char* const array_subscript_text = "invalid array<T, N> subscript";
inline const char* const map_key_text = "invalid map<K, T> key";
// What the runtime's wide/UTF-8 string converter throws (as std::range_error).
inline const char* const bad_conversion_text = "bad conversion";

template <class Vector>
decltype(auto) vector_at(Vector& v, std::size_t index) {
    if (index >= v.size()) throw std::out_of_range(vector_subscript_text);
    return v[index];
}

template <class Array>
decltype(auto) array_at(Array& a, std::size_t index) {
    if (index >= a.size()) throw std::out_of_range(array_subscript_text);
    return a[index];
}

template <class Map, class Key>
decltype(auto) map_at(Map& m, const Key& key) {
    auto it = m.find(key);
    if (it == m.end()) throw std::out_of_range(map_key_text);
    return (it->second);
}

namespace detail {

inline locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace detail

// Like std::stod: leading white space is skipped, trailing text ignored, the
// number of characters used goes to *index.
inline double stod(const std::string& text, std::size_t* index = nullptr) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    const double value = strtod_l(begin, &end, detail::c_locale());
    const int error = errno;
    errno = saved;
    if (end == begin) throw std::invalid_argument("invalid stod argument");
    if (error == ERANGE) throw std::out_of_range("stod argument out of range");
    if (index) *index = static_cast<std::size_t>(end - begin);
    return value;
}

// Like std::stoi in base 10.
inline int stoi(const std::string& text, std::size_t* index = nullptr) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    const long value = strtol_l(begin, &end, 10, detail::c_locale());
    const int error = errno;
    errno = saved;
    if (end == begin) throw std::invalid_argument("invalid stoi argument");
    if (error == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("stoi argument out of range");
    if (index) *index = static_cast<std::size_t>(end - begin);
    return static_cast<int>(value);
}

// Like std::stoul with a base (16 reads hexadecimal, with or without "0x").
// Out of range is "stoul argument out of range", as the runtime says.
inline unsigned long stoul(const std::string& text, std::size_t* index = nullptr, int base = 10) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    const unsigned long value = strtoul_l(begin, &end, base, detail::c_locale());
    const int error = errno;
    errno = saved;
    if (end == begin) throw std::invalid_argument("invalid stoul argument");
    if (error == ERANGE) throw std::out_of_range("stoul argument out of range");
    if (index) *index = static_cast<std::size_t>(end - begin);
    return value;
}

// Like atof: the leading number of the text, 0.0 when it starts with none.
// Never fails.
inline double atof(const char* text) {
    const int saved = errno;
    const double value = strtod_l(text, nullptr, detail::c_locale());
    errno = saved;
    return value;
}

// Like atoi: the leading decimal number, 0 when there is none; a number
// beyond the int range gives the nearest limit, as the Microsoft runtime does.
inline int atoi(const char* text) {
    const int saved = errno;
    const long value = strtol_l(text, nullptr, 10, detail::c_locale());
    errno = saved;
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace crt
}  // namespace tolvo
