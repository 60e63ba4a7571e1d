#pragma once

// What the camera module tests share: the simulated instrument's four maker
// cameras (the head pair renamed to the serial texts "4b564f01234567T" and
// "S") and one other camera, "USB Camera", attached in that order; the
// generic device's capture over them; an empty FTDI bus on which a test may
// attach the head's focus module; an instant time line; and a recorder of a
// device's events that tells the caller's thread from the device's worker.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_module_group.h"
#include "kvostd/camera/device/base.h"
#include "kvostd/camera/device/video_input.h"
#include "kvostd/camera/module/factory.h"
#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/grabber.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "platform/d2xx/device_bus.h"
#include "simulator/cameras.h"
#include "simulator/focus.h"
#include "simulator/instrument/manual_clock.h"
#include "simulator/world.h"
#include "support/ticked_loop.h"

namespace camera_module_test {

namespace cam = kelvora::kvostd::camera;
namespace dev = kelvora::kvostd::camera::device;
namespace mod = kelvora::kvostd::camera::module;
namespace cg = kelvora::platform::camera_grabber;
namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;
namespace mt = kelvora::kvostd::mt;

inline const std::string head_serial = "4b564f01234567";

// A device's events in order, each with whether it came on the thread that
// made the recorder (the caller of the module) or on another (the worker).
class event_recorder {
public:
    explicit event_recorder(dev::base& device) : caller_(std::this_thread::get_id()) {
        connection_ = device.signals().events->connect([this](const cam::event_reason& reason) {
            std::lock_guard lock(mutex_);
            (std::this_thread::get_id() == caller_ ? on_caller_ : on_worker_).push_back(reason);
            all_.push_back(reason);
        });
    }
    ~event_recorder() { connection_.disconnect(); }

    std::vector<cam::event_reason> on_caller() const { return read(on_caller_); }
    std::vector<cam::event_reason> on_worker() const { return read(on_worker_); }
    std::vector<cam::event_reason> all() const { return read(all_); }

    // Waits until the device reported `reason` at least `times` times.
    bool wait_for(cam::event_reason reason, std::size_t times = 1) const {
        return ozu_test::eventually([&] {
            const auto events = all();
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), reason)) >= times;
        });
    }
    void forget() {
        std::lock_guard lock(mutex_);
        on_caller_.clear();
        on_worker_.clear();
        all_.clear();
    }

private:
    std::vector<cam::event_reason> read(const std::vector<cam::event_reason>& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }

    const std::thread::id caller_;
    mutable std::mutex mutex_;
    std::vector<cam::event_reason> on_caller_;
    std::vector<cam::event_reason> on_worker_;
    std::vector<cam::event_reason> all_;
    tolvo::sigslot_connection connection_;
};

class camera_module_fixture : public ::testing::Test {
protected:
    camera_module_fixture() : world_(1, sim::default_sample(), clock_.function()) {}

    void SetUp() override {
        reset_platform();
        previous_capture_ = cg::install_video_capture_factory(cg::make_simulated_video_capture);
        for (auto description : kelvora::simulator::cameras::default_camera_descriptions()) {
            if (description.friendly_name.back() == L'T') description.friendly_name = L"4b564f01234567T";
            if (description.friendly_name.back() == L'S') description.friendly_name = L"4b564f01234567S";
            kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                         std::make_shared<cg::test_pattern_source>());
        }
        auto other = kelvora::simulator::cameras::default_camera_descriptions().front();
        other.friendly_name = L"USB Camera";
        other.device_path = "\\\\?\\usb#vid_046d&pid_0825#5&1f0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
        kelvora::simulator::cameras::device_table::instance().attach(other,
                                                                     std::make_shared<cg::test_pattern_source>());
    }

    void TearDown() override {
        cg::install_video_capture_factory(previous_capture_);
        reset_platform();
    }

    static void reset_platform() {
        kelvora::simulator::cameras::device_table::instance().detach_all();
        cg::grabber::calls().clear();
        d2::device_bus::instance().detach_all();
        d2::device_bus::instance().calls().clear();
    }

    // The cameras as discovery describes them, in enumeration order.
    static std::vector<cam::camera_info> discovered() {
        std::vector<cam::camera_info> cameras;
        int index = 0;
        for (const auto& moniker : kelvora::simulator::cameras::device_table::instance().monikers())
            cameras.push_back(dev::describe_video_input(index++, moniker));
        return cameras;
    }

    static cam::camera_module_group group_of(cam::camera_module_category category) {
        for (const auto& group : mod::classify_cameras(discovered()))
            if (group.category == category) return group;
        ADD_FAILURE() << "no group of category " << static_cast<int>(category);
        return {};
    }

    std::shared_ptr<d2::attached_device> attach_focus_module() {
        return d2::device_bus::instance().attach(kelvora::simulator::focus::focus_module_description_of(head_serial, 1),
                                                 std::make_shared<kelvora::simulator::focus::focus_module>(world_));
    }

    static std::size_t ftdi_calls(const std::string& call) {
        return d2::device_bus::instance().calls().records_of(call).size();
    }

    std::size_t focus_retry_pauses() const {
        const auto sleeps = time_->sleeps();
        return static_cast<std::size_t>(std::count_if(sleeps.begin(), sleeps.end(), [](const auto& s) {
            return s.length == std::chrono::milliseconds(100);
        }));
    }

    ozu_test::manual_clock clock_;
    sim::world world_;
    std::shared_ptr<mt::instant_time_source> time_ = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source scoped_time_{time_};
    cg::video_capture_factory previous_capture_;
};

}  // namespace camera_module_test
