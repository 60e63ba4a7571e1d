// The illumination device over the COM core's illumination accessor and the
// simulated controller's video.

#include "kvostd/illumination/device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/mt/time_source.h"

namespace {

using kelvora::kvostd::illumination::device;
namespace mt = kelvora::kvostd::mt;

TEST(illumination_device, devices_over_one_accessor_act_on_the_same_illumination) {
    auto time = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source installed{time};
    ozu_test::sim_controller controller;
    kelvora::kvostd::core::com_core com([](const std::string&) {});
    com.connect();

    auto first = std::make_unique<device>(&com.illumination());
    device second(&com.illumination());
    first->illumination(37);
    EXPECT_EQ(second.illumination(), 37);

    // A device going away leaves the accessor and the controller's value alone.
    first.reset();
    second.illumination(12);
    EXPECT_EQ(device(&com.illumination()).illumination(), 12);
}

}  // namespace
