/*
 * Switches the live picture between cameras and routes the chosen camera's signals to the view
 * hooks. A switch runs in three steps under the recursive model mutex: begin_camera_change records
 * and announces it, show_camera swaps the camera, illumination and laser handles, and
 * camera_changed drops the old wiring and connects the new. The progress item opened in the first
 * step normally ends with the first frame delivered, and failure paths end it themselves. A start
 * or end of the lens correction reruns the wiring step alone, because it changes where the
 * overview picture comes from. The progress handle has its own mutex, so a frame thread can finish
 * it without holding the model.
 */
#include "application/video_stream.h"

#include <atomic>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/property/property_base.h"
#include "kvostd/illumination/device.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

using kvostd::camera::camera_device_category;

void video_stream_debug(const std::string& text) {
    kvostd::util::log(kvostd::util::log_level::debug, "video_stream", text);
}

// The text after "Connecting to "; empty for a value outside the kinds.
const char* video_stream_kind_name(camera_device_category kind) {
    switch (kind) {
        case camera_device_category::unknown:
            return "Unknown";
        case camera_device_category::simulation:
            return "Simulation";
        case camera_device_category::top_view:
            return "Top View";
        case camera_device_category::side_view:
            return "Side View";
        case camera_device_category::all_view:
            return "All View";
        case camera_device_category::overview:
            return "Overview";
        case camera_device_category::umv:
            return "UMV";
    }
    return "";
}

// Keeps restore_camera from passing on the initial 0 or a category that has no case of its own in
// show_camera, whose default branch would show the microscope camera for it.
bool video_stream_shown_kind(int kind) {
    return kind == 2 || kind == 3 || kind == 5 || kind == 6;
}

// Counts a frame delivery from before it tries the model until after it has
// let the model go.
class frame_delivery {
public:
    explicit frame_delivery(std::atomic<int>& count) : count_(count) { ++count_; }
    ~frame_delivery() { --count_; }
    frame_delivery(const frame_delivery&) = delete;
    frame_delivery& operator=(const frame_delivery&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

video_stream::video_stream() = default;

video_stream::~video_stream() {
    // The slots capture this, so they are disconnected before any member they use is destroyed.
    release_connections();
    // A change still waiting for its first frame would otherwise stay on the
    // status bar as running.
    finish_progress();
}

void video_stream::release_connections() {
    // Not under the model mutex: the lens-correction state slot takes it,
    // and a disconnect waits for a running slot.
    lens_correction_state_connection_.disconnect();
    cameras_changed_connection_.disconnect();
    left_click_connection_.disconnect();
    event_connection_.disconnect();
    frame_connection_.disconnect();
    exposure_connection_.disconnect();
    gain_connection_.disconnect();
    frame_received_connection_.disconnect();
    laser_connection_.disconnect();
}

my_ozu_workflow_manager& video_stream::manager() const {
    // Dereferences session_ unchecked, so whatever reaches this needs init to have run;
    // is_camera_view_ready tests the pointer first for that reason.
    return *session_->workflow_manager();
}

void video_stream::init(my_ozu_session& session) {
    if (session_ != nullptr) return;
    // Set before the connections are made, because manager() reads it.
    session_ = &session;
    lens_correction_state_connection_ = manager().lens_correction().signals_pi().on_state_changed.connect(
        [this](kvostd::workflow::lens_correction_workflow_common::state state) {
            lens_correction_state_changed(static_cast<std::int32_t>(state));
        });
    cameras_changed_connection_ =
        manager().camera_view().signals_pi().cameras_changed.connect([this] { on_cameras_changed(); });
}

// Acts on the edges of state 1 only. For the sequence 0, 1, 1, 2, 0 the camera is rewired at the
// first 1 and at the 2; the repeated 1 and the final 0 find the flag already right and do nothing.
void video_stream::lens_correction_state_changed(std::int32_t state) {
    std::lock_guard lock(mutex_);
    const bool running = lens_correction_running_.load();
    if (state == 1 && !running) {
        // Stored before camera_changed, which reads the flag to choose between the correction's
        // previews and the camera's own frames.
        lens_correction_running_.store(true);
        camera_changed();
    } else if ((state == 0 || state == 2) && running) {
        lens_correction_running_.store(false);
        camera_changed();
    }
}

bool video_stream::is_camera_view_ready() const {
    return session_ != nullptr && manager().camera_view().initialized();
}

bool video_stream::is_camera_available(int kind) const {
    if (!is_camera_view_ready()) return false;
    auto& view = manager().camera_view();
    switch (kind) {
        case 2:
            return view.camera_device_category2().is_ready();
        case 3:
            return view.camera_device_category3().is_ready();
        case 5:
            return view.first_module_camera().is_ready();
        case 6:
            return view.second_module_camera().is_ready();
        default:
            return false;
    }
}

void video_stream::show_top_camera() {
    show_camera(2);
}
void video_stream::show_side_camera() {
    show_camera(3);
}
void video_stream::show_overview_camera() {
    show_camera(5);
}
void video_stream::show_microscope_camera() {
    show_camera(6);
}

void video_stream::restore_camera() {
    // The kind is passed by value, since begin_camera_change overwrites previous_camera_ on the
    // way. With live camera 2 shown and 6 remembered, this shows 6 and remembers 2, so a second
    // call goes back if 6 is live by then.
    if (video_stream_shown_kind(previous_camera_)) show_camera(previous_camera_);
}

void video_stream::show_camera(int kind) {
    if (!is_camera_view_ready()) return;
    // Held from the first step: the frame slots read camera_ under it.
    std::lock_guard lock(mutex_);
    // Choosing the camera already shown leaves its wiring alone and starts no progress item.
    if (camera_ && static_cast<int>(camera_.category()) == kind) return;
    // Must come before the handles are replaced: it reads the outgoing camera's category for
    // restore_camera. It also drops the click connection and clears the crosshair, so the cases
    // below set up just what their camera needs.
    begin_camera_change();
    auto& view = manager().camera_view();
    // Connected for kinds 5 and 6 alone. With the top or side view shown, a click is still emitted
    // on left_click_signal but moves no stage. The slot discards the result of handle_left_click.
    const auto connect_centring = [this] {
        left_click_connection_ = left_click_signal.connect([this](double x, double y) { handle_left_click(x, y); });
    };
    switch (kind) {
        case 2:
            camera_ = view.camera_device_category2();
            illumination_ = view.illumination();
            laser_device_ = view.laser_device();
            break;
        case 3:
            camera_ = view.camera_device_category3();
            // Opened ahead of camera_changed, which returns at its readiness check before it
            // reaches its own open().
            camera_.open();
            illumination_ = view.illumination();
            laser_device_ = view.laser_device();
            break;
        case 5:
            camera_ = view.first_module_camera();
            connect_centring();
            // Without the resets the previous camera's handles would stay in use. With them empty,
            // has_illumination and has_laser_support answer false and the setters do nothing.
            illumination_.reset();
            laser_device_.reset();
            crosshair_.store(false);
            break;
        // Stands for kind 6: the show functions pass 2, 3, 5 or 6, and restore_camera filters its
        // value to the same set.
        default:
            camera_ = view.second_module_camera();
            connect_centring();
            crosshair_.store(true);
            illumination_ = view.illumination();
            laser_device_ = view.laser_device();
            break;
    }
    camera_changed();
}

void video_stream::release_camera() {
    std::lock_guard lock(mutex_);
    if (!camera_.is_ready() || !camera_.is_live()) return;
    // Called while camera_ is still held, so the released camera is remembered and restore_camera
    // can bring it back.
    begin_camera_change();
    camera_ = {};
    illumination_.reset();
    laser_device_.reset();
    // Run on the empty handle as well: it drops the released camera's connections and, with no
    // camera ready, finishes the progress item just started.
    camera_changed();
}

void video_stream::start_progress_tracker() {
    video_stream_debug("start_progress_tracker()");
    std::lock_guard lock(progress_mutex_);
    // Ends the item of a change that is still waiting for its first frame before its handle is
    // overwritten.
    progress_tracker_.finish();
    progress_tracker_ = kvostd::app_framework::app_progress::instance().add_item("Changing Camera");
    progress_tracker_.set_expected_duration(15);
    progress_tracker_.start();
}

void video_stream::finish_progress() {
    std::lock_guard lock(progress_mutex_);
    progress_tracker_.finish();
}

void video_stream::begin_camera_change() {
    std::lock_guard lock(mutex_);
    start_progress_tracker();
    // An empty or stopped camera leaves the older value in place, so showing another camera after
    // release_camera does not erase the one to restore.
    if (camera_.is_live()) previous_camera_ = static_cast<int>(camera_.category());
    left_click_connection_.disconnect();
    crosshair_.store(false);
    // The hook runs with the model mutex held, so it must not wait for another thread that needs
    // the model.
    on_camera_change_started();
}

void video_stream::camera_changed() {
    std::lock_guard lock(mutex_);
    // This waits for a frame slot that is still running while the mutex is held here. It ends
    // because those slots only try the mutex and give up; a blocking lock in them would deadlock.
    disconnect();
    laser_connection_.disconnect();
    frame_received_connection_.disconnect();
    // The old connections are gone by now, so no frame can end the progress item and it is
    // finished here.
    if (!camera_.is_ready()) {
        video_stream_debug("camera_changed() not connected: " + camera_.name());
        finish_progress();
        return;
    }
    video_stream_debug("camera_changed() " + camera_.name());
    {
        std::lock_guard progress_lock(progress_mutex_);
        progress_tracker_.set_message(std::string("Connecting to ") + video_stream_kind_name(camera_.category()));
    }
    if (laser_device_)
        laser_connection_ = laser_device_->laser_changed.connect([this](bool on) { on_laser_changed(on); });
    on_laser_changed(true);

    // Just the overview picture is replaced by the correction's previews; with another camera
    // shown, its own frames continue during a correction.
    if (lens_correction_running_.load() && camera_.category() == camera_device_category::overview) {
        frame_connection_ =
            manager().lens_correction().signals_pi().on_preview.connect([this] { deliver_lens_correction_frame(); });
    } else {
        frame_connection_ = camera_.signals().new_frame->connect([this] { deliver_camera_frame(); });
    }
    event_connection_ = camera_.signals().events->connect(
        [this](const kvostd::camera::event_reason& reason) { on_camera_event(reason); });
    // The slots hold their property weakly: the property owns the signal that
    // holds them, and a disconnected slot lives on until that signal's next
    // emit, so a strong handle would keep the property, and the device
    // behind it, alive for good.
    const auto exposure = camera_.exposure();
    // A new value turns automatic control off before the view is told. If the property is already
    // gone, the value is still reported.
    exposure_connection_ = exposure.connect_value_changed(
        [this, weak = std::weak_ptr<kvostd::camera::property::property_base>(exposure.get())](const double& value) {
            if (const auto property = weak.lock()) property->auto_mode(false);
            on_exposure_changed(value);
        });
    const auto gain = camera_.gain();
    gain_connection_ = gain.connect_value_changed(
        [this, weak = std::weak_ptr<kvostd::camera::property::property_base>(gain.get())](const double& value) {
            if (const auto property = weak.lock()) property->auto_mode(false);
            on_gain_changed(value);
        });
    // Carries lens changes, not frames. disconnect() does not cover it, so camera_changed and
    // release_connections drop it themselves.
    frame_received_connection_ = camera_.connect_lens_changed([this] { on_camera_updated(); });

    // Opened after the slots are connected, so that an event raised by the opening finds its slot.
    camera_.open();
    on_camera_updated();
    gain.auto_mode(false);
    exposure.auto_mode(false);
    // A camera that is still ready keeps its progress item running until a frame arrives.
    if (!camera_.is_ready()) {
        finish_progress();
        video_stream_debug("camera_changed() progress_tracker_.done();");
    }
}

void video_stream::deliver_camera_frame() {
    {
        // Declared before the lock and so destroyed after it: the count stays above zero for as
        // long as this delivery holds the mutex, which show_current_frame relies on.
        const frame_delivery delivering(frames_in_delivery_);
        std::unique_lock lock(mutex_, std::try_to_lock);
        // Returns without finishing the progress item, because a frame dropped during a change has
        // shown nothing yet.
        if (!lock.owns_lock()) return;
        // The hook runs on the camera's thread under the model mutex. It must not wait for the GUI
        // thread, which may itself be waiting in a disconnect for this slot to end.
        if (shows_frames()) on_frame(camera_.last_frame());
    }
    // Also reached when the view shows no frames, so a camera change behind a hidden picture still
    // ends.
    finish_progress();
}

void video_stream::show_current_frame() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    // A frame on its way holds the model only for a moment: the newest frame
    // is shown after it. A camera change holding the model is not waited for.
    while (!lock.owns_lock() && frames_in_delivery_.load() > 0) {
        std::this_thread::yield();
        // The result is read through owns_lock in the loop condition. If a delivery holds the
        // mutex, the count is 1 and the loop retries; if a camera change holds it and no delivery
        // is under way, the count is 0 and the loop ends without the lock.
        static_cast<void>(lock.try_lock());
    }
    if (!lock.owns_lock()) return;
    // The lens correction's previews come as it takes them.
    if (lens_correction_running_.load() && camera_.category() == camera_device_category::overview) return;
    if (camera_.is_live()) on_frame(camera_.last_frame());
}

void video_stream::deliver_lens_correction_frame() {
    {
        const frame_delivery delivering(frames_in_delivery_);
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) on_frame(manager().lens_correction().preview_image());
    }
    // Also for a dropped frame: the correction's frames arrive while the
    // change that routed them is still under way.
    finish_progress();
}

bool video_stream::handle_left_click(double x, double y) {
    video_stream_debug(fmt::format("handle_left_click() x:{}; y:{}", x, y));
    auto& lens_correlation = manager().lens_stage_correlation();
    auto& cantilever_correlation = manager().cantilever_stage_correlation();
    const kvostd::math::point_xy_template<double> point{x, y};
    // Recorded before the checks below, so a click that is refused with false still moves the
    // reference marker for the current lens.
    cantilever_correlation.set_reference_marker_position(point, camera_.current_lens().uid());
    if (lens_correlation.running() || lens_correlation.correlated())
        lens_correlation.properties().selected_image_position = point;
    const auto status = manager().camera_stage_calibration().status();
    // The stage moves only when the lens correlation is known and neither correlation nor the
    // automated spectroscopy is busy. A click at (320, 240) during a spectroscopy run sets the
    // marker, and the selected position if correlated, then returns false.
    if (!lens_correlation.idle() || !lens_correlation.correlated() || !cantilever_correlation.idle() ||
        !manager().automated_spec().idle())
        return false;
    if (status == kvostd::workflow::camera_stage_calibration_workflow_common::state::idle_lens_stage_correlation)
        return true;
    video_stream_debug("handle_left_click() lens_stage_correlation().move_to_center({x, y});");
    lens_correlation.move_to_center(point);
    return true;
}

void video_stream::left_click(double x, double y) {
    left_click_signal.emit(x, y);
}
void video_stream::right_click(double x, double y) {
    right_click_signal.emit(x, y);
}

bool video_stream::is_camera_connected() const {
    std::lock_guard lock(mutex_);
    return camera_.is_ready();
}

kvostd::camera::camera_device video_stream::camera() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the handle, so the accessors below talk to the device without holding the
    // mutex, and a switch meanwhile does not replace the handle they are using.
    return camera_;
}

void video_stream::disconnect() {
    event_connection_.disconnect();
    frame_connection_.disconnect();
    exposure_connection_.disconnect();
    gain_connection_.disconnect();
}

std::string video_stream::current_lens_name() const {
    return camera().current_lens().name();
}

std::vector<std::string> video_stream::lens_names() const {
    std::vector<std::string> names;
    for (const auto& lens : camera().lenses()) names.push_back(lens.name());
    return names;
}

double video_stream::exposure() const {
    return camera().exposure().value();
}
void video_stream::set_exposure(double value) {
    camera().exposure().value(value);
}
double video_stream::gain() const {
    return camera().gain().value();
}
void video_stream::set_gain(double value) {
    camera().gain().value(value);
}
void video_stream::focus_in() {
    camera().focus().move_in();
}
void video_stream::focus_out() {
    camera().focus().move_out();
}
void video_stream::focus_stop() {
    camera().focus().stop();
}
bool video_stream::focus_supported() const {
    return camera().focus().available();
}

bool video_stream::has_illumination() const {
    return static_cast<bool>(illumination_);
}

unsigned video_stream::illumination() const {
    // 0 stands for a missing device as well as for a reading of 0; has_illumination tells them
    // apart.
    return illumination_ ? static_cast<unsigned>(illumination_->illumination()) : 0u;
}

void video_stream::set_illumination(unsigned value) {
    if (illumination_) illumination_->illumination(static_cast<int>(value));
}

bool video_stream::laser_on() const {
    return laser_device_ && laser_device_->laser_on();
}

void video_stream::set_laser(int on) {
    // A value other than 1 switches the laser off, so 2 does the same as 0.
    if (laser_device_) laser_device_->set_laser_on(on == 1);
}

bool video_stream::has_laser_support() const {
    return laser_device_ && laser_device_->laser_controllable();
}

kvostd::math::point_xy_template<double> video_stream::cantilever_position() const {
    // Asked per lens, by the identifier of the lens now in use, so the answer can change with the
    // lens.
    return manager().cantilever_stage_correlation().cantilever_position(camera().current_lens().uid());
}

kvostd::math::point_xy_template<double> video_stream::crosshair_point() const {
    return manager().cantilever_stage_correlation().centring_target(camera().current_lens().uid());
}

bool video_stream::correlation_point_visible() const {
    using kvostd::math::point_xy_template;
    const auto state = manager().main_workflow().state();
    if (state != my_ozu_workflow_common::state::idle_calibrating_camera_stage &&
        state != my_ozu_workflow_common::state::running_calibrating_camera_stage)
        return false;
    auto& lens_correlation = manager().lens_stage_correlation();
    // (0, 0) stands for no point chosen. In a calibrating state with init_mode 1, a point at (120,
    // 80) is visible, while one at exactly (0, 0) is not.
    return lens_correlation.properties().selected_image_position != point_xy_template<double>{0.0, 0.0} &&
           lens_correlation.init_mode() == 1;
}

kvostd::workflow::lens_stage_correlation_workflow& video_stream::lens_stage_correlation() const {
    return manager().lens_stage_correlation();
}

}  // namespace kelvora::my_ozu::application
