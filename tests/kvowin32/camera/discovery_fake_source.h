#pragma once

// A scripted discovery source for the discovery tests: the test sets the
// devices an enumeration lists, queues change notifications, and waits until
// the discovery thread has processed them all.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/discovery_source.h"

namespace discovery_test {

namespace cg = kelvora::platform::camera_grabber;

// A device the source lists: its index, and the texts its bag reads.
struct listed_device {
    int index = -1;
    std::string name;
    std::string path;
};

// What every source opened over it sees. Each source has its own stop.
class fake_devices : public std::enable_shared_from_this<fake_devices> {
public:
    void list(std::vector<listed_device> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }

    void notify(std::string path) {
        {
            std::lock_guard lock(mutex_);
            changes_.push_back(std::move(path));
        }
        changed_.notify_all();
    }

    // Returns once every queued notification has been taken and processed:
    // the discovery thread waits for the next one.
    void settle() {
        std::unique_lock lock(mutex_);
        // The bound only ends a test that has gone wrong.
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return changes_.empty() && waiting_ > 0; }))
            throw std::runtime_error("the discovery thread did not take its notifications");
    }

    void fail_open_watch(bool fail) {
        std::lock_guard lock(mutex_);
        fail_open_ = fail;
    }
    void fail_add_watch(bool fail) {
        std::lock_guard lock(mutex_);
        fail_add_ = fail;
    }
    int sources_opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::unique_ptr<cg::discovery_source> open();

private:
    friend class fake_source;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<listed_device> devices_;
    std::deque<std::string> changes_;
    int waiting_ = 0;
    int opened_ = 0;
    bool fail_open_ = false;
    bool fail_add_ = false;
};

class fake_source : public cg::discovery_source {
public:
    explicit fake_source(std::shared_ptr<fake_devices> devices) : devices_(std::move(devices)) {}

    std::vector<cg::enumerated_video_input> enumerate() override {
        std::lock_guard lock(devices_->mutex_);
        std::vector<cg::enumerated_video_input> inputs;
        for (const auto& device : devices_->devices_) {
            const auto name = kelvora::kvostd::util::utf8_to_wide(device.name);
            const auto path = kelvora::kvostd::util::utf8_to_wide(device.path);
            auto bag = std::make_shared<cg::property_bag>([name, path](std::wstring_view property) {
                return std::optional<std::wstring>(property == L"FriendlyName" ? name : path);
            });
            inputs.push_back({device.index, cg::video_input_moniker([bag] { return bag; })});
        }
        return inputs;
    }
    bool open_watch() override {
        std::lock_guard lock(devices_->mutex_);
        return !devices_->fail_open_;
    }
    bool add_watch() override {
        std::lock_guard lock(devices_->mutex_);
        return !devices_->fail_add_;
    }
    std::optional<std::string> wait_for_change() override {
        std::unique_lock lock(devices_->mutex_);
        ++devices_->waiting_;
        devices_->changed_.notify_all();
        devices_->changed_.wait(lock, [&] { return stopped_ || !devices_->changes_.empty(); });
        --devices_->waiting_;
        if (stopped_) return std::nullopt;
        std::string path = std::move(devices_->changes_.front());
        devices_->changes_.pop_front();
        return path;
    }
    void stop() override {
        {
            std::lock_guard lock(devices_->mutex_);
            stopped_ = true;
        }
        devices_->changed_.notify_all();
    }

private:
    std::shared_ptr<fake_devices> devices_;
    bool stopped_ = false;  // guarded by the devices' mutex
};

inline std::unique_ptr<cg::discovery_source> fake_devices::open() {
    {
        std::lock_guard lock(mutex_);
        ++opened_;
    }
    return std::make_unique<fake_source>(shared_from_this());
}

inline listed_device device(int index, std::string name, std::string path) {
    return {index, std::move(name), std::move(path)};
}

}  // namespace discovery_test
