/*
 * Log statements reach the capture on the thread that issues them: the shared core hands each
 * record to the synchronous frontend, which calls the backend's consume, and that copies the
 * attributes into plain values. A test creates the object before the calls it watches and asks for
 * the records while it is still alive. Nothing clears the list in between, so it holds what was
 * logged since construction.
 */
#pragma once

// Collects the Boost.Log records written while it lives, through a sink added
// to the one shared logging core, so that tests can see what the library
// logged. The sink is removed again on destruction.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "kvostdlib/util/Log.h"

namespace kvokvd_test {

struct CapturedRecord {
    std::optional<std::string> channel;
    std::optional<int> severity;
    std::optional<std::string> function;
    std::string message;
};

class LogCapture {
public:
    LogCapture() : backend_(boost::make_shared<Backend>()) {
        sink_ = boost::make_shared<Sink>(backend_);
        boost::log::core::get()->add_sink(sink_);
    }
    // A copy would share the sink, and its destructor would take it out of the core while the
    // original still lived.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }

    std::vector<CapturedRecord> records() const {
        // The frontend's own lock covers the calls to consume, not this direct look into the
        // backend, so the list needs its own mutex.
        std::lock_guard<std::mutex> lock(backend_->mutex);
        return backend_->records;
    }

private:
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view& rec) {
            namespace util_log = kelvora::kvostdlib::util::log;
            CapturedRecord captured;
            if (auto channel = boost::log::extract<std::string>("Channel", rec)) captured.channel = *channel;
            // Extraction matches the exact stored type, so the enum must be named here; a missing
            // or differently typed attribute leaves the optional empty.
            if (auto level = boost::log::extract<util_log::SeverityLevel>("Severity", rec))
                captured.severity = static_cast<int>(*level);
            if (auto function = boost::log::extract<std::string>("Function", rec)) captured.function = *function;
            if (auto message = rec[boost::log::expressions::smessage]) captured.message = *message;
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(captured));
        }
        mutable std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<Sink> sink_;
};

}  // namespace kvokvd_test
