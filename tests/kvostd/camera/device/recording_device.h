#pragma once

// A camera device for tests: its open, live and connected answers and its
// frame rate are set by the test, and every action the base asks of it is
// recorded in order. The script outlives the device, so a test can still
// read it after the device is gone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/camera/device/base.h"

namespace camera_device_test {

namespace cam = kelvora::kvostd::camera;

struct device_script {
    std::atomic<bool> open{true};
    std::atomic<bool> live{false};
    std::atomic<bool> connected{true};
    std::atomic<std::int32_t> fps{5};
    std::atomic<bool> uses_frame_tick{true};
    // Runs inside do_init, on the worker.
    std::function<void()> on_init;
    // Set once the device's destructor has run to its end.
    std::atomic<bool> destroyed{false};

    void record(std::string action) {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }

    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }

    void forget() {
        std::lock_guard lock(mutex_);
        actions_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> actions_;
};

class recording_device final : public cam::device::base {
public:
    recording_device(const cam::camera_info& info, std::shared_ptr<device_script> script)
        : base(info), script_(std::move(script)) {}

    ~recording_device() override {
        stop_worker();
        script_->destroyed = true;
    }

    // Returns once every task posted so far has run (false after a generous
    // guard time, so that a hang fails instead of blocking the suite).
    bool drain() {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        post_task([done] { done->set_value(); });
        return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    bool is_stopping() const { return stopping(); }

    using base::publish_frame;
    using base::set_undeveloped_frame;

protected:
    bool do_uses_frame_tick(unsigned) override { return script_->uses_frame_tick; }
    bool do_supports_lens_correction() override { return true; }
    bool do_is_open() override { return script_->open; }
    void do_init(const cam::camera_info& info) override {
        script_->record("init");
        set_camera_info(info);
        if (script_->on_init) script_->on_init();
    }
    bool do_is_live() override { return script_->live; }
    bool do_is_connected() override { return script_->connected; }
    void do_set_video_settings(const cam::device::video_settings& settings) override { settings_ = settings; }
    const cam::device::video_settings& do_video_settings() override { return settings_; }
    void do_video_format(unsigned index) override { script_->record("video_format " + std::to_string(index)); }
    std::int32_t do_fps() override { return script_->fps; }
    void do_fps(std::int32_t fps) override { script_->fps = fps; }
    cam::camera_property do_focus() override { return {}; }
    cam::camera_property do_exposure() override { return {}; }
    cam::camera_property do_gain() override { return {}; }
    void do_start_live() override {
        script_->record("start_live at index " + std::to_string(info().index));
        script_->live = true;
    }
    void do_stop_live() override {
        script_->record("stop_live");
        script_->live = false;
    }
    void do_grab_frame() override { script_->record("grab"); }
    void do_prepare_connection() override { script_->record("prepare_connection"); }
    void do_connect() override { script_->record("connect"); }
    void do_prepare_disconnect() override { script_->record("prepare_disconnect"); }
    void do_close() override { script_->record("close"); }

private:
    std::shared_ptr<device_script> script_;
    cam::device::video_settings settings_;
};

}  // namespace camera_device_test
