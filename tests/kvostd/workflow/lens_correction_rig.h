#pragma once

// What the lens correction's tests share: the simulated controller and its
// world on a scaled time line, the stage core over it, and the overview
// camera picturing a chessboard of 2 mm squares on the stage through test
// optics (80 mm wide, k1 0.15): the whole board stays in the picture, clear
// of the chip's dark patch, wherever the stage goes on its travel. The
// camera streams before a test begins, as the camera core keeps it. Also a
// recorder of the workflow's signals and of the progress tracker's texts.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/device/vexa_vizo_overview.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/lens_correction_workflow_impl.h"
#include "platform/automation/server_registry.h"
#include "platform/camera_grabber/grabber.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/lens_test_optics.h"

namespace ozu_test {

namespace lens_rig_sim = kelvora::simulator::instrument;
namespace lens_rig_cameras = kelvora::simulator::cameras;
using lens_state = kelvora::kvostd::workflow::lens_correction_workflow_common::state;

// What the workflow emitted, in order, with the emitting thread.
struct lens_signal_recorder {
    struct entry {
        std::string what;  // "state 0", "outcome 2"
        std::thread::id thread;
    };

    explicit lens_signal_recorder(kelvora::kvostd::workflow::lens_correction_workflow_impl& workflow) {
        state_ = workflow.state_changed_.connect(
            [this](lens_state s) { add("state " + std::to_string(static_cast<int>(s))); });
        outcome_ =
            workflow.calibration_finished_.connect([this](std::int32_t o) { add("outcome " + std::to_string(o)); });
    }

    std::vector<entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto& e : entries()) t.push_back(e.what);
        return t;
    }
    // True once `n` entries have come.
    bool wait_for(std::size_t n) const {
        return eventually([&] { return entries().size() >= n; });
    }

private:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(what), std::this_thread::get_id()});
    }

    mutable std::mutex mutex_;
    std::vector<entry> entries_;
    tolvo::sigslot_connection state_;
    tolvo::sigslot_connection outcome_;
};

// The progress tracker's texts of the lens calibration's item, with the
// "Camera Lens Calibration" item's name; the tracker is the process's.
struct lens_progress_recorder {
    lens_progress_recorder() {
        connection_ =
            kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& t) {
                if (t.find("Camera Lens Calibration") == std::string::npos) return;
                std::lock_guard lock(mutex_);
                if (texts_.empty() || texts_.back() != t) texts_.push_back(t);
            });
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    bool seen(const std::string& text) const {
        const auto t = texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    bool wait_for(const std::string& text) const {
        return eventually([&] { return seen(text); });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    tolvo::sigslot_connection connection_;
};

struct lens_correction_rig {
    // Without the workflow for tests of the module, which makes its own.
    explicit lens_correction_rig(double speed = 50.0, bool with_workflow = true)
        : time(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(speed)) {
        lens_rig_cameras::device_table::instance().detach_all();
        server->calls().enable(true);
        com.connect();
        stage.init(false);
        scene->set_chessboard(lens_test_square);
        auto description = lens_rig_cameras::default_camera_descriptions().at(0);
        const auto path = description.device_path;
        attached = lens_rig_cameras::attach_world_camera(scene, lens_rig_cameras::camera_view::overview,
                                                         lens_test_optics(), std::move(description));
        const kelvora::kvostd::camera::camera_info info{kelvora::kvostd::camera::event_reason::connected, 0,
                                                        "DFK 72AUC02-F", path,
                                                        kelvora::kvostd::camera::camera_device_category::overview};
        device = std::make_shared<kelvora::kvostd::camera::device::vexa_vizo_overview>(info);
        camera = kelvora::kvostd::camera::camera_device(device);
        stream(info);
        if (with_workflow) workflow = std::make_unique<kelvora::kvostd::workflow::lens_correction_workflow_impl>(stage);
        server->calls().clear();
        kelvora::platform::camera_grabber::grabber::calls().clear();
    }

    ~lens_correction_rig() {
        workflow.reset();
        camera = {};
        device.reset();
        lens_rig_cameras::device_table::instance().detach_all();
    }

    // The stage's calls of one member, in order.
    std::vector<lens_rig_sim::call_entry> stage_calls(const char* member) const {
        std::vector<lens_rig_sim::call_entry> selected;
        for (const auto& c : server->calls().entries())
            if (c.object == "Stage" && c.member == member) selected.push_back(c);
        return selected;
    }
    // Every committed target as (x, y, z), in order; entries of a
    // transaction come one per axis.
    std::vector<std::vector<double>> stage_targets() const {
        std::vector<std::vector<double>> targets;
        std::vector<double> current;
        for (const auto& c : server->calls().entries()) {
            if (c.object != "Stage") continue;
            if (c.member == "AppendToMoveTransaction") current.push_back(c.arguments.at(1).toDouble());
            if (c.member == "CommitMoveTransaction" && !current.empty()) targets.push_back(std::exchange(current, {}));
        }
        return targets;
    }
    // The arguments of the grabber's calls of that name (after its id).
    static std::vector<std::string> grabber_arguments(const std::string& call) {
        std::vector<std::string> arguments;
        for (const auto& r : kelvora::platform::camera_grabber::grabber::calls().records_of(call)) {
            const auto comma = r.arguments.find(", ");
            arguments.push_back(comma == std::string::npos ? "" : r.arguments.substr(comma + 2));
        }
        return arguments;
    }
    std::size_t frame_slots() const { return camera.signals().new_frame->connected_slot_count(); }
    bool in_state(lens_state s) const {
        return eventually([&] { return workflow->state() == s; });
    }

    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed{time};
    lens_rig_sim::world world{1, lens_rig_sim::default_sample()};
    std::shared_ptr<lens_rig_sim::controller_server> server = lens_rig_sim::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        lens_rig_sim::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    kelvora::kvostd::core::stage_core stage{com};
    std::shared_ptr<lens_rig_cameras::camera_scene> scene =
        std::make_shared<lens_rig_cameras::camera_scene>(world, std::function<double()>{});
    lens_rig_cameras::world_camera attached;
    std::shared_ptr<kelvora::kvostd::camera::device::vexa_vizo_overview> device;
    kelvora::kvostd::camera::camera_device camera;
    std::unique_ptr<kelvora::kvostd::workflow::lens_correction_workflow_impl> workflow;

private:
    // Opens the camera and waits until its frames come.
    void stream(const kelvora::kvostd::camera::camera_info& info) {
        auto opened = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        auto connection = device->signals().events->connect([opened, once](const auto& reason) {
            if (reason == kelvora::kvostd::camera::event_reason::opened)
                std::call_once(*once, [&] { opened->set_value(); });
        });
        device->init(info);
        ASSERT_EQ(opened->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        connection.disconnect();
        ASSERT_TRUE(eventually([&] { return !camera.last_frame().empty(); }));
    }
};

}  // namespace ozu_test
