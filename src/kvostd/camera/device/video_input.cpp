#include "kvostd/camera/device/video_input.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "kvostd/util/utf8.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::camera::device {

namespace {

// A path whose "vid_" has no digits after it is described as a camera
// without a vendor id: one odd device must not end the enumeration of all.
std::int32_t vendor_id_of(const std::string& device_path) {
    try {
        return parse_vendor_id(device_path);
    } catch (const std::invalid_argument&) {
        return 0;
    }
}

}  // namespace

camera_info describe_video_input(int index, const platform::camera_grabber::video_input_moniker& moniker) {
    camera_info info;
    info.index = index;
    info.category = camera_device_category::unknown;
    const auto bag = moniker.bind_property_bag();
    if (!bag) {
        info.name = "unknown";
        info.device_path = "unknown";
        info.state = event_reason::disconnected;
        return info;
    }
    const std::optional<std::wstring> name = bag->read(L"FriendlyName");
    std::optional<std::wstring> path;
    if (name) {
        info.name = util::wide_to_windows_1252(*name);
        path = bag->read(L"DevicePath");
        if (path) info.device_path = util::wide_to_windows_1252(*path);
    }
    info.state = name && path ? event_reason::connected : event_reason::disconnected;
    info.vendor_id = info.usb_vendor_id = vendor_id_of(info.device_path);
    return info;
}

int parse_vendor_id(const std::string& device_path) {
    std::string lower = device_path;
    // ASCII folding only: the process locale must not change the result.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto found = lower.find("vid_");
    if (found == std::string::npos) return 0;
    return static_cast<int>(tolvo::crt::stoul(lower.substr(found + 4, 4), nullptr, 16));
}

}  // namespace kelvora::kvostd::camera::device
