#pragma once

// The image capture page's form: a "Take Picture" button and the current
// experiment picture, the one the camera/stage calibration workflow holds.
//
// The form takes no picture itself. Its button only emits
// take_picture_requested() (on the GUI thread, every slot has run before
// the click returns); whoever listens chooses the camera and asks the
// workflow. The picture shown follows the workflow from init on: its
// picture at init, then each one it reports. The label and the view stay
// hidden until there is a picture with pixels.
//
// The workflow reports on its own threads; the form hands every report to
// the GUI thread and drops those that come after it is gone. GUI thread
// otherwise.

#include <QWidget>

#include <memory>

#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace Ui {
class widget_experiment_picture_form_qt;
}

namespace kelvora::kvostd::workflow {
class camera_stage_calibration_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_experiment_picture_form_qt : public QWidget {
    Q_OBJECT

public:
    using take_picture_signal = tolvo::sigslot_unorderedslots::signal<void()>;

    explicit widget_experiment_picture_form_qt(QWidget* parent = nullptr);
    ~widget_experiment_picture_form_qt() override;

    widget_experiment_picture_form_qt(const widget_experiment_picture_form_qt&) = delete;
    widget_experiment_picture_form_qt& operator=(const widget_experiment_picture_form_qt&) = delete;

    // Once, on the GUI thread; the workflow must outlive the form.
    void init(kvostd::workflow::camera_stage_calibration_workflow& workflow);
    // The button alone; the picture stays as it is.
    void set_take_picture_enabled(bool enabled);
    take_picture_signal& take_picture_requested();

private:
    // The workflow's picture now, or hides the label and the view when it
    // has none with pixels.
    void show_current_picture();

    std::unique_ptr<Ui::widget_experiment_picture_form_qt> form_;
    kvostd::workflow::camera_stage_calibration_workflow* workflow_ = nullptr;
    take_picture_signal take_picture_requested_;
    // The connection to the workflow's picture reports.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::spm
