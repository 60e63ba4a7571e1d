/*
 * Checks the start-up of the simulated instrument against process-wide state: the camera device
 * table, the D2XX device bus and the automation server registry. The fixture empties all three
 * around the test. The test then installs the instrument once, compares what was attached with the
 * default descriptions, and drives the default server's illumination to see a rendered frame
 * follow it.
 */
#include "simulator/simulated_instrument.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "platform/automation/server_registry.h"
#include "simulator/cameras/default_cameras.h"
#include "simulator/instrument/install_default_instrument.h"

namespace automation = kelvora::platform::automation;
namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;
namespace wc = kelvora::simulator::cameras;

namespace {

class SimulatedInstrumentTest : public ::testing::Test {
protected:
    // restore_ is a member, so it is constructed before SetUp and destroyed after TearDown;
    // clear() therefore also drops the registration that restore_ makes, and the test starts with
    // none for this class id.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        kelvora::simulator::cameras::device_table::instance().detach_all();
        d2::device_bus::instance().detach_all();
        automation::server_registry::instance().unregister_server(sim::controller_class_id);
    }

    // Whatever the test process had registered comes back afterwards.
    automation::scoped_server_registration restore_{sim::controller_class_id, [] { return nullptr; }};
};

TEST_F(SimulatedInstrumentTest, StartUpAttachesCamerasThatDrawTheWorldLitByTheVideoObject) {
    const auto installed = kelvora::simulator::install_simulated_instrument();
    EXPECT_TRUE(automation::server_registry::instance().find(sim::controller_class_id));

    ASSERT_TRUE(installed.focus_module);
    EXPECT_EQ(installed.focus_module->description().serial_number,
              std::string(kelvora::simulator::cameras::head_module_serial));

    const auto expected = kelvora::simulator::cameras::default_camera_descriptions();
    const auto devices = kelvora::simulator::cameras::device_table::instance().devices();
    // Fatal on mismatch, because the loop below indexes expected by the positions of devices.
    ASSERT_EQ(devices.size(), expected.size());
    ASSERT_EQ(installed.cameras.size(), expected.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->description().device_path, expected[i].device_path);
        // A world camera, not the test pattern.
        EXPECT_NE(dynamic_cast<wc::world_camera_source*>(&devices[i]->source()), nullptr) << i;
    }

    // The UMV's picture follows the illumination of the controller's Video object.
    auto mean_grey = [&] {
        // Both measurements pass render the same first argument, so the stored illumination is
        // what differs between them. Only the first channel is averaged.
        cv::Mat frame(480, 640, CV_8UC3);
        devices[1]->source().render({0, {}}, frame);
        return cv::mean(frame)[0];
    };
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 40.0);
    const double lit = mean_grey();
    EXPECT_GT(lit, 10.0);
    // The dark limit is relative: a lit mean of 80 requires less than 8 here.
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 0.0);
    EXPECT_LT(mean_grey(), 0.1 * lit);
    // clear() does not reset the illumination, so the test leaves a lit value behind itself.
    sim::default_server()->store(QStringLiteral("Video"), QStringLiteral("Illumination"), 50.0);

    // A second start-up attaches nothing more.
    EXPECT_THROW(kelvora::simulator::install_simulated_instrument(), std::invalid_argument);
    // The refused call must also leave the table's count unchanged.
    EXPECT_EQ(kelvora::simulator::cameras::device_table::instance().devices().size(), expected.size());
}

}  // namespace
