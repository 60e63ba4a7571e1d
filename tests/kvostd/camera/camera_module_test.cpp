/*
 * Checks that several camera_module handles on one module all reach the same cameras, that an
 * unsupported category throws, and that destroying the handles leaves the module open and live. A
 * handle on no module answers with empty cameras.
 */
#include "kvostd/camera/camera_module.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "module/module_fixture.h"
#include "support/thrown_text.h"

namespace {

using namespace camera_module_test;
using cam::camera_device_category;
using cam::camera_module_category;

class CameraModuleHandleTest : public camera_module_fixture {};

TEST_F(CameraModuleHandleTest, HandlesReachTheirModuleAndLeaveItRunningWhenTheyGo) {
    const auto group = group_of(camera_module_category::vexa_vizo_overview);
    const auto module = mod::create(group);
    {
        // Listens before the group is assigned, so the opened event cannot slip by. Waiting for it
        // also settles the opening before the live check at the end.
        event_recorder recorder(*module->main_camera().get());
        module->assign(group);
        ASSERT_TRUE(recorder.wait_for(cam::event_reason::opened));
    }
    {
        std::vector<cam::camera_module> handles{cam::camera_module(module.get()), cam::camera_module(module.get())};
        // Adds a copied handle to the two made from the pointer, so both ways of getting one are
        // covered.
        handles.push_back(handles.front());
        const auto device = module->camera(camera_device_category::overview).get();
        for (const auto& handle : handles) {
            EXPECT_EQ(handle.camera(camera_device_category::overview).get(), device);
            EXPECT_EQ(handle.main_camera().get(), device);
            EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(
                          [&] { handle.camera(camera_device_category::top_view); }),
                      "ERROR vexa_vizo_overview camera_device_category not supported 2");
        }
    }
    EXPECT_TRUE(module->is_open());
    EXPECT_TRUE(module->main_camera().is_live());

    const cam::camera_module none(nullptr);
    EXPECT_FALSE(none.camera(camera_device_category::overview));
    EXPECT_FALSE(none.main_camera());
}

}  // namespace
