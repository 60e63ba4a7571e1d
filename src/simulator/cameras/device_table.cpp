/*
 * Keeps the attached simulated cameras in one mutex-guarded list and tells discovery sources when
 * it changes. Attaching validates a description, appends the device and pushes its path to each
 * listener's queue; detaching removes the device, pushes the same path and then marks the device
 * detached. A discovery source waits on its own queue and enumerates through monikers that refer
 * weakly to the devices. Where both locks are held, the list's is taken before the queue's, and
 * new code must keep that order.
 */
#include "simulator/cameras/device_table.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/video_format.h"

namespace kelvora::simulator::cameras {

namespace grabber = platform::camera_grabber;
using grabber::discovery_source;
using grabber::enumerated_video_input;
using grabber::property_bag;
using grabber::video_input_moniker;

namespace {

constexpr std::wstring_view friendly_name_property = L"FriendlyName";
constexpr std::wstring_view device_path_property = L"DevicePath";
const std::string logger = "camera_grabber";

// The converted text is discarded; only a failure matters. attach logs the friendly name as UTF-8
// once the device is listed, and a throw there would leave it in the table while the caller got no
// pointer.
void require_utf8(const std::wstring& text, const char* what) {
    try {
        kvostd::util::wide_to_utf8(text);
    } catch (const std::range_error&) {
        throw std::invalid_argument(std::string("simulated camera: the ") + what + " cannot be written as UTF-8");
    }
}

// The lambda owns the device, so a bag bound before a detach keeps it alive after the table has
// dropped it.
std::shared_ptr<property_bag> bag_of(std::shared_ptr<attached_device> device) {
    return std::make_shared<property_bag>(
        [device = std::move(device)](std::wstring_view property) -> std::optional<std::wstring> {
            if (device->read_fails(property)) return std::nullopt;
            if (property == friendly_name_property) return device->description().friendly_name;
            return kvostd::util::utf8_to_wide(device->description().device_path);
        });
}

}  // namespace

// The device paths that changed since a discovery source was opened, for
// its waits.
struct device_table::change_queue {
    void push(const std::string& path) {
        {
            std::lock_guard lock(mutex);
            paths.push_back(path);
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // One entry per change, duplicates kept: attaching and then detaching a device leaves its path
    // here twice. An entry does not tell which of the two happened.
    std::deque<std::string> paths;
    bool stopped = false;
};

// The devices and the discovery sources listening to them.
struct device_table::shared_list {
    std::vector<video_input_moniker> monikers() const {
        std::lock_guard lock(mutex);
        std::vector<video_input_moniker> found;
        for (const auto& device : devices)
            found.emplace_back([weak = std::weak_ptr<attached_device>(device)]() -> std::shared_ptr<property_bag> {
                auto device = weak.lock();
                // Other owners, such as the caller of attach, can keep a detached device alive, so
                // a successful lock alone does not prove that it is still attached.
                if (!device || !device->is_attached() || device->bind_fails()) return nullptr;
                return bag_of(std::move(device));
            });
        return found;
    }

    void unregister(const change_queue* queue) {
        std::lock_guard lock(mutex);
        std::erase_if(listeners, [&](const auto& listener) { return listener.get() == queue; });
    }

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<attached_device>> devices;
    std::vector<std::shared_ptr<change_queue>> listeners;
};

namespace {

using change_queue = device_table::change_queue;

class table_discovery_source : public discovery_source {
public:
    table_discovery_source(std::shared_ptr<device_table::shared_list> list, std::shared_ptr<change_queue> queue)
        : list_(std::move(list)), queue_(std::move(queue)) {}
    // Without this the list would hold on to the queue, and later changes would pile up in it
    // unread.
    ~table_discovery_source() override { list_->unregister(queue_.get()); }

    // Indices are positions at the time of the call: with three devices attached, detaching the
    // first moves the second from index 1 to 0.
    std::vector<enumerated_video_input> enumerate() override {
        std::vector<enumerated_video_input> found;
        int index = 0;
        for (auto& moniker : list_->monikers()) found.push_back({index++, std::move(moniker)});
        return found;
    }

    std::optional<std::string> wait_for_change() override {
        std::unique_lock lock(queue_->mutex);
        queue_->changed.wait(lock, [&] { return queue_->stopped || !queue_->paths.empty(); });
        // Tested before the paths, so a stop takes effect at once and changes still queued are not
        // delivered.
        if (queue_->stopped) return std::nullopt;
        std::string path = std::move(queue_->paths.front());
        queue_->paths.pop_front();
        return path;
    }

    void stop() override {
        {
            std::lock_guard lock(queue_->mutex);
            queue_->stopped = true;
        }
        queue_->changed.notify_all();
    }

private:
    std::shared_ptr<device_table::shared_list> list_;
    std::shared_ptr<change_queue> queue_;
};

}  // namespace

device_table::device_table() : list_(std::make_shared<shared_list>()) {
    grabber::install_device_registry(this);
}

device_table::~device_table() {
    grabber::remove_device_registry(this);
}

device_table& device_table::instance() {
    // Built by the first call, which thereby also installs the registry; concurrent first calls
    // wait until construction is done.
    static device_table table;
    return table;
}

std::shared_ptr<attached_device> device_table::attach(device_description description,
                                                      std::shared_ptr<frame_source> source) {
    if (!source) throw std::invalid_argument("simulated camera: no frame source");
    if (description.device_path.empty()) throw std::invalid_argument("simulated camera: empty device path");
    require_utf8(description.friendly_name, "friendly name");
    require_utf8(description.unique_name, "unique name");
    try {
        kvostd::util::utf8_to_wide(description.device_path);
    } catch (const std::range_error&) {
        throw std::invalid_argument("simulated camera: the device path is no UTF-8 text");
    }
    for (const auto& format : description.formats)
        if (!grabber::parse_video_format(format))
            throw std::invalid_argument("simulated camera: unknown format " + format);

    auto device = std::make_shared<attached_device>(std::move(description), std::move(source));
    // Read from the device because description has been moved from; the reference stays valid
    // while device is held.
    const std::string& path = device->description().device_path;
    {
        std::lock_guard lock(list_->mutex);
        for (const auto& present : list_->devices)
            if (present->description().device_path == path)
                throw std::invalid_argument("simulated camera: device path already attached: " + path);
        list_->devices.push_back(device);
        // Pushed under the list lock, so each queue receives changes in the order in which the
        // list underwent them.
        for (const auto& listener : list_->listeners) listener->push(path);
    }
    kvostd::util::log(kvostd::util::log_level::info, logger,
                      "simulated camera attached: " + kvostd::util::wide_to_utf8(device->description().friendly_name) +
                          " at " + path);
    return device;
}

bool device_table::detach(const std::string& device_path) {
    std::shared_ptr<attached_device> device;
    {
        std::lock_guard lock(list_->mutex);
        auto& devices = list_->devices;
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& present) {
            return present->description().device_path == device_path;
        });
        if (found == devices.end()) return false;
        // This copy keeps the device alive past the erase, for mark_detached and for a device_path
        // that refers into the device's own description, as in detach_all.
        device = *found;
        devices.erase(found);
        for (const auto& listener : list_->listeners) listener->push(device_path);
    }
    // Runs after the list lock is released, so waiting for a frame callback to end does not block
    // other users of the table.
    device->mark_detached();
    kvostd::util::log(kvostd::util::log_level::info, logger, "simulated camera detached: " + device_path);
    return true;
}

void device_table::detach_all() {
    // The loop walks a copy of the list, so detach can lock and erase freely; a device that
    // another thread removed meanwhile merely yields false.
    for (const auto& device : devices()) detach(device->description().device_path);
}

std::vector<std::shared_ptr<attached_device>> device_table::devices() const {
    std::lock_guard lock(list_->mutex);
    return list_->devices;
}

std::shared_ptr<attached_device> device_table::find(std::string_view device_path) const {
    std::lock_guard lock(list_->mutex);
    for (const auto& device : list_->devices)
        if (device->description().device_path == device_path) return device;
    return nullptr;
}

std::shared_ptr<attached_device> device_table::at(std::size_t index) const {
    std::lock_guard lock(list_->mutex);
    return index < list_->devices.size() ? list_->devices[index] : nullptr;
}

std::vector<video_input_moniker> device_table::monikers() const {
    return list_->monikers();
}

std::unique_ptr<discovery_source> device_table::open_discovery_source() {
    auto queue = std::make_shared<change_queue>();
    {
        std::lock_guard lock(list_->mutex);
        // Registered before the caller can enumerate, so a change between opening and the first
        // enumeration is queued and not missed. Devices attached earlier are not announced; they
        // show up only by enumerating.
        list_->listeners.push_back(queue);
    }
    return std::make_unique<table_discovery_source>(list_, std::move(queue));
}

}  // namespace kelvora::simulator::cameras
