/*
 * Checks what starting the simulated instrument leaves in three process-wide registries: the
 * camera device table, the device bus and the automation server registry. One test names the
 * instrument absent and expects all three to stay empty of it; the other leaves the variable
 * without a value and follows the installed parts from their registry entries to rendered pixels.
 * The registries outlive a test, so the fixture clears them before and after.
 */
#include "platform/world_cameras/simulated_instrument.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "platform/automation/server_registry.h"
#include "platform/camera_grabber/default_cameras.h"
#include "platform/instrument_sim/install_default_instrument.h"
#include "support/temp_dir.h"

namespace automation = kelvora::platform::automation;
namespace cg = kelvora::platform::camera_grabber;
namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::platform::instrument_sim;
namespace wc = kelvora::platform::world_cameras;

namespace {

class SimulatedInstrumentTest : public ::testing::Test {
protected:
    // The member restore_ is constructed before SetUp and destroyed after TearDown, so what it
    // puts back is not removed again by clear().
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        cg::device_table::instance().detach_all();
        d2::device_bus::instance().detach_all();
        automation::server_registry::instance().unregister_server(sim::controller_class_id);
    }

    // Whatever the test process had registered comes back afterwards.
    automation::scoped_server_registration restore_{sim::controller_class_id, [] { return nullptr; }};
};

TEST_F(SimulatedInstrumentTest, AbsentInstrumentInstallsNothing) {
    ozu_test::scoped_env absent("OZU_INSTRUMENT", std::string("absent"));
    automation::server_registry::instance().unregister_server(sim::controller_class_id);
    const auto installed = wc::install_simulated_instrument();
    EXPECT_FALSE(installed.controller);
    EXPECT_TRUE(installed.cameras.empty());
    EXPECT_FALSE(installed.focus_module);
    EXPECT_TRUE(cg::device_table::instance().devices().empty());
    EXPECT_TRUE(d2::device_bus::instance().devices().empty());
    EXPECT_FALSE(automation::server_registry::instance().find(sim::controller_class_id));
}

TEST_F(SimulatedInstrumentTest, StartUpAttachesCamerasThatDrawTheWorldLitByTheVideoObject) {
    ozu_test::scoped_env present("OZU_INSTRUMENT", std::nullopt);
    const auto installed = wc::install_simulated_instrument();
    EXPECT_TRUE(installed.controller);
    EXPECT_TRUE(automation::server_registry::instance().find(sim::controller_class_id));

    ASSERT_TRUE(installed.focus_module);
    EXPECT_EQ(installed.focus_module->description().serial_number, std::string(cg::head_module_serial));

    const auto expected = cg::default_camera_descriptions();
    const auto devices = cg::device_table::instance().devices();
    // Fatal, because the loop indexes both lists with i and mean_grey below takes devices[1].
    ASSERT_EQ(devices.size(), expected.size());
    ASSERT_EQ(installed.cameras.size(), expected.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->description().device_path, expected[i].device_path);
        // A world camera, not the test pattern.
        EXPECT_NE(dynamic_cast<wc::world_camera_source*>(&devices[i]->source()), nullptr) << i;
    }

    // The UMV's picture follows the illumination of the controller's Video object.
    auto mean_grey = [&] {
        // The caller supplies the buffer with its size and type. One channel's mean is enough,
        // since the light levels are compared as a ratio.
        cv::Mat frame(480, 640, CV_8UC3);
        devices[1]->source().render({0, {}}, frame);
        return cv::mean(frame)[0];
    };
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 40.0);
    const double lit = mean_grey();
    // A floor for the lit picture, so that the ratio below means something: a mean of 60 would
    // demand less than 6 in the dark.
    EXPECT_GT(lit, 10.0);
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 0.0);
    EXPECT_LT(mean_grey(), 0.1 * lit);
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 50.0);

    // A second start-up attaches nothing more.
    EXPECT_THROW(wc::install_simulated_instrument(), std::invalid_argument);
    // The refused call must leave the table as it was, with no part of a second set added.
    EXPECT_EQ(cg::device_table::instance().devices().size(), expected.size());
}

}  // namespace
