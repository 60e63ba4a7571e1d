#pragma once

#include <mutex>
#include <vector>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/mt/active_thread_object.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::controller {
class scanhead_accessor;
}

namespace kelvora::kvostd::core {

class scan_head_core_impl {
public:
    explicit scan_head_core_impl(controller::scanhead_accessor& scanhead);
    ~scan_head_core_impl();

    controller::scanhead_accessor& scanhead() { return scanhead_; }
    scan_head_core::laser_property& laser_on() { return laser_on_; }

private:
    controller::scanhead_accessor& scanhead_;
    // Kept for work that must leave the caller's thread; nothing posts yet.
    mt::active_thread_object worker_;
    scan_head_core::laser_property laser_on_{false};
    // The core's own slots stay connected while these handles live.
    std::mutex connections_mutex_;
    std::vector<tolvo::sigslot_connection> connections_;
};

}  // namespace kelvora::kvostd::core
