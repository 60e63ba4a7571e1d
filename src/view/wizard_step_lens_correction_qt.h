#pragma once

// The page "Camera Lens Setup" of the camera/stage calibration wizard. It
// works on the camera the image area shows: the operator picks the camera's
// current lens, creates lenses under new names and removes them.
//
// A second group runs the lens correction workflow and keeps its result on
// the current lens as a new correction, to be named and kept or dropped, and
// lets the operator choose, switch and remove corrections. Every refresh of
// the page hides that group and its description, but it stays wired and up
// to date: a result the workflow reports is stored on the lens all the same,
// named "New Configuration(not saved)" unless a name was typed, made active
// and switched on. Next then asks once whether to leave it unsaved. Saving
// the result under a name keeps it applied as it was (the lens switches an
// updated active correction off). A calibration switches correction off while
// it runs; dropping its result, or a run that ends without one, brings back
// what the lens applied before the run: its correction, switched as it was.
//
// The lenses and corrections live in the camera device; the page edits them
// in place and keeps only the pending correction of the last result.
//
// GUI thread only. The workflow reports its states on its own threads and
// the camera its lens changes on whichever thread changed them: both are
// handed to the GUI thread, and a hand-off that arrives after the page is
// gone does nothing. The destructor ends both subscriptions first.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/camera/lens_correction.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_lens_correction_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
    Q_OBJECT

public:
    explicit wizard_step_lens_correction_qt(QWidget* parent = nullptr);
    ~wizard_step_lens_correction_qt() override;

    wizard_step_lens_correction_qt(const wizard_step_lens_correction_qt&) = delete;
    wizard_step_lens_correction_qt& operator=(const wizard_step_lens_correction_qt&) = delete;

    // Once, by the wizard's init on the GUI thread; both must outlive the
    // page.
    void init(kvostd::workflow::lens_correction_workflow& workflow, widget_image_area_qt* image_area);

protected:
    void do_on_entry() override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    friend struct wizard_step_lens_correction_test_access;
    struct form;
    using workflow_state = kvostd::workflow::lens_correction_workflow_common::state;

    void connect_lens_group();
    void connect_correction_group();

    // Lists, buttons, then the correction group hidden.
    void refresh_all();
    void refresh_lens_list();
    void refresh_correction_list();
    void refresh_buttons();
    void on_state_changed(workflow_state state);
    void store_result();
    void restore_applied_before();

    void on_lens_chosen(const QString& name);
    void on_save_new_lens();
    void on_remove_lens();
    void on_abort_new_correction();
    void on_save_new_correction();
    void on_remove_correction();
    void on_correction_chosen(const QString& name);
    void on_correction_switched(bool checked);
    void on_start_stop();

    kvostd::camera::camera_device current_camera() const;
    kvostd::camera::camera_lens current_lens() const;

    std::unique_ptr<form> form_;
    kvostd::workflow::lens_correction_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    // The shown camera's lens changes; replaced at every lens list refresh.
    tolvo::sigslot_connection lens_subscription_;
    tolvo::sigslot_connection state_subscription_;
    kvostd::camera::lens_correction pending_correction_;
    // What the lens applied when the page started its last calibration (the
    // run switches correction off): a run that ends without a result, or a
    // result dropped with "Abort", gives it back.
    kvostd::camera::lens_correction applied_before_;
    bool applied_before_enabled_ = false;
    // A calibration the page started has not yet reported its end.
    bool calibration_started_ = false;
    // A result is stored on the lens and not yet saved under a name.
    bool result_pending_ = false;
    // Saved, or the operator chose to leave it unsaved.
    bool result_confirmed_ = false;
};

}  // namespace kelvora::my_ozu::view
