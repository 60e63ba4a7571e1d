// ozu: own translation unit (the one source here that uses the capture library: in a batch its
// type information would be needed by every program that links the library)
#include "kvostd/camera/property/opencv.h"

#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::property {

namespace {

const std::string ramp_logger = "camera::focus::opencv";
const std::string worker_logger = "camera::property::opencv::runner_thread";
const std::string opencv_property_logger = "camera::property::opencv";

// The classic locale keeps the decimal point a dot whatever the global locale is.
void log_focus_value(const char* what, double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << what << value;
    util::log(util::log_level::debug, ramp_logger, text.str());
}

}  // namespace

opencv::opencv(const capture_record& record, std::weak_ptr<cv::VideoCapture> capture)
    : property_base("opencv"),
      record_(record),
      capture_(std::move(capture)),
      worker_("camera::focus::opencv::ato", [](std::exception_ptr failure) {
          util::log(util::log_level::error, worker_logger, "Exception: " + util::exception_report(failure));
      }) {}

opencv::~opencv() {
    // Runs before the members are destroyed, so joining the worker does not wait on a ramp that
    // would otherwise go on writing its limit.
    stop_.request();
}

std::shared_ptr<cv::VideoCapture> opencv::capture() {
    auto capture = capture_.lock();
    if (!capture && !gone_logged_.exchange(true))
        util::log(util::log_level::warning, opencv_property_logger,
                  "the camera's capture is gone: property " + std::to_string(record_.value_id) + " does nothing");
    return capture;
}

bool opencv::available() {
    return true;
}

bool opencv::auto_available() {
    return false;
}

void opencv::set_auto(bool) {}

bool opencv::auto_enabled() {
    return false;
}

bool opencv::auto_mode_available() {
    return false;
}

bool opencv::auto_mode() {
    const auto capture = this->capture();
    return capture && capture->get(record_.auto_id) != 0.0;
}

bool opencv::one_push_available() {
    return false;
}

void opencv::do_value(double value) {
    if (const auto capture = this->capture()) capture->set(record_.value_id, value);
}

double opencv::device_value() {
    const auto capture = this->capture();
    return capture ? capture->get(record_.value_id) : record_.default_value;
}

double opencv::default_value() {
    return record_.default_value;
}

double opencv::min_value() {
    return record_.minimum;
}

double opencv::max_value() {
    return record_.maximum;
}

double opencv::step() {
    return record_.step;
}

bool opencv::has_value() {
    return true;
}

bool opencv::idle() {
    return true;
}

void opencv::auto_mode(bool enabled) {
    if (const auto capture = this->capture()) capture->set(record_.auto_id, enabled ? 1.0 : 0.0);
}

void opencv::one_push() {
    // The same write as auto_mode(true); nothing here takes it back, so automatic mode stays
    // requested until auto_mode(false).
    if (const auto capture = this->capture()) capture->set(record_.auto_id, 1.0);
}

void opencv::move(motion direction) {
    // An unknown direction returns before the stop request, leaving a running ramp as it is.
    if (direction != motion::stop && direction != motion::in && direction != motion::out) return;
    // The order matters: the request ends the running ramp, clear_queue then waits it out, and
    // only after that may the flag be cleared. Clearing it earlier could let the old ramp miss the
    // request and run on.
    stop_.request();
    worker_.clear_queue(true);
    if (direction == motion::stop) return;
    stop_.clear();
    // The lambda holds a plain this, which stays valid because the worker is joined before the
    // other members go.
    worker_.post([this, up = direction == motion::in] { run_ramp(up); });
}

void opencv::run_ramp(bool up) {
    auto capture = this->capture();
    if (!capture) return;
    double value = capture->get(record_.value_id);
    log_focus_value("start focus value ", value);
    ramp_step steps(record_.step);
    // A NaN reading fails the comparisons, so the loop ends without a set.
    while (!stop_.requested() && record_.minimum <= value && value <= record_.maximum) {
        // With step 4 and range 0 to 100, a ramp up from 90 sets 94, then 99 (step 5), then 100,
        // since 99 + 6.25 is cut to the maximum; it repeats 100 until stopped.
        value = steps.next(value, up, record_.minimum, record_.maximum);
        capture->set(record_.value_id, value);
        // Not held across the pause: the device may drop its capture meanwhile.
        capture.reset();
        stop_.wait_tick();
        // Locked anew each tick; null means the capture went during the pause, and the ramp ends
        // with the last value it set.
        capture = this->capture();
        if (!capture) break;
    }
    log_focus_value("stop focus value ", value);
}

}  // namespace kelvora::kvostd::camera::property
