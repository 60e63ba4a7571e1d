#include "kvostdlib/util/Log.h"

#include <utility>

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

namespace kelvora {
namespace kvostdlib {
namespace util {
namespace log {

namespace {

// Takes no record. Boost.Log hands every record to its built-in sink, which
// prints it on standard output, as long as the core has no sink at all; with
// this one in the core, the library's records reach only the sinks a host
// adds itself, and go nowhere without one.
class QuietSink {
public:
    QuietSink() : core_(boost::log::core::get()), sink_(boost::make_shared<Sink>()) {
        sink_->set_filter([](const boost::log::attribute_value_set&) { return false; });
        core_->add_sink(sink_);
    }
    QuietSink(const QuietSink&) = delete;
    QuietSink& operator=(const QuietSink&) = delete;
    // Runs when the library is unloaded, after the logger is gone. Records
    // that a host's asynchronous sink still queues carry attribute values
    // made by this library's code: they are fed now, while it is there. The
    // sink's code goes with the library too: it leaves the shared core.
    ~QuietSink() {
        try {
            core_->flush();
        } catch (...) {
            // A failing host sink must not keep the library from unloading.
        }
        core_->remove_sink(sink_);
    }

private:
    struct Discard : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using Sink = boost::log::sinks::unlocked_sink<Discard>;

    boost::shared_ptr<boost::log::core> core_;
    boost::shared_ptr<Sink> sink_;
};

// Added with the library's first record, so that a library that logs
// nothing leaves the host's logging as it found it. Made before the logger,
// so that it is destroyed after it.
void EnsureQuietSink() {
    static QuietSink sink;
}

}  // namespace

LoggerType& logger::get() {
    EnsureQuietSink();
    static LoggerType instance((boost::log::keywords::channel = "Default", boost::log::keywords::severity = info));
    return instance;
}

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
