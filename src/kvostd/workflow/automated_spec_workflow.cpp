/*
 * Forwards the calls of the automated spectroscopy workflow to its implementation object, logging
 * most of them on the way. Starting, aborting and skipping a grid are sent as events to process();
 * the other operations are direct calls on the implementation. The questions idle() and running()
 * both derive from state(), which reads the implementation's current state. Exceptions from the
 * implementation pass through to the caller, except during destruction, where they are logged.
 */
#include "kvostd/workflow/automated_spec_workflow.h"

#include <string>
#include <utility>

#include <boost/current_function.hpp>
#include <fmt/format.h>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const logger = "automated_spec_workflow";

using state_type = automated_spec_workflow_common::state;

}  // namespace

// signals_ is initialized from impl_, so impl_ must be declared before signals_ in the class:
// members are initialized in declaration order, whatever the order written here.
automated_spec_workflow::automated_spec_workflow(core::approach_core& approach, core::controller_core& controller,
                                                 core::coordinates_core& coordinates, core::spec_core& spectroscopy,
                                                 core::stage_core& stage, core::scan_head_core& scan_head,
                                                 core::zcontroller_core& zcontroller,
                                                 core::positioning_core& positioning,
                                                 sanity_check_approached_workflow& approached_check,
                                                 sanity_check_setpoint_workflow& setpoint_check)
    : workflow_module_base("automated_spec_workflow"),
      impl_(std::make_unique<automated_spec_workflow_impl>(approach, controller, coordinates, spectroscopy, stage,
                                                           scan_head, zcontroller, positioning, approached_check,
                                                           setpoint_check)),
      signals_(impl_->signals_pi()) {}

// The abort is sent from the destructor body because impl_ still exists there; members are
// destroyed only after the body has ended.
automated_spec_workflow::~automated_spec_workflow() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    try {
        abort();
    } catch (...) {
        // A destructor must not throw; the implementation aborts once more.
        util::log(util::log_level::error, logger, "Exception: " + util::exception_report());
    }
}

// Neither asks can_start() first nor reports whether the event had an effect; a caller that needs
// to know asks can_start() before and state() afterwards.
void automated_spec_workflow::start() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->process(automated_spec_workflow_sm::start_e{});
}

// The destructor calls this too, so the abort event can arrive when no run was ever started.
void automated_spec_workflow::abort() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->process(automated_spec_workflow_sm::abort_e{});
}

// As with start(), the matching query can_skip_grid() is left to the caller.
void automated_spec_workflow::skip_grid() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->process(automated_spec_workflow_sm::spec_skipped_e{});
}

void automated_spec_workflow::configure(const configuration& record) {
    impl_->configure(record);
}

// Both conditions must hold, and the order counts: while the workflow is not idle the result is
// false without the implementation being asked.
bool automated_spec_workflow::can_start() const {
    return idle() && impl_->can_start();
}

bool automated_spec_workflow::is_in_spectroscopy() const {
    return impl_->is_in_spectroscopy();
}

void automated_spec_workflow::start_advance() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->start_advance();
}

void automated_spec_workflow::start_retract() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->start_retract();
}

// Takes no direction along: stop_advance() and stop_retract() both end in stop_motor() and differ
// only in the logged function name.
void automated_spec_workflow::stop_advance() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->stop_motor();
}

void automated_spec_workflow::stop_retract() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->stop_motor();
}

std::uint64_t automated_spec_workflow::selected_grid() const {
    // Read once into a local, so the logged index is the one returned even if the selection
    // changes in between. Whether a grid is selected at all is a separate question, answered by
    // has_selected_grid().
    const auto selected = impl_->selected_grid();
    util::log_info(logger, "selected_grid() " + std::to_string(selected));
    return selected;
}

bool automated_spec_workflow::has_selected_grid() const {
    return impl_->has_selected_grid();
}

// The caller becomes a co-owner of the list, so it stays alive for the caller even after
// spec_maps(list) has installed another one.
std::shared_ptr<automated_spec_workflow::grid_list> automated_spec_workflow::spec_maps() const {
    return impl_->shared_grid_list();
}

// Takes its list from grid_list_snapshot() instead of shared_grid_list(), the source of
// spec_maps().
std::shared_ptr<automated_spec_workflow::grid_list> automated_spec_workflow::spec_maps_copy() const {
    return impl_->grid_list_snapshot();
}

automated_spec_workflow::experiment_image_type automated_spec_workflow::experiment_image() const {
    // The text spells out the return type to tell this getter from the setter of the same name in
    // the log.
    util::log_info(logger, "experiment_image() -> experiment_image_type");
    return impl_->experiment_image();
}

void automated_spec_workflow::add_grid(double x, double y, const core::system_key& system) {
    // Coordinates and key go on unconverted; this layer does no coordinate arithmetic. With x =
    // 1.5 and y = 2.0 the line begins "add_grid x:1.5 y:2 system: ".
    util::log_info(logger, fmt::format("add_grid x:{} y:{} system: {}", x, y, system));
    impl_->add_grid(x, y, system);
}

void automated_spec_workflow::move_to_position(double x, double y, const core::system_key& system) {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->move_to_position(x, y, system);
}

// The index goes on as given, without a range check at this level. It is logged before the call,
// so the log names it even when the call throws.
void automated_spec_workflow::remove_grid(std::uint64_t index) {
    util::log_info(logger, "remove_grid() " + std::to_string(index));
    impl_->remove_grid(index);
}

void automated_spec_workflow::select_grid(std::uint64_t index) {
    util::log_info(logger, "select_grid() " + std::to_string(index));
    impl_->select_grid(index);
}

void automated_spec_workflow::unselect_grid() {
    util::log_info(logger, "unselect_grid()");
    impl_->unselect_grid();
}

void automated_spec_workflow::spec_maps(std::shared_ptr<grid_list> list) {
    // The list was taken by value and is moved on, so this class keeps no reference of its own to
    // it.
    impl_->spec_maps(std::move(list));
}

void automated_spec_workflow::experiment_image(const experiment_image_type& image) {
    util::log_info(logger, "experiment_image(const experiment_image_type& image) ");
    impl_->experiment_image(image);
}

void automated_spec_workflow::measurement_image_area(const image_area& area) {
    util::log_info(logger, "measurement_image_area()");
    impl_->measurement_image_area(area);
}

// Hands out a non-const reference: edits made through it do not pass through this class and leave
// no log line here.
measurement_definition& automated_spec_workflow::properties() {
    return impl_->properties();
}

void automated_spec_workflow::read_properties(const std::filesystem::path& path) {
    // Logged ahead of the read, so a read that throws still has its file named in the log.
    util::log_info(logger, "read_properties() " + util::path_to_utf8(path));
    impl_->read_properties(path);
}

void automated_spec_workflow::write_properties(const std::filesystem::path& path) const {
    util::log_info(logger, "write_properties() " + util::path_to_utf8(path));
    impl_->write_properties(path);
}

spectroscopy::data_set& automated_spec_workflow::data_set() {
    return impl_->data_set();
}

void automated_spec_workflow::read_dataset(const std::filesystem::path& path) {
    util::log_info(logger, "read_dataset() " + util::path_to_utf8(path));
    impl_->read_dataset(path);
}

void automated_spec_workflow::update_providers() {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    impl_->update_providers();
}

// Unlike the provider and writer accessors below, this does not go through impl_. The object comes
// from a static function of the calculator class, so nothing of this workflow instance enters into
// which object is returned.
spectroscopy::calculator_elasticity& automated_spec_workflow::calculator_elasticity() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return spectroscopy::calculator_elasticity::shared_properties();
}

// Constness ends at the pointer to the implementation, which is why this const method and those
// after it can return objects the caller may modify.
spectroscopy::data_provider_scalar& automated_spec_workflow::data_provider_scalar() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->data_provider_scalar();
}

spectroscopy::data_provider_aggregation& automated_spec_workflow::data_provider_aggregation() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->data_provider_aggregation();
}

spectroscopy::data_provider_xy& automated_spec_workflow::data_provider_xy() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->data_provider_xy();
}

spectroscopy::writer_data_aggregation& automated_spec_workflow::writer_aggregation() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->writer_aggregation();
}

spectroscopy::writer_data_scalar& automated_spec_workflow::writer_scalar() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->writer_scalar();
}

stage::external_z_axis_npoint& automated_spec_workflow::external_z_axis_npoint() const {
    util::log_info(logger, BOOST_CURRENT_FUNCTION);
    return impl_->external_z_axis_npoint();
}

// Each call reads the state anew. Code that tests idle() and then running() makes two reads and
// may see two different states; to compare against several values, call this once and keep the
// result.
state_type automated_spec_workflow::state() const {
    return impl_->current_state();
}
bool automated_spec_workflow::idle() const {
    return state() == state_type::idle;
}
bool automated_spec_workflow::running() const {
    return state() == state_type::running;
}
// Answered by the implementation itself, not derived from state() as idle() and running() are.
bool automated_spec_workflow::can_skip_grid() const {
    return impl_->can_skip_grid();
}

}  // namespace kelvora::kvostd::workflow
