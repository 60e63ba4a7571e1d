#include "kvostdlib/util/Log.h"

#include <utility>

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {
namespace log {

BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(logger, LoggerType,
                                  (boost::log::keywords::channel = "Default")(boost::log::keywords::severity = info))

void WriteRecord(const std::string& channel, SeverityLevel level, const char* function,
                 const std::string& message) noexcept {
    try {
        // Opened on the global logger itself: its channel is one attribute
        // object shared by every copy of the logger, so setting the channel on
        // a private copy would race with other writers. Opening a record with
        // a channel holds the logger's exclusive lock.
        auto& lg = logger::get();
        boost::log::record record =
            lg.open_record((boost::log::keywords::channel = channel, boost::log::keywords::severity = level));
        if (!record) return;
        record.attribute_values().insert("Function",
                                         boost::log::attributes::make_attribute_value(std::string(function)));
        {
            boost::log::record_ostream stream(record);
            stream << message;
        }
        lg.push_record(std::move(record));
    } catch (...) {
        // A failing log must not replace the caller's fallback by an error.
    }
}

}  // namespace log
}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
