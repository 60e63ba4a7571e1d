/*
 * Builds the descriptions of four simulated cameras and attaches them to the device table. One
 * serial number per camera feeds both its unique name and its device path, and the gain and
 * exposure elements are the same for each. Installing looks up every path in the table first and
 * only then hands the descriptions over, in order.
 */
#include "simulator/cameras/default_cameras.h"

#include <stdexcept>

#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/identifiers.h"

namespace kelvora::simulator::cameras {

using namespace platform::camera_grabber;

namespace {

// The interface class of video-capture devices, as it ends every capture
// device path.
constexpr std::string_view capture_interface = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

// Product 1 with serial 27910001 gives usb#vid_1a2b&pid_0001#27910001# ahead of the class. The
// three fixed zeros leave room for one digit, so product must stay within 0 to 9.
std::string device_path(int product, std::string_view serial) {
    return std::string("\\\\?\\usb#vid_1a2b&pid_000") + std::to_string(product) + "#" + std::string(serial) + "#" +
           std::string(capture_interface);
}

// World cameras read both values back for each frame: gain g amplifies by 10^(g/200), so 480 gives
// about 251 times, and exposure scales the light by value/333, so 333 leaves it unchanged.
std::vector<vcd_element_definition> gain_and_exposure() {
    return {
        {vcd_property_gain(), vcd_element_value(), vcd_interface_kind::range, 0, 480, 0, 0},
        {vcd_property_exposure(), vcd_element_value(), vcd_interface_kind::range, 1, 30000, 333, 333},
        {vcd_property_exposure(), vcd_element_auto(), vcd_interface_kind::switch_, 0, 0, 0, 0},
        {vcd_property_exposure(), vcd_element_one_push(), vcd_interface_kind::button},
    };
}

const std::vector<std::string> full_sensor_formats{
    "RGB24 (2592x1944)",
    "RGB24 (2048x1536)",
    "RGB24 (1296x972) [Binning 2x]",
    "RGB24 (648x484) [Binning 4x]",
};

device_description camera(std::wstring friendly_name, std::wstring model, std::int64_t serial, int product,
                          std::vector<std::string> formats) {
    // One text serves both the name and the path, so they cannot disagree: serial 27910002 gives
    // the unique name "DFK 33UX249 27910002".
    const std::string serial_text = std::to_string(serial);
    return {
        std::move(friendly_name),
        model + L" " + kvostd::util::utf8_to_wide(serial_text),
        serial,
        device_path(product, serial_text),
        std::move(formats),
        gain_and_exposure(),
    };
}

}  // namespace

// The order matters beyond enumeration: install_default_world_cameras pairs these entries by
// position with its overview, umv, top and side views.
std::vector<device_description> default_camera_descriptions() {
    const std::wstring head = kvostd::util::utf8_to_wide(std::string(head_module_serial));
    return {
        camera(L"DFK 72AUC02-F", L"DFK 72AUC02-F", 27910001, 1, full_sensor_formats),
        camera(L"DFK 33UX249", L"DFK 33UX249", 27910002, 2, {"RGB24 (640x480)", "RGB24 (1920x1200)"}),
        camera(head + L"T", L"DFK 37AUX290", 41001003, 3, full_sensor_formats),
        camera(head + L"S", L"DFK 37AUX290", 41001004, 4, full_sensor_formats),
    };
}

std::vector<std::shared_ptr<attached_device>> install_default_cameras() {
    std::vector<std::shared_ptr<attached_device>> attached;
    auto descriptions = default_camera_descriptions();
    // All or none: a second installation fails before it attaches anything.
    for (const auto& description : descriptions)
        if (device_table::instance().find(description.device_path))
            throw std::invalid_argument("simulated camera already attached: " + description.device_path);
    for (auto& description : descriptions)
        attached.push_back(
            device_table::instance().attach(std::move(description), std::make_shared<test_pattern_source>()));
    return attached;
}

}  // namespace kelvora::simulator::cameras
