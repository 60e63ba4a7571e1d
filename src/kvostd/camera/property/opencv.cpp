// ozu: own translation unit (the one source here that uses the capture library: in a batch its
// type information would be needed by every program that links the library)
#include "kvostd/camera/property/opencv.h"

#include <locale>
#include <sstream>
#include <string>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::property {

namespace {

const std::string ramp_logger = "camera::focus::opencv";
const std::string worker_logger = "camera::property::opencv::runner_thread";

void log_focus_value(const char* what, double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << what << value;
    util::log(util::log_level::debug, ramp_logger, text.str());
}

}  // namespace

opencv::opencv(const capture_record& record, cv::VideoCapture* capture)
    : property_base("opencv"),
      record_(record),
      capture_(capture),
      worker_("camera::focus::opencv::ato", [](std::exception_ptr failure) {
          util::log(util::log_level::error, worker_logger, "Exception: " + util::exception_report(failure));
      }) {}

opencv::~opencv() {
    stop_.request();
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
    return capture_->get(record_.auto_id) != 0.0;
}

bool opencv::one_push_available() {
    return false;
}

void opencv::do_value(double value) {
    capture_->set(record_.value_id, value);
}

double opencv::device_value() {
    return capture_->get(record_.value_id);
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
    capture_->set(record_.auto_id, enabled ? 1.0 : 0.0);
}

void opencv::one_push() {
    capture_->set(record_.auto_id, 1.0);
}

void opencv::move(motion direction) {
    if (direction != motion::stop && direction != motion::in && direction != motion::out) return;
    stop_.request();
    worker_.clear_queue(true);
    if (direction == motion::stop) return;
    stop_.clear();
    worker_.post([this, up = direction == motion::in] { run_ramp(up); });
}

void opencv::run_ramp(bool up) {
    double value = capture_->get(record_.value_id);
    log_focus_value("start focus value ", value);
    ramp_step steps(record_.step);
    while (!stop_.requested() && record_.minimum <= value && value <= record_.maximum) {
        value = steps.next(value, up, record_.minimum, record_.maximum);
        capture_->set(record_.value_id, value);
        stop_.wait_tick();
    }
    log_focus_value("stop focus value ", value);
}

}  // namespace kelvora::kvostd::camera::property
