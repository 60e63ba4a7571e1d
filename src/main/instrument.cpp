/*
 * Start-up wiring: the capture factory and picture codec are installed first, then the environment
 * decides whether a simulated instrument joins them.
 */
#include "main/instrument.h"

#include <cstdlib>
#include <string_view>

#include "kvostd/util/log.h"
#include "kvostd/util/picture_codec.h"
#include "platform/camera_grabber/video_capture.h"

namespace kelvora::my_ozu::main {

// The match is exact: unset, empty or "Absent" all select the simulated instrument.
bool instrument_absent() {
    const char* choice = std::getenv("OZU_INSTRUMENT");
    return choice && std::string_view(choice) == "absent";
}

installed_instrument install_instrument() {
    platform::camera_grabber::install_video_capture_factory(platform::camera_grabber::make_device_video_capture);
    kvostd::util::install_picture_codec(kvostd::util::make_image_file_codec());
    installed_instrument installed;
    if (instrument_absent()) {
        kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                          "Simulated instrument absent (OZU_INSTRUMENT=absent)");
        // Returns with the optional empty; the capture factory and codec above stay installed.
        return installed;
    }
    installed.simulated = simulator::install_simulated_instrument();
    return installed;
}

}  // namespace kelvora::my_ozu::main
