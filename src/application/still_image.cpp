/*
 * Links the picture of the experiment to the spectroscopy workflow. After init has connected the
 * slots, changes in the workflows arrive as on_... calls, while the operator's edits go the other
 * way, through checks of the workflow's state. The connections and the held image have separate
 * mutexes. The methods that reach a workflow fetch the manager anew through still_image_manager,
 * so they throw std::logic_error before init.
 */
#include "application/still_image.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const still_image_logger = "still_image";

// fmt writes numbers the same in every locale.
std::string still_image_position_text(const char* operation, double x, double y) {
    // For example, "add_grid", 1.5 and -0.25 give "add_grid() x:1.5  y:-0.25".
    return fmt::format("{}() x:{}  y:{}", operation, x, y);
}

my_ozu_workflow_manager& still_image_manager(my_ozu_session* session) {
    if (session == nullptr || session->workflow_manager() == nullptr)
        KVO_THROW(std::logic_error("still_image: used before init with a started session"));
    return *session->workflow_manager();
}

}  // namespace

// The slots capture a plain this, so they have to be disconnected before the members they use are
// destroyed.
still_image::~still_image() {
    release_connections();
    // The picture goes with the members, after no slot can run any more.
}

void still_image::release_connections() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connections_.clear();
}

// Call it once: a second call would add a second set of slots beside the first. The session is
// kept as a pointer and must outlive the use of this object.
void still_image::init(my_ozu_session& session) {
    session_ = &session;
    auto& manager = still_image_manager(session_);
    auto& automated = manager.automated_spec();
    auto& correlation = manager.cantilever_stage_correlation().properties();
    const auto signals = automated.signals_pi();
    {
        // Held until the last slot is connected, so a release from another thread waits and then
        // clears the complete list.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        connections_.push_back(signals.on_spec_map_list_changed.connect([this] { on_grids_changed(); }));
        // Every selection refreshes, none (all ones) included: a removal is
        // signalled only as that.
        connections_.push_back(signals.on_grid_selected.connect([this](std::uint64_t) { on_grids_changed(); }));
        // The slot keeps a reference to the automated workflow, so the connection must be gone
        // before the manager releases that workflow.
        connections_.push_back(signals.on_experiment_image_changed.connect([this, &automated] {
            auto image = automated.experiment_image();
            {
                std::lock_guard<std::mutex> image_lock(image_mutex_);
                experiment_image_ = image;
            }
            // Called after image_lock has been released: image_mutex_ is not recursive, and
            // held_image, which add_grid and move_to_position use, locks it again.
            on_experiment_image_changed(image);
        }));
        connections_.push_back(correlation.possible_experiment_area.value_changed().connect(
            [this](cv::Rect_<double> area) { on_experiment_area_changed(area); }));
        connections_.push_back(correlation.image_cantilever_position.value_changed().connect(
            [this](kvostd::math::point_xy_template<double> position) { on_cantilever_position_changed(position); }));
    }
    // Read only after the slots are connected, so a change during init is not missed; at worst the
    // same image is handled twice.
    auto image = automated.experiment_image();
    {
        std::lock_guard<std::mutex> image_lock(image_mutex_);
        experiment_image_ = image;
    }
    on_experiment_image_changed(image);
}

// Returns a copy made under the lock, so the caller can go on using it while a slot replaces the
// member.
still_image::experiment_image_type still_image::held_image() const {
    std::lock_guard<std::mutex> image_lock(image_mutex_);
    return experiment_image_;
}

namespace {

// Without an image the key is a default-constructed one.
kvostd::core::system_key still_image_system_of(const still_image::experiment_image_type& image) {
    return image ? image->system_key() : kvostd::core::system_key{};
}

}  // namespace

// A running measurement is tested first and answered with a message; a read-only set-up leaves
// just a log line. Otherwise the position goes on with the system key of the image held at that
// moment.
void still_image::add_grid(double x, double y) {
    util::log(util::log_level::debug, still_image_logger, still_image_position_text("add_grid", x, y));
    auto& manager = still_image_manager(session_);
    auto& automated = manager.automated_spec();
    if (automated.running()) {
        kvostd::app_framework::send_message(
            kvostd::app_framework::app_messages::instance(),
            kvostd::app_framework::message_base<0>{"Cannot add grid during measurement", {}});
        return;
    }
    if (is_setup_read_only()) {
        util::log(util::log_level::debug, still_image_logger, "add_grid() Is in read only mode");
        return;
    }
    automated.add_grid(x, y, still_image_system_of(held_image()));
}

void still_image::remove_grid(std::uint64_t index) {
    auto& automated = still_image_manager(session_).automated_spec();
    // Both conditions must hold, otherwise the request is dropped without a message or a log line.
    if (!is_setup_read_only() && automated.idle()) automated.remove_grid(index);
}

// Works in a read-only set-up too, unlike adding or removing a grid; the workflow only has to be
// idle.
void still_image::select_grid(std::uint64_t index) {
    auto& automated = still_image_manager(session_).automated_spec();
    if (automated.idle()) automated.select_grid(index);
}

void still_image::unselect_grid() {
    auto& automated = still_image_manager(session_).automated_spec();
    if (automated.idle()) automated.unselect_grid();
}

bool still_image::has_selected_grid() const {
    return still_image_manager(session_).automated_spec().has_selected_grid();
}

// While the workflow is not idle the result is 0, not the all-ones value that on_grid_selected
// sends for none. So 0 alone does not show that the first grid is selected.
std::uint64_t still_image::selected_grid() const {
    auto& automated = still_image_manager(session_).automated_spec();
    return automated.idle() ? automated.selected_grid() : 0;
}

std::shared_ptr<still_image::grid_list> still_image::grids() const {
    return still_image_manager(session_).automated_spec().spec_maps_copy();
}

bool still_image::is_setup_read_only() const {
    return still_image_manager(session_).automated_spectroscopy_setup().meta_state() ==
           kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state::read_only;
}

// Offline analysis counts as well as the two spectroscopy steps; the welcome screen and the
// calibration steps give false.
bool still_image::is_measurement_mode() const {
    using top_state = my_ozu_workflow_common::state;
    const auto state = still_image_manager(session_).main_workflow().state();
    return state == top_state::idle_spectroscopy || state == top_state::running_spectroscopy ||
           state == top_state::offline_analysis;
}

// Does nothing in a read-only set-up, and returns before the log line. Whether a measurement is
// running is not checked here, as it is in add_grid.
void still_image::move_to_position(double x, double y) {
    if (is_setup_read_only()) return;
    util::log(util::log_level::debug, still_image_logger, still_image_position_text("move_to_position", x, y));
    still_image_manager(session_).automated_spec().move_to_position(x, y, still_image_system_of(held_image()));
}

}  // namespace kelvora::my_ozu::application
