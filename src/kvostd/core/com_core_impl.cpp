/*
 * Builds one client and hands its raw pointer to each accessor, so all of them work over the same
 * connection. After that, connect() and reconnect() start and stop that client, the video calls go
 * through the video accessor, and the destructor stops the client before any member is destroyed.
 */
#include "kvostd/core/com_core_impl.h"

#include <boost/exception/diagnostic_information.hpp>

#include <utility>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

com_core_impl::com_core_impl(com_core::kill_function kill_processes)
    : client_(std::make_unique<kvoqt::com::com_client_qt>()),
      application_(std::make_unique<kvoqt::com::application>(client_.get())),
      batch_manager_(std::make_unique<kvoqt::com::batch_manager>(client_.get())),
      cantilever_list_(std::make_unique<kvoqt::com::cantilever_list>(client_.get())),
      imaging_(std::make_unique<kvoqt::com::imaging>(client_.get())),
      spectroscopy_(std::make_unique<kvoqt::com::spectroscopy>(client_.get())),
      stage_(std::make_unique<kvoqt::com::stage>(client_.get())),
      video_(std::make_unique<kvoqt::com::video>(client_.get())),
      approach_(std::make_unique<kvoqt::com::approach>(client_.get())),
      system_(std::make_unique<kvoqt::com::system>(client_.get())),
      scanhead_(std::make_unique<kvoqt::com::scanhead>(client_.get())),
      thermal_tune_(std::make_unique<kvoqt::com::thermal_tune>(client_.get())),
      deflection_calibration_(std::make_unique<kvoqt::com::deflection_calibration>(client_.get())),
      zcontroller_(std::make_unique<kvoqt::com::zcontroller>(client_.get())),
      kill_processes_(std::move(kill_processes)) {}

com_core_impl::~com_core_impl() {
    try {
        // A destructor is noexcept by default, so an exception from stop() that left this body
        // would end the program through std::terminate.
        client_->stop();
    } catch (...) {
        // The accessors and the connection go all the same; the
        // connection's own destructor tries once more.
        util::log(util::log_level::error, "com_core",
                  "~com_core_impl() stopping the connection failed: " +
                      boost::current_exception_diagnostic_information(true));
    }
}

void com_core_impl::connect() {
    client_->start();
}

// Each step runs only if the one before it succeeded. When stop() throws, no process is ended;
// when the kill function throws, start() is not reached and the connection stays stopped until a
// later connect() or reconnect().
void com_core_impl::reconnect() {
    client_->stop();
    kill_processes_(client_->process_name());
    client_->start();
}

bool com_core_impl::is_connected() const {
    return client_->is_connected();
}

void com_core_impl::shutdown_video() {
    video_->shutdown();
}

void com_core_impl::start_video() {
    video_->start();
}

}  // namespace kelvora::kvostd::core
