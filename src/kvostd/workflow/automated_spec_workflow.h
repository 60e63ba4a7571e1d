#pragma once

// automated_spec_workflow: the workflow module that runs force spectroscopy
// automatically over the grids placed on the experiment picture, and holds
// what the views show and evaluate: grids, picture, measurement definition,
// data set with its providers and writers, and the external z axis.
//
// A thin facade over automated_spec_workflow_impl (see there for threads,
// locks and teardown). Logged operations write one line at info under
// "automated_spec_workflow" when entered: their function signature, or the
// text given with them. start, abort and skip_grid process their event on
// the calling thread; an event without a row in the current state changes
// nothing.
//
// Construction logs nothing and talks to no instrument. Destruction logs its
// signature and aborts; the implementation then ends any waiting task and
// stops its worker before it frees anything.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/workflow/automated_spec_workflow_common.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"

namespace kelvora::kvostd::workflow {

class sanity_check_approached_workflow;
class sanity_check_setpoint_workflow;

class automated_spec_workflow : public app_framework::workflow_module_base<automated_spec_workflow> {
public:
    using configuration = automated_spec_workflow_common::configuration;
    using experiment_image_type = automated_spec_workflow_impl::experiment_image_type;
    using grid_list = automated_spec_workflow_impl::grid_list;
    using signals = automated_spec_workflow_impl::signal_refs;

    automated_spec_workflow(core::approach_core& approach, core::controller_core& controller,
                            core::coordinates_core& coordinates, core::spec_core& spectroscopy, core::stage_core& stage,
                            core::scan_head_core& scan_head, core::zcontroller_core& zcontroller,
                            core::positioning_core& positioning, sanity_check_approached_workflow& approached_check,
                            sanity_check_setpoint_workflow& setpoint_check);
    ~automated_spec_workflow() override;

    void start();
    void abort();
    void skip_grid();

    // Unlogged; see automated_spec_workflow_impl::configure.
    void configure(const configuration& record);
    // Idle, with some grid, no move of the stage requested and not yet
    // ended, and a ready spectroscopy core; on_readiness_changed tells when
    // a move is requested or ends. Unlogged.
    bool can_start() const;
    bool is_in_spectroscopy() const;
    // The operator's approach motor, only while idle; both stops abort it.
    void start_advance();
    void start_retract();
    void stop_advance();
    void stop_retract();

    // All ones when nothing is selected; logged after reading.
    std::uint64_t selected_grid() const;
    bool has_selected_grid() const;
    // A copy of the list pointer (null until a list is set): the one list
    // the session's measurement and the workflow share, which the grid
    // operations change in place.
    std::shared_ptr<grid_list> spec_maps() const;
    // For readers on other threads (the views): a list of its own with the
    // same grid records, copied under the lock the grid operations change
    // the shared list under (null until a list is set).
    std::shared_ptr<grid_list> spec_maps_copy() const;

    // Null until a picture was accepted.
    experiment_image_type experiment_image() const;

    // Grids on the experiment picture; see automated_spec_workflow_impl.
    using image_area = automated_spec_workflow_impl::image_area;
    void add_grid(double x, double y, const core::system_key& system);
    void remove_grid(std::uint64_t index);
    void select_grid(std::uint64_t index);
    void unselect_grid();
    // Throws unless idle; otherwise the stage moves to that picture position
    // on the worker.
    void move_to_position(double x, double y, const core::system_key& system);
    void spec_maps(std::shared_ptr<grid_list> list);
    void experiment_image(const experiment_image_type& image);
    // The views truncate their rectangle to whole pixels.
    void measurement_image_area(const image_area& area);

    measurement_definition& properties();
    void read_properties(const std::filesystem::path& path);
    void write_properties(const std::filesystem::path& path) const;

    spectroscopy::data_set& data_set();
    // Both post their task to the worker and return at once: the read of a
    // kvd file's curves into the data set, and the recalculation of every
    // consumer of the data set. Failures arrive on on_error.
    void read_dataset(const std::filesystem::path& path);
    void update_providers();
    spectroscopy::calculator_elasticity& calculator_elasticity() const;
    // Each throws std::runtime_error "data providers are not configured"
    // until configure has created them.
    spectroscopy::data_provider_scalar& data_provider_scalar() const;
    spectroscopy::data_provider_aggregation& data_provider_aggregation() const;
    spectroscopy::data_provider_xy& data_provider_xy() const;
    spectroscopy::writer_data_aggregation& writer_aggregation() const;
    spectroscopy::writer_data_scalar& writer_scalar() const;
    stage::external_z_axis_npoint& external_z_axis_npoint() const;

    automated_spec_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    bool can_skip_grid() const;

    signals signals_pi() const { return signals_; }

protected:
    // For the workflow's own parts and their tests.
    automated_spec_workflow_impl& impl() const { return *impl_; }

private:
    std::unique_ptr<automated_spec_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
