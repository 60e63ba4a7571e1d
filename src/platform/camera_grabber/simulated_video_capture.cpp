// ozu: own translation unit (derives from OpenCV's capture: in a batch it would make every program
// that links the library load the capture library and its dependencies at start)
#include "platform/camera_grabber/simulated_video_capture.h"

#include <shared_mutex>

#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/device_registry.h"
#include "platform/camera_grabber/video_format.h"

namespace kelvora::platform::camera_grabber {

namespace {

struct property_range {
    double minimum;
    double maximum;
};

// The keys match those that open fills in, so every property that set accepts has a starting value
// to read back.
const std::map<int, property_range>& property_ranges() {
    static const std::map<int, property_range> ranges{
        {cv::CAP_PROP_FRAME_WIDTH, {1, 4096}}, {cv::CAP_PROP_FRAME_HEIGHT, {1, 4096}},
        {cv::CAP_PROP_FPS, {1, 120}},          {cv::CAP_PROP_GAIN, {0, 63}},
        {cv::CAP_PROP_EXPOSURE, {-13, -2}},    {cv::CAP_PROP_FOCUS, {0, 1000}},
        {cv::CAP_PROP_AUTOFOCUS, {0, 1}},
    };
    return ranges;
}

}  // namespace

// The qualified call names this class's release, the one a virtual call from a destructor would
// reach anyway.
simulated_video_capture::~simulated_video_capture() {
    simulated_video_capture::release();
}

// The old device is dropped before the outcome is known, so a negative index or a missing table
// leaves the capture closed. The API preference is ignored. Every successful open restores the
// starting properties and counts frames from 0 again.
bool simulated_video_capture::open(int index, int) {
    const auto* registry = installed_device_registry();
    auto device = registry && index >= 0 ? registry->at(static_cast<std::size_t>(index)) : nullptr;
    std::lock_guard lock(mutex_);
    device_.reset();
    if (!device) return false;
    const auto& formats = device->description().formats;
    const frame_size size = formats.empty() ? frame_size{640, 480} : *parse_video_format(formats.front());
    properties_ = {
        {cv::CAP_PROP_FRAME_WIDTH, size.width}, {cv::CAP_PROP_FRAME_HEIGHT, size.height},
        {cv::CAP_PROP_FPS, 30},                 {cv::CAP_PROP_GAIN, 1},
        {cv::CAP_PROP_EXPOSURE, -5},            {cv::CAP_PROP_FOCUS, 5},
        {cv::CAP_PROP_AUTOFOCUS, 0},
    };
    device_ = std::move(device);
    frames_read_ = 0;
    grabbed_ = false;
    return true;
}

bool simulated_video_capture::open(int index, int api_preference, const std::vector<int>&) {
    return open(index, api_preference);
}

// Opening by name still closes a device that was open.
bool simulated_video_capture::open(const cv::String&, int) {
    release();
    return false;
}

bool simulated_video_capture::open(const cv::String& filename, int api_preference, const std::vector<int>&) {
    return open(filename, api_preference);
}

bool simulated_video_capture::isOpened() const {
    std::lock_guard lock(mutex_);
    return device_ != nullptr;
}

void simulated_video_capture::release() {
    std::lock_guard lock(mutex_);
    device_.reset();
    grabbed_ = false;
}

// Draws nothing: it only notes that an attached device was there, and retrieve does the drawing.
bool simulated_video_capture::grab() {
    std::lock_guard lock(mutex_);
    grabbed_ = device_ && device_->is_attached();
    return grabbed_;
}

// Uses up the grab, so a second retrieve without a new grab fails. The mutex is held until the
// frame is drawn, so set, get and release on other threads wait and the size can't change midway.
bool simulated_video_capture::retrieve(cv::OutputArray image, int) {
    std::lock_guard lock(mutex_);
    if (!grabbed_ || !device_) {
        image.release();
        return false;
    }
    grabbed_ = false;
    // Detaching waits for a frame being drawn, and no frame is drawn after.
    std::shared_lock running_frame(device_->frame_gate());
    // The device may have been detached between grab and here, so the test is repeated once the
    // gate is held.
    if (!device_->is_attached()) {
        image.release();
        return false;
    }
    image.create(static_cast<int>(properties_[cv::CAP_PROP_FRAME_HEIGHT]),
                 static_cast<int>(properties_[cv::CAP_PROP_FRAME_WIDTH]), CV_8UC3);
    cv::Mat target = image.getMat();
    // The counter advances only here, so failed reads leave no gap: the first frame drawn after
    // open is number 0.
    device_->source().render({frames_read_++, kvostd::mt::now()}, target);
    return true;
}

bool simulated_video_capture::read(cv::OutputArray image) {
    if (grab()) return retrieve(image);
    image.release();
    return false;
}

bool simulated_video_capture::set(int property, double value) {
    const auto range = property_ranges().find(property);
    // Written as a negated in-range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (range == property_ranges().end() || !(value >= range->second.minimum && value <= range->second.maximum))
        return false;
    std::lock_guard lock(mutex_);
    if (!device_) return false;
    // Sizes and rates are whole numbers on a real device as well.
    const bool whole = property == cv::CAP_PROP_FRAME_WIDTH || property == cv::CAP_PROP_FRAME_HEIGHT;
    // The range test ran on the untruncated value: a width of 640.9 is stored as 640, while 4096.5
    // was already refused.
    properties_[property] = whole ? static_cast<double>(static_cast<int>(value)) : value;
    return true;
}

double simulated_video_capture::get(int property) const {
    std::lock_guard lock(mutex_);
    if (!device_) return 0;
    const auto found = properties_.find(property);
    return found == properties_.end() ? 0 : found->second;
}

std::unique_ptr<cv::VideoCapture> make_simulated_video_capture() {
    return std::make_unique<simulated_video_capture>();
}

}  // namespace kelvora::platform::camera_grabber
