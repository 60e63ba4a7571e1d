// The modules over real devices: the maker's cameras through the vendor
// driver on the simulated camera library, any other camera through the
// simulated video capture, and the head's focus motor on the simulated FTDI
// bus.

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/module/base.h"
#include "module_fixture.h"
#include "platform/camera_grabber/grabber.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

using namespace camera_module_test;
using cam::camera_device_category;
using cam::camera_module_category;
using E = cam::event_reason;
using events = std::vector<E>;
using kelvora::kvostd::util::log_level;

class CameraModuleTest : public camera_module_fixture {
protected:
    // Assigns the group and waits until every device of the module reported
    // the outcome of its initialisation.
    static void assign_and_wait(mod::base& module, const cam::camera_module_group& group) {
        std::vector<std::unique_ptr<event_recorder>> recorders;
        for (const auto& camera : group.cameras)
            recorders.push_back(std::make_unique<event_recorder>(*module.camera(camera.category).get()));
        module.assign(group);
        for (const auto& recorder : recorders)
            ASSERT_TRUE(ozu_test::eventually([&] {
                const auto all = recorder->all();
                return !all.empty() && (all.back() == E::opened || all.back() == E::open_failed);
            }));
    }

    // Runs every task the device's worker has so far, while none of them
    // reports an outcome of its own: a later initialisation for a role the
    // device does not play changes nothing and reports one.
    static void drain(dev::base& device) {
        event_recorder recorder(device);
        device.init({E::connected, 0, "", "", camera_device_category::simulation});
        ASSERT_TRUE(ozu_test::eventually([&] {
            const auto all = recorder.all();
            return std::find(all.begin(), all.end(), E::open_failed) != all.end() ||
                   std::find(all.begin(), all.end(), E::opened) != all.end();
        }));
    }

    static cam::camera_info with_index(cam::camera_info info, std::int32_t index) {
        info.index = index;
        return info;
    }
};

TEST_F(CameraModuleTest, MakerSingleCameraModulesFollowOnlyTheirOwnPath) {
    const auto foreign = group_of(camera_module_category::generic).cameras.front();
    for (const auto kind : {camera_module_category::vexa_vizo_overview, camera_module_category::vexa_vizo_umv}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto group = group_of(kind);
        const auto own = group.cameras.front();
        const auto module = mod::create(group);
        assign_and_wait(*module, group);
        auto device = module->main_camera().get();
        ASSERT_TRUE(module->is_open());
        ASSERT_TRUE(device->is_live());

        auto recorder = std::make_unique<event_recorder>(*device);
        module->connect(with_index(foreign, 9));
        module->disconnect(foreign);
        EXPECT_EQ(recorder->all(), events{});
        EXPECT_EQ(device->info().index, own.index);
        EXPECT_TRUE(device->is_live());

        module->disconnect(own);
        EXPECT_EQ(recorder->all(), (events{E::disconnected, E::closed}));
        EXPECT_FALSE(device->is_live());
        EXPECT_FALSE(device->is_connected());

        recorder->forget();
        module->connect(with_index(own, 7));
        ASSERT_TRUE(recorder->wait_for(E::opened));
        EXPECT_EQ(recorder->on_caller(), events{E::opening});
        EXPECT_EQ(recorder->on_worker(), (events{E::opening, E::opened}));
        EXPECT_EQ(device->info().index, 7);
        EXPECT_TRUE(device->is_live());
        EXPECT_TRUE(module->is_open());

        // Released: the device stops streaming and goes.
        recorder.reset();
        const std::weak_ptr<dev::base> held = device;
        device.reset();
        const auto stops = cg::grabber::calls().records_of("stopLive").size();
        module->release();
        EXPECT_TRUE(held.expired());
        EXPECT_GT(cg::grabber::calls().records_of("stopLive").size(), stops);
        EXPECT_FALSE(module->is_open());
        EXPECT_FALSE(module->main_camera());
        EXPECT_FALSE(module->camera(own.category));
        EXPECT_TRUE(module->cameras().empty());
        module->connect(own);
        module->disconnect(own);
        module->frame_tick(25);
    }
}

TEST_F(CameraModuleTest, TheGenericModuleTicksAlwaysAndPreparesForAnyCamera) {
    const auto group = group_of(camera_module_category::generic);
    const auto own = group.cameras.front();
    const auto foreign = group_of(camera_module_category::vexa_vizo_umv).cameras.front();
    const auto module = mod::create(group);
    assign_and_wait(*module, group);
    auto device = module->main_camera().get();
    ASSERT_FALSE(device->is_live());

    // The tick reaches the device that is not live yet: with a listener it
    // opens the connected camera and then grabs; without one it stops it.
    std::atomic<int> frames{0};
    auto connection = device->signals().new_frame->connect([&] { ++frames; });
    EXPECT_TRUE(ozu_test::eventually([&] {
        module->frame_tick(25);
        return frames.load() >= 2;
    }));
    connection.disconnect();
    EXPECT_TRUE(ozu_test::eventually([&] {
        module->frame_tick(25);
        return !device->is_live();
    }));
    // Every open the tick asked for ran before the first stop; later stops
    // find nothing to stop and report nothing.

    auto recorder = std::make_unique<event_recorder>(*device);
    module->connect(with_index(foreign, 9));
    EXPECT_EQ(recorder->all(), events{E::opening});
    EXPECT_FALSE(device->is_live());

    // The index stays the one the capture opens by.
    recorder->forget();
    module->connect(with_index(own, 9));
    ASSERT_TRUE(recorder->wait_for(E::opened));
    EXPECT_EQ(recorder->on_caller(), events{E::opening});
    EXPECT_EQ(recorder->on_worker(), (events{E::opening, E::opened}));
    EXPECT_EQ(device->info().index, own.index);
    EXPECT_TRUE(device->is_live());

    recorder->forget();
    module->disconnect(foreign);
    EXPECT_EQ(recorder->all(), events{E::disconnected});
    EXPECT_TRUE(device->is_live());

    // The device stops its stream on its worker.
    recorder->forget();
    module->disconnect(own);
    ASSERT_TRUE(recorder->wait_for(E::disconnected, 3));
    EXPECT_EQ(recorder->on_caller(), (events{E::disconnected, E::closed}));
    EXPECT_EQ(recorder->on_worker(), (events{E::disconnected, E::disconnected}));
    EXPECT_FALSE(device->is_live());

    recorder.reset();
    const std::weak_ptr<dev::base> held = device;
    device.reset();
    module->release();
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(module->is_open());
    EXPECT_FALSE(module->main_camera());
    EXPECT_TRUE(module->cameras().empty());
    module->frame_tick(25);
    module->connect(own);
}

TEST_F(CameraModuleTest, TheHeadOpensItsFocusBesideItsCamerasAndClosesItBeforeOneGoes) {
    attach_focus_module();
    const auto group = group_of(camera_module_category::vexa_vizo_head);
    const auto top_info = group.cameras[0];
    const auto side_info = group.cameras[1];
    const auto module = mod::create(group);
    const auto top = module->camera(camera_device_category::top_view).get();
    const auto side = module->camera(camera_device_category::side_view).get();
    EXPECT_EQ(module->main_camera().get(), top);
    EXPECT_EQ(module->cameras(), group.cameras);

    assign_and_wait(*module, group);
    // The motor opens on the module's focus worker.
    EXPECT_TRUE(ozu_test::eventually(
        [&] { return d2::device_bus::instance().open_handle_count() == 1u && focus_retry_pauses() == 1u; }));
    EXPECT_TRUE(module->is_open());
    EXPECT_TRUE(top->is_live() && side->is_live());

    event_recorder top_events(*top);
    event_recorder side_events(*side);
    // The motor is closed before the camera.
    std::atomic<std::size_t> handles_at_close{99};
    auto watch = top->signals().events->connect([&](const E& reason) {
        if (reason == E::closed) handles_at_close = d2::device_bus::instance().open_handle_count();
    });
    module->disconnect(top_info);
    watch.disconnect();
    EXPECT_EQ(top_events.all(), (events{E::disconnected, E::closed}));
    EXPECT_EQ(side_events.all(), events{E::disconnected});
    EXPECT_EQ(handles_at_close.load(), 0u);
    EXPECT_FALSE(top->is_live());
    EXPECT_TRUE(side->is_live());

    // The top camera comes back: it opens, and with both connected the motor too.
    top_events.forget();
    side_events.forget();
    module->connect(with_index(top_info, 5));
    ASSERT_TRUE(top_events.wait_for(E::opened));
    EXPECT_EQ(top_events.on_caller(), events{E::opening});
    EXPECT_EQ(top_events.on_worker(), (events{E::opening, E::opened}));
    EXPECT_EQ(side_events.all(), events{});
    EXPECT_EQ(top->info().index, 5);
    // The motor opens on the module's focus worker.
    EXPECT_TRUE(ozu_test::eventually([] { return d2::device_bus::instance().open_handle_count() == 1u; }));

    // Released: both shut down, and still there.
    module->release();
    EXPECT_EQ(module->camera(camera_device_category::top_view).get(), top);
    EXPECT_EQ(module->camera(camera_device_category::side_view).get(), side);
    EXPECT_FALSE(top->is_live() || side->is_live());
    EXPECT_FALSE(top->is_connected() || side->is_connected());
}

TEST_F(CameraModuleTest, ConnectingBothHeadCamerasOpensTheFocusOnceAndKeepsItOpen) {
    attach_focus_module();
    const auto group = group_of(camera_module_category::vexa_vizo_head);
    const auto module = mod::create(group);
    for (const auto& camera : group.cameras) {
        SCOPED_TRACE(camera.name);
        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { module->connect(camera); }), "(nothing thrown)");
        // On the module's focus worker.
        EXPECT_TRUE(ozu_test::eventually(
            [] { return ftdi_calls("FT_OpenEx") == 1u && d2::device_bus::instance().open_handle_count() == 1u; }));
    }
    EXPECT_TRUE(ozu_test::eventually([&] {
        return module->is_open() && module->camera(camera_device_category::top_view).is_live() &&
               module->camera(camera_device_category::side_view).is_live();
    }));
    EXPECT_EQ(focus_retry_pauses(), 1u);
    EXPECT_EQ(ftdi_calls("FT_OpenEx"), 1u);
}

// The focus module is searched for up to about nine seconds a try: the
// tries run on the module's focus worker, never on the caller's thread, and
// the head serves its cameras without focus meanwhile.
TEST_F(CameraModuleTest, WithoutItsFocusTheHeadGoesOnWithoutItAndNeverHoldsItsCaller) {
    const auto group = group_of(camera_module_category::vexa_vizo_head);
    auto module = mod::create(group);
    const auto top = module->camera(camera_device_category::top_view).get();
    const auto side = module->camera(camera_device_category::side_view).get();
    const auto caller = std::this_thread::get_id();
    const auto caller_slept = [&] {
        mt::time_source::duration total{};
        for (const auto& s : time_->sleeps())
            if (s.thread == caller) total += s.length;
        return total;
    };
    const std::string reported =
        "ERROR vexa_vizo_head do_connect failed to reinit focus 4b564f01234567T, going on "
        "without focus: ";

    const auto logged = ozu_test::records_logged_while("camera::module::vexa_vizo_head", log_level::error, [&] {
        assign_and_wait(*module, group);
        EXPECT_TRUE(ozu_test::eventually([&] { return focus_retry_pauses() == 3u; }));
    });
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.starts_with(reported)) << logged[0].message;
    EXPECT_NE(logged[0].message.find("No Vexa Camera Focus Module found with name: 4b564f01234567"), std::string::npos);
    EXPECT_TRUE(module->is_open());
    EXPECT_TRUE(ozu_test::eventually([&] { return top->is_live() && side->is_live(); }));

    // Both cameras connected: three more tries off the caller's thread, the
    // first failure reported; the cameras stay connected.
    const auto connect_errors = ozu_test::records_logged_while("camera::module::vexa_vizo_head", log_level::error, [&] {
        for (const auto& camera : group.cameras) {
            SCOPED_TRACE(camera.name);
            EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { module->connect(camera); }), "(nothing thrown)");
            EXPECT_TRUE(top->is_connected() && side->is_connected());
        }
        EXPECT_TRUE(ozu_test::eventually([&] { return focus_retry_pauses() >= 6u; }));
        module.reset();  // waits for the tries' worker
    });
    EXPECT_GE(connect_errors.size(), 1u);
    for (const auto& r : connect_errors) EXPECT_TRUE(r.message.starts_with(reported)) << r.message;
    EXPECT_EQ(caller_slept(), mt::time_source::duration::zero());
}

TEST_F(CameraModuleTest, AFocusAttemptThatFailsAfterOpeningIsClosedBeforeTheNext) {
    const struct {
        int failing_setups;
        bool connected;
    } cases[] = {{2, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_setups);
        TearDown();
        SetUp();
        attach_focus_module()->script_status("FT_SetBitMode", d2::status::io_error, c.failing_setups);
        const auto pauses = focus_retry_pauses();
        const auto group = group_of(camera_module_category::vexa_vizo_head);
        auto module = mod::create(group);
        const auto errors = ozu_test::records_logged_while("camera::module::vexa_vizo_head", log_level::error, [&] {
            const auto thrown = ozu_test::thrown_text<std::runtime_error>([&] { module->connect(group.cameras[0]); });
            EXPECT_EQ(thrown, "(nothing thrown)");
            EXPECT_TRUE(ozu_test::eventually([&] { return focus_retry_pauses() == pauses + 3; }));
            EXPECT_EQ(d2::device_bus::instance().open_handle_count(), c.connected ? 1u : 0u);
            module.reset();  // waits for the tries' worker
        });
        EXPECT_EQ(ftdi_calls("FT_OpenEx"), 3u);
        // Closed after each failed set-up, and by the module's destruction when the third opened it.
        EXPECT_EQ(ftdi_calls("FT_Close"), static_cast<std::size_t>(c.failing_setups) + (c.connected ? 1u : 0u));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].message.starts_with(
            "ERROR vexa_vizo_head do_connect failed to reinit focus 4b564f01234567T, going on without focus: "))
            << errors[0].message;
    }
}

TEST_F(CameraModuleTest, AGroupTooSmallForTheModuleIsRefused) {
    const auto head = group_of(camera_module_category::vexa_vizo_head);
    const struct {
        camera_module_category kind;
        std::vector<cam::camera_info> cameras;
    } cases[] = {
        {camera_module_category::vexa_vizo_overview, {}},
        {camera_module_category::vexa_vizo_umv, {}},
        {camera_module_category::generic, {}},
        {camera_module_category::vexa_vizo_head, {}},
        {camera_module_category::vexa_vizo_head, {head.cameras[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const auto module = mod::create({c.kind, {}});
        EXPECT_EQ(ozu_test::thrown_text<std::invalid_argument>([&] { module->assign({c.kind, c.cameras}); }),
                  "do_assign() camera group too small");
    }
    EXPECT_EQ(ftdi_calls("FT_CreateDeviceInfoList"), 0u);
}

}  // namespace
