/*
 * Runs install_instrument() once for each setting of OZU_INSTRUMENT and checks the process-wide
 * state it leaves: automation servers, camera devices, D2XX devices, the video capture factory and
 * the picture codec. All of that state outlives a single call, so each case strips it first and
 * then compares both the returned handle and the registries with what the case expects. At the end
 * the capture factory, codec and server entry found at the start are put back.
 */
#include "main/instrument.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/util/picture_codec.h"
#include "platform/automation/server_registry.h"
#include "platform/camera_grabber/device_registry.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "platform/d2xx/device_bus.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace automation = kelvora::platform::automation;
namespace grabber = kelvora::platform::camera_grabber;
namespace picture = kelvora::kvostd::util;
namespace d2xx = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::main::install_instrument;

// Clears devices and the server entry only; the capture factory and the picture codec are separate
// slots that the test empties itself.
void remove_simulated_instrument() {
    kelvora::simulator::cameras::device_table::instance().detach_all();
    d2xx::device_bus::instance().detach_all();
    automation::server_registry::instance().unregister_server(sim::controller_class_id);
}

// Having no registry at all counts as zero cameras, so the absent case can expect 0 either way.
std::size_t attached_cameras() {
    const auto* registry = grabber::installed_device_registry();
    return registry ? registry->devices().size() : 0;
}

// Absent first: the simulated instrument, once installed, is the process's.
TEST(InstrumentWiring, OzuInstrumentAbsentInstallsNothingOtherwiseTheWholeSimulatedInstrument) {
    struct wiring_case {
        std::optional<std::string> variable;
        bool simulated;
        std::string logged;
    };
    const std::vector<wiring_case> cases{
        {"absent", false, "Simulated instrument absent (OZU_INSTRUMENT=absent)"},
        {std::nullopt, true, "Simulated instrument: no hardware is used (seed 1)"},
        {"simulated", true, "Simulated instrument: no hardware is used (seed 1)"},
    };
    // Whatever the test process had registered comes back afterwards.
    automation::scoped_server_registration restore{sim::controller_class_id, [] { return nullptr; }};
    // Installing returns the factory that was in place, so one call both empties the slot and
    // saves its content; the codec line below works the same way.
    const auto previous_capture = grabber::install_video_capture_factory({});
    const auto previous_codec = picture::install_picture_codec(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        remove_simulated_instrument();
        grabber::install_video_capture_factory({});
        picture::install_picture_codec(nullptr);
        ozu_test::scoped_env choice("OZU_INSTRUMENT", c.variable);
        // Declared outside the lambda so that what the result owns stays alive until the checks of
        // this case are done.
        kelvora::my_ozu::main::installed_instrument installed;
        const auto logged = ozu_test::messages(ozu_test::records_logged_while(
            "instrument_sim", log_level::info, [&] { installed = install_instrument(); }));
        EXPECT_EQ(logged, std::vector<std::string>{c.logged});
        EXPECT_EQ(installed.simulated.has_value(), c.simulated);
        EXPECT_EQ(automation::server_registry::instance().find(sim::controller_class_id) != nullptr, c.simulated);
        EXPECT_EQ(attached_cameras(), c.simulated ? 4u : 0u);
        EXPECT_EQ(d2xx::device_bus::instance().devices().size(), c.simulated ? 1u : 0u);
        // Other cameras are the computer's video devices in both cases.
        const auto capture = grabber::make_video_capture();
        // Must hold before the cast below, because a null pointer would also cast to null and pass
        // that check for nothing.
        ASSERT_TRUE(capture);
        EXPECT_EQ(dynamic_cast<grabber::simulated_video_capture*>(capture.get()), nullptr);
        // And pictures are written with the image codecs.
        EXPECT_TRUE(picture::installed_picture_codec());
        if (c.simulated) {
            EXPECT_EQ(installed.simulated->cameras.size(), 4u);
            EXPECT_TRUE(installed.simulated->focus_module);
        }
    }
    // Comes before the destructor of `restore`, which runs when the function ends and puts the
    // earlier server entry back.
    remove_simulated_instrument();
    grabber::install_video_capture_factory(previous_capture);
    picture::install_picture_codec(previous_codec);
}

}  // namespace
