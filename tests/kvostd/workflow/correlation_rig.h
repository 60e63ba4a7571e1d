#pragma once

// What the tests of the two camera/stage correlations stand on: the
// instrument cores over a simulated controller whose world runs on scaled
// time, the coordinates core in a folder of its own, and the simulated
// overview or inverted-microscope camera picturing that world, opened
// through the program's own device for it.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/device/vexa_vizo_overview.h"
#include "kvostd/camera/device/vexa_vizo_umv.h"
#include "kvostd/camera/device/video_input.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/core_config.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/uri.h"
#include "platform/automation/server_registry.h"
#include "platform/camera_grabber/frame_source.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/overview_stage_maps.h"
#include "support/temp_dir.h"

namespace correlation_test {

namespace core = kelvora::kvostd::core;
namespace cam = kelvora::kvostd::camera;
namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;
namespace wc = kelvora::simulator::cameras;

using image_point = kelvora::kvostd::math::point_xy_template<double>;
using stage_point = kelvora::kvostd::math::point_xyz_template<double>;

// Dim glass with one bright disc, 4 mm across, at the sample origin.
inline sim::sample one_disc_sample() {
    sim::sample specimen(sim::material{63e9, 0.2, 0.2e-9, 0.2});
    sim::sample_region disc;
    disc.half_width = disc.half_height = 2e-3;
    disc.stuff = sim::material{1e6, 0.5, 0.0, 0.9};
    specimen.add_region(disc);
    return specimen;
}

// The overview with test optics: 32 x 24 mm of the sample, no distortion.
inline wc::camera_optics wide_overview_optics() {
    auto optics = wc::default_optics(wc::camera_view::overview);
    optics.field_width = 0.032;
    optics.k1 = optics.k2 = 0.0;
    return optics;
}

// Where the wide overview's full format (2592 x 1944) shows the sample
// origin at `pixel`: the stage position (metres) that puts it there.
inline image_point wide_overview_stage_of(const image_point& pixel) {
    return ozu_test::overview_stage_of(pixel, wide_overview_optics().field_width);
}

// Both maps between the lens and the stage system, as the wide overview's
// full format draws the world.
inline void add_wide_overview_maps(core::coordinates_core& coordinates, const core::system_key& lens,
                                   const core::system_key& stage) {
    ozu_test::add_overview_maps(coordinates, lens, stage, wide_overview_optics().field_width);
}

// Draws the world camera's frames and notes, per frame, whether the stage
// stood still when the drawing began. hold() makes the next frame wait in
// its drawing until release(): a camera whose frames stop.
class recording_frame_source final : public cg::frame_source {
public:
    recording_frame_source(std::shared_ptr<wc::world_camera_source> inner, sim::world& world)
        : inner_(std::move(inner)), world_(world) {}

    void render(const cg::frame_request& request, cv::Mat& target) override {
        {
            std::unique_lock lock(mutex_);
            // The hold is the test's own stop, not a wait of the program.
            released_.wait(lock, [this] { return !holding_; });
            at_rest_.push_back(!world_.stage_moving());
        }
        inner_->render(request, target);
    }

    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    // Frames whose drawing has begun.
    std::size_t frames() const {
        std::lock_guard lock(mutex_);
        return at_rest_.size();
    }
    bool at_rest(std::size_t frame) const {
        std::lock_guard lock(mutex_);
        return frame < at_rest_.size() && at_rest_[frame];
    }

private:
    const std::shared_ptr<wc::world_camera_source> inner_;
    sim::world& world_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::vector<bool> at_rest_;
};

// Program time runs `time_factor` times as fast as real time. The frame
// handling costs real time, so runs that wait for frames within a bound of
// program time take a smaller factor: a loaded machine must not make them
// miss it.
struct correlation_rig {
    explicit correlation_rig(sim::sample specimen = one_disc_sample(), double time_factor = 10.0)
        : time(std::make_shared<mt::scaled_time_source>(time_factor)),
          world(1, std::move(specimen)),
          server(sim::controller_server::create(world)),
          registration(
              sim::controller_class_id,
              [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }),
          com([](const std::string&) {}),
          stage(com),
          imaging(com),
          scan_head(com),
          positioning(stage, imaging, scan_head),
          approach(com),
          coordinates(settings()),
          scene(std::make_shared<wc::camera_scene>(world, std::function<double()>{})) {
        wc::device_table::instance().detach_all();
        server->calls().enable(true);
        // Off the lower end of the z travel: a z read with encoder noise and
        // sent back as a target is not clamped (a clamped move never arrives).
        world.stage_append(2, 5e-3, false);
        world.stage_commit();
        while (world.stage_moving()) mt::sleep_for(std::chrono::milliseconds(100));
        com.connect();
    }

    ~correlation_rig() {
        if (frames) frames->release();
        cameras.clear();
        wc::device_table::instance().detach_all();
    }

    correlation_rig(const correlation_rig&) = delete;
    correlation_rig& operator=(const correlation_rig&) = delete;

    // Attaches the simulated overview camera drawing the world through
    // `optics`, opens it with the program's overview device (lens correction
    // off: the test optics have no distortion) and waits for its first frame.
    cam::camera_device overview_camera(const wc::camera_optics& optics) {
        return open_world_camera(0, wc::camera_view::overview, optics, [](const cam::camera_info& info) {
            auto device = std::make_shared<cam::device::vexa_vizo_overview>(info);
            for (auto& lens : device->lenses()) lens.correction_enabled(false);
            return device;
        });
    }

    // Attaches the simulated inverted-microscope camera with its own optics,
    // opens it with the program's microscope device, which has the one lens
    // `lens_name` (the camera core would add it from the lens list), and
    // waits for its first frame.
    cam::camera_device microscope_camera(const std::string& lens_name) {
        return open_world_camera(
            1, wc::camera_view::umv, wc::default_optics(wc::camera_view::umv), [&](const cam::camera_info& info) {
                auto device = std::make_shared<cam::device::vexa_vizo_umv>(info);
                device->add_lens(kelvora::kvostd::camera::lens::create(lens_name, cam::camera_device_category::umv));
                return device;
            });
    }

    // The stage member calls, in order, as "speed N" and
    // "move x, y, z relative" (one per committed transaction).
    std::vector<std::string> stage_commands() const {
        std::vector<std::string> commands;
        std::vector<double> pending;
        bool relative = false;
        for (const auto& call : server->calls().entries()) {
            if (call.object != QStringLiteral("Stage")) continue;
            if (call.member == QStringLiteral("SetSpeedPercent")) {
                commands.push_back("speed " + std::to_string(call.arguments.at(0).toInt()));
            } else if (call.member == QStringLiteral("AppendToMoveTransaction")) {
                pending.push_back(call.arguments.at(1).toDouble());
                relative = call.arguments.at(2).toBool();
            } else if (call.member == QStringLiteral("CommitMoveTransaction") && !pending.empty()) {
                std::string move = "move";
                for (std::size_t i = 0; i < pending.size(); ++i) move += (i ? ", " : " ") + number(pending[i]);
                commands.push_back(move + (relative ? " relative" : ""));
                pending.clear();
            }
        }
        return commands;
    }

    // The (axis, direction) of every jog the stage was sent while `body` ran.
    std::vector<std::pair<int, double>> jogs_while(const std::function<void()>& body) {
        server->calls().clear();
        body();
        std::vector<std::pair<int, double>> jogs;
        for (const auto& call : server->calls().entries())
            if (call.object == QStringLiteral("Stage") && call.member == QStringLiteral("AppendToMoveTransaction"))
                jogs.emplace_back(call.arguments.at(0).toInt(), call.arguments.at(1).toDouble());
        return jogs;
    }

    // How often the stage's member was called while `body` ran.
    int stage_calls_while(const char* member, const std::function<void()>& body) {
        server->calls().clear();
        body();
        int n = 0;
        for (const auto& call : server->calls().entries())
            n += call.object == QStringLiteral("Stage") && call.member == QString::fromLatin1(member);
        return n;
    }

    // Millimetres with three decimals: readings carry encoder noise.
    static std::string number(double metres) {
        const std::string text = fmt::format("{:.3f}", metres * 1e3);
        return text == "-0.000" ? "0.000" : text;
    }

    // Attaches camera `index` of the default cameras drawing the world as
    // `view` sees it through `optics`, opens it with the device `make` builds
    // and waits for its first frame.
    cam::camera_device open_world_camera(
        std::size_t index, wc::camera_view view, const wc::camera_optics& optics,
        const std::function<std::shared_ptr<cam::device::base>(const cam::camera_info&)>& make) {
        auto description = wc::default_camera_descriptions().at(index);
        const std::string path = description.device_path;
        auto inner = std::make_shared<wc::world_camera_source>(scene, view, optics);
        frames = std::make_shared<recording_frame_source>(inner, world);
        inner->set_device(wc::device_table::instance().attach(std::move(description), frames));
        cam::camera_info info;
        int input = 0;
        for (const auto& moniker : wc::device_table::instance().monikers()) {
            const auto described = cam::device::describe_video_input(input++, moniker);
            if (described.device_path == path) info = described;
        }
        auto device = make(info);
        cameras.push_back(device);
        auto opened = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        auto watch = device->signals().events->connect([opened, once](const cam::event_reason& reason) {
            if (reason == cam::event_reason::opened || reason == cam::event_reason::open_failed)
                std::call_once(*once, [&] { opened->set_value(); });
        });
        device->init(info);
        if (opened->get_future().wait_for(ozu_test::eventually_limit) != std::future_status::ready)
            throw std::runtime_error("the camera did not open");
        watch.disconnect();
        cam::camera_device handle(device);
        if (!ozu_test::eventually([&] { return handle.is_live() && !handle.last_frame().empty(); }))
            throw std::runtime_error("the camera sends no frames");
        return handle;
    }

    core::core_config& settings() {
        configuration.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (dir / "application.xml").string()));
        return configuration;
    }

    std::shared_ptr<mt::scaled_time_source> time;
    mt::scoped_time_source installed{time};
    ozu_test::temp_dir dir;
    core::core_config configuration;
    sim::world world;
    std::shared_ptr<sim::controller_server> server;
    kelvora::platform::automation::scoped_server_registration registration;
    core::com_core com;
    core::stage_core stage;
    core::imaging_core imaging;
    core::scan_head_core scan_head;
    core::positioning_core positioning;
    core::approach_core approach;
    core::camera_core camera;
    core::coordinates_core coordinates;
    std::shared_ptr<wc::camera_scene> scene;
    std::shared_ptr<recording_frame_source> frames;  // of the camera opened last
    std::vector<std::shared_ptr<cam::device::base>> cameras;
};

}  // namespace correlation_test
