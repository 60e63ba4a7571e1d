#pragma once

// The library's one Boost.Log logger.
//
// The library logs only where it falls back to a default value (a stored text
// that is not the number asked for, a value that cannot be rounded). Each
// record names its channel and severity and carries a "Function" attribute with
// the writer's signature. The library adds no output, filter or format: a
// host that wants the records adds a sink to the (shared) Boost.Log core.
// Without one they go nowhere: with its first record the library adds a sink
// that takes nothing, which keeps Boost.Log's built-in sink (standard output,
// used while the core has no sink) from printing them.
//
// A host may unload the library and go on running, with Boost.Log's own
// library still loaded. So everything the library puts into Boost.Log is its
// own and leaves with it: the logger is a static object of this library, not
// an entry of Boost.Log's global logger storage (which Boost.Log would
// destroy at process exit, with code that is gone by then), and the library's
// static destructors flush the core, so that a host's asynchronous sink holds
// no record of the library any more, and take the quiet sink out of it. The
// core itself and whatever the host added stay as they are.
//
//   KVO_LOG_RECORD("KvoStdLib", log::warn, "kvo_round could not ...");
//
// The message is a finished text: build numbers into it with the locale-free
// helpers of kvostdlib/string, not by streaming.

#include <array>
#include <string>

#include <boost/current_function.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {
namespace log {

enum SeverityLevel {
    info = 1,   // the logger's default; never used explicitly
    warn = 2,   // a value could not be rounded
    error = 3,  // a stored text could not be converted
};

// Level names for a host's formatter, by level - 1; "Unknown" for the rest.
inline constexpr std::array<const char*, 4> SeverityLevelNames = {"Info", "Warn", "Error", "Unknown"};

using LoggerType = boost::log::sources::severity_channel_logger_mt<SeverityLevel, std::string>;

// The library's one logger.
struct logger {
    using logger_type = LoggerType;
    // Created on the first call (channel "Default", level info), once while
    // the library is loaded; destroyed when it is unloaded.
    static LoggerType& get();
};

// Writes one record on `channel` with `level`; `function` becomes the
// "Function" attribute. Never throws: writers call it from their own error
// handling and then return their fallback value.
void WriteRecord(const std::string& channel, SeverityLevel level, const char* function,
                 const std::string& message) noexcept;

}  // namespace log
}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora

// A record whose "Function" attribute names the calling function.
#define KVO_LOG_RECORD(channel, level, message) \
    ::kelvora::kvostdlib::util::log::WriteRecord((channel), (level), BOOST_CURRENT_FUNCTION, (message))
