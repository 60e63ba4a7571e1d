#pragma once

// Exposure, gain or focus of a camera reached through OpenCV's video
// capture: the value is one capture property, its automatic mode another
// (for exposure and gain the same one, so any non-zero value reads as
// automatic), and range, default and step are fixed per camera model.
//
// `move` ramps the value in (up) or out (down) on the property's own
// worker, one capture set per 200 ms tick, until it is stopped (see
// ramp.h); a ramp that starts outside the range ends at once. It logs its
// start and end value at debug level under "camera::focus::opencv"; what
// escapes a ramp is logged under "camera::property::opencv::runner_thread"
// and the worker goes on. Capture sets are not checked: OpenCV answers false
// for what a back end does not support.
//
// The capture belongs to the camera device, which reads frames from it on
// another thread; a handle to the property may outlive the device, so the
// property holds the capture weakly. Once it is gone, reads give the
// record's default (0 for the automatic mode), sets and ramps do nothing,
// logged once at warning under "camera::property::opencv". `move` is called
// from one thread at a time and blocks until the ramp it replaces has ended.

#include <atomic>
#include <cstdint>
#include <memory>

#include <opencv2/videoio.hpp>

#include "kvostd/camera/property/property_base.h"
#include "kvostd/camera/property/ramp.h"
#include "kvostd/mt/active_thread_object.h"

namespace kelvora::kvostd::camera::property {

class opencv final : public property_base {
public:
    // Capture property numbers and the value range of one property.
    struct capture_record {
        std::int32_t value_id = 0;
        std::int32_t auto_id = 0;
        double minimum = 0;
        double maximum = 0;
        double default_value = 0;
        double step = 0;
    };

    opencv(const capture_record& record, std::weak_ptr<cv::VideoCapture> capture);
    // Ends a running ramp at its next check and joins the worker.
    ~opencv() override;

    bool available() override;
    bool auto_available() override;
    void set_auto(bool enabled) override;
    bool auto_enabled() override;
    bool auto_mode_available() override;
    // The auto property reads non-zero; NaN (not supported) counts as on.
    bool auto_mode() override;
    bool one_push_available() override;

protected:
    void do_value(double value) override;

public:
    double device_value() override;
    double default_value() override;
    double min_value() override;
    double max_value() override;
    double step() override;
    bool has_value() override;
    bool idle() override;
    void auto_mode(bool enabled) override;
    void one_push() override;
    void move(motion direction) override;

private:
    void run_ramp(bool up);
    // Null once the device has dropped its capture.
    std::shared_ptr<cv::VideoCapture> capture();

    const capture_record record_;
    const std::weak_ptr<cv::VideoCapture> capture_;
    std::atomic<bool> gone_logged_{false};
    ramp_stop stop_;
    // Last, so that it is joined before anything its ramps touch goes.
    mt::active_thread_object worker_;
};

}  // namespace kelvora::kvostd::camera::property
