#pragma once

// The page of the deflection cross-talk compensation: starts and aborts the
// compensation workflow's procedure, says whether it runs or failed, and
// shows and edits its result, the deflection z-compensation factor (7
// digits).
//
// Which parts show follows the workflow's state, recomputed by update_view
// at init, at set_simple_mode and at every state change (not when only the
// result changes):
//   busy                          "Running..." and Abort
//   idle                          the result, and Start, except in the
//                                 simple mode while there is no result (the
//                                 wizard's Next starts it there)
//   idle, no result after Start   also the failure text
// "No result" is the workflow's `calibrated()` being false. Only this page's
// Start counts as started, for the page's whole life.
//
// The state signal may come on the workflow's worker; the page hands
// update_view to the GUI thread. GUI thread otherwise.

#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_com_dc_form_qt;
}

namespace kelvora::kvostd::workflow {
class comp_dc_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_com_dc_form_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_com_dc_form_qt(QWidget* parent = nullptr);
    ~widget_com_dc_form_qt() override;

    widget_com_dc_form_qt(const widget_com_dc_form_qt&) = delete;
    widget_com_dc_form_qt& operator=(const widget_com_dc_form_qt&) = delete;

    // Once; the workflow must outlive the page.
    void init(kvostd::workflow::comp_dc_workflow& workflow);
    void set_simple_mode();
    void update_view();

private:
    std::unique_ptr<Ui::widget_com_dc_form_qt> form_;
    kvostd::workflow::comp_dc_workflow* workflow_ = nullptr;
    // The state connection and the result binding.
    tolvo::sigslot_scoped_connections connections_;
    bool start_requested_ = false;
    bool simple_mode_ = false;
};

}  // namespace kelvora::kvoqt::spm
