#pragma once

// Camera discovery over the system's video devices: the "video<N>" nodes of
// the device folder (normally /dev).
//
// Enumeration lists the nodes in ascending N and keeps those that can
// capture video (a camera's metadata node cannot), each with index N, which
// is also the number the video capture opens. A node's moniker binds to a bag
// whose "FriendlyName" is the node's card text and whose "DevicePath" is the
// node's path; a card text that is no UTF-8 cannot be read. Nodes that
// cannot be opened or queried are skipped.
//
// Changes come from an inotify watch on the folder: every creation, deletion
// and attribute change of a "video*" entry gives that entry's path. Attribute
// changes count because udev sets a node's group and mode only after
// creating it, so at creation the node may not open yet.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/camera_grabber/discovery_source.h"

namespace kelvora::kvolinux::camera {

struct video_node_capabilities {
    bool video_capture = false;  // the node's own capabilities include video capture
    std::string card;            // the driver's name of the device
};

// Nothing when the node cannot be opened or queried.
using video_node_query = std::function<std::optional<video_node_capabilities>(const std::filesystem::path& node)>;

// Asks the driver of a node (VIDIOC_QUERYCAP). Uses the device's capabilities
// when the driver reports them per node, otherwise the device's as a whole.
std::optional<video_node_capabilities> query_video_node(const std::filesystem::path& node);

class video_device_source final : public platform::camera_grabber::discovery_source {
public:
    // Throws std::system_error when the wake-up handle of `stop` cannot be made.
    explicit video_device_source(std::filesystem::path folder = "/dev", video_node_query query = query_video_node);
    ~video_device_source() override;

    std::vector<platform::camera_grabber::enumerated_video_input> enumerate() override;
    bool open_watch() override;
    bool add_watch() override;
    // Throws std::system_error when the watch cannot be read.
    std::optional<std::string> wait_for_change() override;
    void stop() override;

private:
    void read_events();

    const std::filesystem::path folder_;
    const video_node_query query_;
    int inotify_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopped_{false};
    std::deque<std::string> ready_;  // paths read but not yet given; only the waiting thread touches it
};

}  // namespace kelvora::kvolinux::camera
