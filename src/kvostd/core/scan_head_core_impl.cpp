#include "kvostd/core/scan_head_core_impl.h"

#include "kvostd/controller/scanhead_accessor.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* scan_head_core_logger = "scan_head_core_impl";

void log_scan_head_failure(std::exception_ptr failure) {
    util::log(util::log_level::error, scan_head_core_logger, "Exception: " + util::exception_report(failure));
}

}  // namespace

scan_head_core_impl::scan_head_core_impl(controller::scanhead_accessor& scanhead)
    : scanhead_(scanhead), worker_("scan_head_core_impl_thread", &log_scan_head_failure) {
    // Connected before the controller is read, so that a laser found on is
    // written back once and a laser found off (no change) is not written.
    {
        std::lock_guard lock(connections_mutex_);
        connections_.push_back(laser_on_.value_changed().connect([this](bool on) { scanhead_.laser_on(on); }));
    }
    laser_on_.set_value(scanhead_.laser_on(), true);
}

scan_head_core_impl::~scan_head_core_impl() {
    std::lock_guard lock(connections_mutex_);
    connections_.clear();
}

}  // namespace kelvora::kvostd::core
