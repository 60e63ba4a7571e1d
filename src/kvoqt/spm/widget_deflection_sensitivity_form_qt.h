#pragma once

// The page on which the operator calibrates the cantilever's deflection
// sensitivity (metres of deflection per volt of detector signal): it edits
// the deflection sensitivity workflow's curve counts, the part and direction
// of the curves used, the forward ramp, the approach set point and the
// withdraw distance; Start turns into Abort while a calibration runs, "Use
// Results" makes the measured sensitivity the instrument's, and "Restore
// Defaults" restores the parameters. While busy it shows a status text,
// while idle the result, its deviation and a quality grade.
//
// Every value lives in a workflow property; the edits are bound to them.
// The ramp time and the time per data point follow the ramp length, ramp
// speed and data points on the thread that changed them; a quotient that
// is not finite (a speed or a point count of 0) is not written, so the
// controller never gets inf or NaN. Start copies the forward ramp into the
// backward one, its length negated, before it starts the workflow.
//
// The workflow's state, completion and result signals come from its
// threads; the page posts everything that touches widgets to the GUI
// thread. Its two faces follow the posted refreshes: a state change reads
// the workflow's state on the GUI thread, and that refresh posts the enable
// refresh, which runs after it. The results-applied flag tells the
// deflection sensitivity step whether Next must still apply the result.

#include <QPointer>
#include <QWidget>

#include <memory>

#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_deflection_sensitivity_form_qt;
}

namespace kelvora::kvoqt::spm {

class widget_deflection_sensitivity_form_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_deflection_sensitivity_form_qt(QWidget* parent = nullptr);
    ~widget_deflection_sensitivity_form_qt() override;

    widget_deflection_sensitivity_form_qt(const widget_deflection_sensitivity_form_qt&) = delete;
    widget_deflection_sensitivity_form_qt& operator=(const widget_deflection_sensitivity_form_qt&) = delete;

    // On the GUI thread; the workflow must outlive the page. A second call
    // only logs the workflow's result.
    void init(kvostd::workflow::deflection_sensitivity_workflow* workflow);
    // True after Use Results, false again after Start or Restore Defaults.
    bool results_applied() const { return results_applied_; }

private:
    using state = kvostd::workflow::deflection_sensitivity_workflow_common::state;
    using calibration_quality =
        kvostd::workflow::deflection_sensitivity_workflow_common::deflection_sensitivity_result::calibration_quality;

    void bind_parameters();
    void keep_ramp_times();
    // Hands the state refresh to the GUI thread, with the state read there;
    // from any thread, and nothing happens once the page is gone.
    static void post_state_refresh(const QPointer<widget_deflection_sensitivity_form_qt>& page);
    void refresh_state(state s);
    void refresh_enabled(bool idle);
    void update_quality(calibration_quality quality);
    void on_start();
    void on_restore();
    void on_apply();

    std::unique_ptr<Ui::widget_deflection_sensitivity_form_qt> form_;
    kvostd::workflow::deflection_sensitivity_workflow* workflow_ = nullptr;
    // Every connection to the workflow and its properties.
    tolvo::sigslot_scoped_connections connections_;
    bool results_applied_ = false;
};

}  // namespace kelvora::kvoqt::spm
