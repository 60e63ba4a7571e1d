#pragma once

// The bar of the measurement page with which the operator starts and stops
// the automated measurement, skips the rest of the current grid, and moves
// the approach motor by hand: Advance and Retract move it while they are held
// (press starts, release stops).
//
// The bar follows the top-level workflow and the automated spectroscopy
// workflow: it shows its buttons only while the top-level workflow is in
// idle or running spectroscopy, and offers Start only while the automated
// workflow is ready for it (re-asked whenever the workflow says its readiness
// changed). The workflows report on their own threads;
// every report only posts an update with the top-level state of that moment
// to the GUI thread, where updates run in the order posted. Whether a click
// on start/stop starts or stops is asked of the workflows at the click, never
// read from the button's text, since a click may come between a state change
// and its posted update.
//
// The bar holds the workflows without owning them; they must outlive it or
// the bar must be destroyed first. The destructor disconnects from them
// before anything else, and updates still queued for a destroyed bar do
// nothing.

#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include "application/my_ozu_workflow_common.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::application {
class my_ozu_workflow;
}

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::my_ozu::view {

class widget_spec_control_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spec_control_qt(QWidget* parent = nullptr);
    ~widget_spec_control_qt() override;

    widget_spec_control_qt(const widget_spec_control_qt&) = delete;
    widget_spec_control_qt& operator=(const widget_spec_control_qt&) = delete;

    // Once, by the spectroscopy wizard, on the GUI thread.
    void set_workflows(application::my_ozu_workflow* top_level, kvostd::workflow::automated_spec_workflow* automated);

    // GUI thread only.
    void update_controls(application::my_ozu_workflow_common::state state);
    // Any thread: hands update_controls to the GUI thread.
    void post_update_controls(application::my_ozu_workflow_common::state state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct form;

    void connect_workflow_signals();
    void connect_buttons();
    void start_or_stop();
    void keep(tolvo::sigslot_connection connection);

    std::unique_ptr<form> form_;
    application::my_ozu_workflow* top_level_ = nullptr;
    kvostd::workflow::automated_spec_workflow* automated_ = nullptr;
    std::recursive_mutex connections_mutex_;
    std::vector<tolvo::sigslot_connection> connections_;
};

}  // namespace kelvora::my_ozu::view
