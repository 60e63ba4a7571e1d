/*
 * Keeps the numbered message texts in one map and looks them up by number. GetText copies an entry
 * out, while GetTextUtil leaves the map alone and throws at once. The map is filled during library
 * load and only read after that, which is why no lock guards it.
 */
#include "GetText.h"

#include <map>

#include <boost/assert.hpp>
#include <boost/throw_exception.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {

namespace {

// A function-local static is built on the first call, so an initialiser in another source file
// that asks for a text during load still finds the table complete.
const std::map<std::uint64_t, std::string>& MessageTable() {
    static const std::map<std::uint64_t, std::string> table = {
        {1968, "Raw data"},
        {1969, "Mean fit"},
        {1970, "Line fit"},
        {1971, "Derived data"},
        {1972, "Parabola fit"},
        {1973, "Polynomial fit"},
        {2228, "Diagnostic information: "},
        {40013, "File read error : %1!s!\nVersion number too high.\nCheck for software update."},
        {40016, "File save error.\n%1!s!"},
        {40017, "File is write protected.\n%1!s!"},
        {40195, "Calibration file of head %1!s! is not supported."},
        {40201, "Unknown"},
        {40204, "File open error: %1!s!"},
        {40205, "--------"},
        {40206, "File read error : %1!s!\nContent corrupted."},
    };
    return table;
}

// Built while the library loads, before any export can run.
[[maybe_unused]] const auto& table_at_load = MessageTable();

}  // namespace

std::string GetText(std::uint64_t number) {
    const auto& table = MessageTable();
    // find leaves the table as it is when the number is missing.
    const auto it = table.find(number);
    if (it == table.end()) {
        BOOST_ASSERT(false);
        return {};
    }
    return it->second;
}

std::string GetTextUtil(std::uint64_t /*number*/) {
    BOOST_THROW_EXCEPTION(string::CGetTextIdUndefinedException());
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
