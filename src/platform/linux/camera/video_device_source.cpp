/*
 * Lists the video nodes of a folder as camera inputs and reports changes to them through inotify.
 * enumerate stands alone and asks the node query about every candidate. For changes, open_watch
 * comes first, then add_watch, and then one thread calls wait_for_change again and again; it
 * sleeps in poll and hands out queued paths one at a time. stop ends that wait from another thread
 * through an atomic flag and an eventfd, and the object cannot be used for waiting afterwards, as
 * nothing clears the flag.
 */
#include "platform/linux/camera/video_device_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvolinux::camera {

namespace {

using kvostd::util::log_level;
namespace grabber = platform::camera_grabber;

const char* const logger = "video_device_source";
constexpr std::string_view node_prefix = "video";

// N of a "video<N>" name.
std::optional<int> node_number(std::string_view name) {
    // The bare word "video" has no number and is refused.
    if (!name.starts_with(node_prefix) || name.size() == node_prefix.size()) return std::nullopt;
    const auto digits = name.substr(node_prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // All the remaining characters must belong to the number: "video10" gives 10, "video1a" is
    // refused for its tail and "video-1" for its sign.
    if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return std::nullopt;
    return number;
}

std::string errno_text(int error) {
    return std::system_category().message(error);
}

// What the node's driver said of it when it was enumerated.
grabber::video_input_moniker node_moniker(std::string card, std::string path) {
    // The bag owns copies of both texts, so the moniker stays usable after the enumeration that
    // made it. Each bind returns this same bag.
    auto bag = std::make_shared<grabber::property_bag>(
        [card = std::move(card), path = std::move(path)](std::wstring_view property) -> std::optional<std::wstring> {
            // The conversion runs anew for each property asked for, so a card text that cannot be
            // converted still leaves the device path readable.
            try {
                if (property == L"FriendlyName") return kvostd::util::utf8_to_wide(card);
                if (property == L"DevicePath") return kvostd::util::utf8_to_wide(path);
            } catch (const std::range_error&) {
                // A driver's text that is no UTF-8 cannot be read.
            }
            return std::nullopt;
        });
    return grabber::video_input_moniker([bag] { return bag; });
}

}  // namespace

std::optional<video_node_capabilities> query_video_node(const std::filesystem::path& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability capability{};
    int result;
    do {
        // A signal can interrupt the call before the driver answers; that is no refusal, so it is
        // tried again.
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    if (result < 0) return std::nullopt;
    // The capabilities of the whole device also cover its sibling nodes, so taking them where
    // per-node ones exist would make a metadata node look like a camera.
    const auto caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    video_node_capabilities found;
    found.video_capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // The card is a fixed-size array, so the length is bounded by that size in case no NUL ends
    // the text.
    found.card.assign(card, ::strnlen(card, sizeof capability.card));
    return found;
}

video_device_source::video_device_source(std::filesystem::path folder, video_node_query query)
    : folder_(std::move(folder)), query_(std::move(query)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::system_category(), "video_device_source: eventfd");
}

video_device_source::~video_device_source() {
    // The watch exists only once open_watch has succeeded, whereas the constructor throws without
    // a valid wake-up handle.
    if (inotify_ >= 0) ::close(inotify_);
    ::close(wake_);
}

std::vector<grabber::enumerated_video_input> video_device_source::enumerate() {
    // Sorting on the number first puts video2 before video10, which an order by name would
    // reverse.
    std::vector<std::pair<int, std::filesystem::path>> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        if (const auto number = node_number(entry.path().filename().string()))
            nodes.emplace_back(*number, entry.path());
    if (error) kvostd::util::log(log_level::debug, logger, "cannot list " + folder_.string() + ": " + error.message());
    std::sort(nodes.begin(), nodes.end());

    std::vector<grabber::enumerated_video_input> found;
    for (const auto& [number, path] : nodes) {
        auto capabilities = query_(path);
        if (!capabilities) {
            kvostd::util::log(log_level::debug, logger, "skipped " + path.string() + ": cannot be opened or queried");
            continue;
        }
        if (!capabilities->video_capture) continue;
        found.push_back({number, node_moniker(std::move(capabilities->card), path.string())});
    }
    return found;
}

bool video_device_source::open_watch() {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0) return true;
    kvostd::util::log(log_level::error, logger, "cannot create an inotify watch: " + errno_text(errno));
    return false;
}

// Needs open_watch first: until then the descriptor is -1, and the call fails with a logged error.
bool video_device_source::add_watch() {
    if (::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB) >= 0) return true;
    kvostd::util::log(log_level::error, logger, "cannot watch " + folder_.string() + ": " + errno_text(errno));
    return false;
}

std::optional<std::string> video_device_source::wait_for_change() {
    for (;;) {
        // Checked before the queue, so paths still waiting when stop is called are not handed out.
        if (stopped_) return std::nullopt;
        if (!ready_.empty()) {
            std::string path = std::move(ready_.front());
            ready_.pop_front();
            return path;
        }
        pollfd handles[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        // Without a watch only the wake-up handle is polled, and the wait lasts until stop.
        const nfds_t count = inotify_ >= 0 ? 2 : 1;
        if (::poll(handles, count, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "video_device_source: poll");
        }
        // The wake-up handle needs no handling here, because the next turn checks the flag. It is
        // never read either, so it stays readable and later polls return at once.
        if (count == 2 && (handles[1].revents & POLLIN)) read_events();
    }
}

void video_device_source::read_events() {
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            // The descriptor does not block, so EAGAIN means that the queue is drained; this is
            // the normal way out.
            if (errno == EAGAIN) return;
            throw std::system_error(errno, std::system_category(), "video_device_source: read");
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length, because len counts the name with its padding NULs. The
            // offset moves on before the checks below, so that their continue reaches the next
            // record.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                kvostd::util::log(log_level::warning, logger, "device changes were lost: the watch overflowed");
            // An overflow record carries no name and ends here, after its warning.
            if (event->len == 0 || !(event->mask & (IN_CREATE | IN_DELETE | IN_ATTRIB))) continue;
            const std::string_view name(event->name);
            // Only the prefix is tested, so a name such as "video-x" is reported as well, although
            // enumerate would not list it.
            if (name.starts_with(node_prefix)) ready_.push_back((folder_ / std::string(name)).string());
        }
    }
}

void video_device_source::stop() {
    // Set before the write, so that the woken thread finds the flag on its next check.
    stopped_ = true;
    const std::uint64_t one = 1;
    // The counter cannot overflow from these writes; a failed write leaves a
    // wake-up that is already pending.
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

}  // namespace kelvora::kvolinux::camera
