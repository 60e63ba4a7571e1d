#pragma once

// The view model behind the still experiment picture of the main window: the
// picture on which the operator places, selects and removes grids and picks
// positions to move the stage to.
//
// It holds no grid data: it binds to the session's workflows, checks whether
// an edit is allowed and forwards it to the automated spectroscopy workflow,
// and tells its view through the pure virtual hooks when the grids, the
// picture, the cantilever position or the reachable experiment area change.
// The hooks run on the emitting workflow's thread; the view re-posts its
// work to the GUI thread. The operations are called on the GUI thread, after
// init.
//
// The picture slot replaces the held picture on a workflow thread while the
// edits read it on the GUI thread, so a mutex of its own guards the picture:
// the slot swaps the pointer under it and notifies after releasing it. It is
// not the connections' mutex, because dropping a connection waits for a slot
// running on the emitting thread, and that slot must not wait for the
// thread that drops it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/types.hpp>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::application {

class my_ozu_session;

class still_image {
public:
    using experiment_image_type = kvostd::workflow::automated_spec_workflow::experiment_image_type;
    using grid_list = kvostd::workflow::automated_spec_workflow::grid_list;

    still_image() = default;
    still_image(const still_image&) = delete;
    still_image& operator=(const still_image&) = delete;
    virtual ~still_image();

    // The grid list or the selected grid changed.
    virtual void on_grids_changed() = 0;
    // The held picture changed; it may be empty.
    virtual void on_experiment_image_changed(const experiment_image_type& image) = 0;
    // In picture pixels; (-1, -1) stands for no position, which the view
    // answers by calling on_cantilever_position_removed.
    virtual void on_cantilever_position_changed(kvostd::math::point_xy_template<double> position) = 0;
    // The part of the picture the stage can reach, in picture pixels.
    virtual void on_experiment_area_changed(cv::Rect_<double> area) = 0;
    // Called by the view only.
    virtual void on_cantilever_position_removed() = 0;

    // Once, with a session whose workflow manager exists; ends by notifying
    // the current picture.
    void init(my_ozu_session& session);

    // Refused during a run (the operator is told) and while read-only (logged
    // only); otherwise the workflow decides.
    void add_grid(double x, double y);
    void remove_grid(std::uint64_t index);
    void select_grid(std::uint64_t index);
    void unselect_grid();
    bool has_selected_grid() const;
    // 0 while the workflow is not idle.
    std::uint64_t selected_grid() const;
    // A copy of the workflow's grid list, safe to read while grids are added.
    std::shared_ptr<grid_list> grids() const;
    bool is_setup_read_only() const;
    bool is_measurement_mode() const;
    void move_to_position(double x, double y);

protected:
    // Drops every connection, so no hook runs afterwards. A deriving view
    // calls it first in its own destructor: a signal arriving while the view
    // is half destroyed must not reach a pure virtual hook.
    void release_connections();

private:
    experiment_image_type held_image() const;

    my_ozu_session* session_ = nullptr;
    std::recursive_mutex mutex_;
    std::vector<tolvo::sigslot_connection> connections_;
    mutable std::mutex image_mutex_;
    experiment_image_type experiment_image_;
};

}  // namespace kelvora::my_ozu::application
