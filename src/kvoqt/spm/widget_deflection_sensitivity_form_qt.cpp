/*
 * Binds the calibration's parameters and results to edits, starts, aborts, restores and applies
 * through the workflow, and shows its state. Values travel through the bindings, while state and
 * result signals go through post_state_refresh, which reads the state on the GUI thread and passes
 * it to refresh_state and refresh_enabled. Independently of the widgets, keep_ramp_times derives
 * the forward ramp's times from its operands. The backward ramp is not kept in step while editing;
 * on_start copies it from the forward one just before the workflow starts.
 */
#include "kvoqt/spm/widget_deflection_sensitivity_form_qt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <stdexcept>
#include <string>

#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/connect_qcombo_box.h"
#include "kvoqt/ui/sci_label_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/stream_text.h"
#include "ui_widget_deflection_sensitivity_form_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

namespace deflection_form_common = kvostd::workflow::deflection_sensitivity_workflow_common;

constexpr const char* deflection_form_logger = "widget_deflection_sensitivity_form_qt";
// Run-time texts are translated in the class's own context.
constexpr const char* deflection_form_context = "kelvora::kvoqt::spm::widget_deflection_sensitivity_form_qt";
constexpr int deflection_form_precision = 2;

QString deflection_form_text(const char* text) {
    return QCoreApplication::translate(deflection_form_context, text);
}

// A ramp time or time per point is only written when the quotient is a
// number: a speed or a point count of 0 would hand the controller inf or NaN.
void write_deflection_quotient(deflection_form_common::unit_property<double>& target, double dividend, double divisor) {
    if (divisor == 0.0) return;
    const double quotient = dividend / divisor;
    // Catches what the zero test lets through: an operand that is already inf or NaN, or an
    // overflow such as 1e300 / 1e-300. In either case the target keeps its last value and notifies
    // nobody.
    if (!std::isfinite(quotient)) return;
    target.set_value(quotient, true);
}

// Returns the untranslated text; update_quality passes it through deflection_form_text. A value
// outside the enumerators reads "-", as none does.
const char* deflection_quality_text(
    deflection_form_common::deflection_sensitivity_result::calibration_quality quality) {
    using q = deflection_form_common::deflection_sensitivity_result::calibration_quality;
    switch (quality) {
        case q::none:
            return "-";
        case q::unusable:
            return "Unusable";
        case q::low:
            return "Low";
        case q::high:
            return "High";
        case q::very_high:
            return "Very High";
    }
    return "-";
}

}  // namespace

// The widgets exist from here on, but nothing is connected to them until init.
widget_deflection_sensitivity_form_qt::widget_deflection_sensitivity_form_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_deflection_sensitivity_form_qt>()) {
    form_->setupUi(this);
}

// Some handlers hold references into the workflow's properties and not to the page, so the page's
// life does not guard them; clearing the connections here is what ends them. It also keeps
// bindings from reaching widgets of a form that is going away.
widget_deflection_sensitivity_form_qt::~widget_deflection_sensitivity_form_qt() {
    connections_.clear();
    form_.reset();
}

// The first call does the whole set-up; a later one, whatever it is given, keeps the first
// workflow and only logs. This keeps entries and connections from being doubled. A null first call
// throws before workflow_ is set, so init can still be called again with a workflow.
void widget_deflection_sensitivity_form_qt::init(kvostd::workflow::deflection_sensitivity_workflow* workflow) {
    if (workflow_ == nullptr) {
        if (workflow == nullptr)
            throw std::invalid_argument("widget_deflection_sensitivity_form_qt::init() needs a workflow");
        workflow_ = workflow;
        auto& properties = workflow_->properties();
        auto& result = properties.deflection_sensitivity_result_;
        const QPointer<widget_deflection_sensitivity_form_qt> page(this);

        // Filled before bind_parameters connects the box, so adding entries cannot write a
        // direction.
        form_->qcombo_box_curve_direction_used_->addItem(deflection_form_text("Forwards"), 0);
        form_->qcombo_box_curve_direction_used_->addItem(deflection_form_text("Backwards"), 1);
        // Curve and point counts are whole numbers; the edits are switched before their properties
        // are bound, so the first value shown is already treated as a count.
        for (ui::sci_line_edit_qt* count :
             {form_->qspin_box_number_of_curves_, form_->qspin_box_curves_used_, form_->qspin_box_data_points_})
            count->set_real_valued(false);
        form_->qline_edit_withdraw_distance_->setEnabled(properties.withdraw_distance_enabled_);

        bind_parameters();

        // Stands until the first deviation above zero arrives.
        form_->qlabel_value_deviation_curve_results_->setText(QStringLiteral("-"));
        connections_.add(result.std_deviation_percent.value_changed().connect([page, &result](double deviation) {
            // Read on the notifying thread and copied into the task together with the value, so
            // the GUI work does not go back to the property.
            const std::string unit = result.std_deviation_percent.get_unit();
            kvostd::util::run_in_ui_thread([page, deviation, unit] {
                if (!page) return;
                ui::sci_label_qt* label = page->form_->qlabel_value_deviation_curve_results_;
                // Zero, a negative value and NaN all fail this test and bring the dash back.
                if (deviation > 0.0) {
                    label->set_unit(unit);
                    label->set_value(deviation);
                } else {
                    label->setText(QStringLiteral("-"));
                }
            });
        }));

        ui::bind_sci_line_edit(connections_, form_->qline_edit_withdraw_distance_, properties.withdraw_distance_,
                               deflection_form_precision, true);

        connections_.add(result.quality.value_changed().connect([page](calibration_quality quality) {
            kvostd::util::run_in_ui_thread([page, quality] {
                if (page) page->update_quality(quality);
            });
        }));

        keep_ramp_times();

        connect(form_->qpush_button_start_, &QPushButton::clicked, this, [this] { on_start(); });
        connect(form_->qpush_button_restore_, &QPushButton::clicked, this, [this] { on_restore(); });
        connect(form_->qpush_button_use_results_, &QPushButton::clicked, this, [this] { on_apply(); });
        // Sets the idle layout by hand, since the first refresh comes only with a signal.
        form_->qpush_button_use_results_->setEnabled(false);
        form_->qwidget_calibration_status_->hide();
        form_->qwidget_calibration_results_->show();

        connections_.add(result.average_deflection.value_changed().connect([page](double sensitivity) {
            kvostd::util::run_in_ui_thread([page, sensitivity] {
                // Three handlers set this button, each by its own test: a positive sensitivity
                // here, the quality in update_quality, and idleness with quality in
                // refresh_enabled. The one that ran last decides.
                if (page) page->form_->qpush_button_use_results_->setEnabled(sensitivity > 0.0);
            });
        }));
        auto& signals = workflow_->signals_pi();
        // What the two signals carry does not count: the state is read anew.
        connections_.add(signals.on_state_changed.connect([page](state) { post_state_refresh(page); }));
        connections_.add(signals.on_results.connect([page] { post_state_refresh(page); }));
    }
    kvostd::util::log_debug(
        deflection_form_logger,
        "init() wf_->properties().deflection_sensitivity_result_.average_deflection " +
            kvostd::util::stream_text(
                workflow_->properties().deflection_sensitivity_result_.average_deflection.get_value()));
}

// Ties each edit to its property at the form's common precision. The lambda is generic because the
// property types differ, for example the integer point count and the real ramp length. The
// direction is a box, so it goes through its own helper.
void widget_deflection_sensitivity_form_qt::bind_parameters() {
    auto& properties = workflow_->properties();
    auto& parameters = properties.calibration_parameters_;
    auto& forward = properties.forward_;
    const auto bind = [this](ui::sci_line_edit_qt* edit, auto& property) {
        ui::bind_sci_line_edit(connections_, edit, property, deflection_form_precision, true);
    };
    bind(form_->qspin_box_number_of_curves_, parameters.number_of_curves_);
    bind(form_->qspin_box_curves_used_, parameters.number_of_curves_used_);
    bind(form_->qspin_box_curve_part_used_, parameters.percent_of_curve_used_);
    ui::connect_qcombo_box(connections_, form_->qcombo_box_curve_direction_used_, parameters.curve_direction_);
    bind(form_->qline_edit_approach_setpoint_, parameters.approach_setpoint_);
    bind(form_->qspin_box_data_points_, forward.data_points_);
    bind(form_->qline_edit_ramp_length_, forward.range_);
    bind(form_->qline_edit_max_force_, forward.modulation_stop_value_);
    bind(form_->qline_edit_ramp_speed_, forward.move_speed_);
    bind(form_->qline_edit_value_result_, properties.deflection_sensitivity_result_.average_deflection);
}

// Ramp time = length / speed and time per point = ramp time / points, kept
// on the thread that changed an operand, the other operand read under its
// own lock.
void widget_deflection_sensitivity_form_qt::keep_ramp_times() {
    auto& forward = workflow_->properties().forward_;
    // With length 1 and speed 2 the time becomes 0.5; that write notifies, and the time handler
    // below turns it into 0.001 per point for 500 points. Writes run one way, from length and
    // speed to time and from time and points to sampling_rate_, so the handlers cannot set each
    // other off in a loop.
    connections_.add(forward.range_.value_changed().connect([&forward](double length) {
        write_deflection_quotient(forward.time_, length, forward.move_speed_.get_value());
    }));
    connections_.add(forward.move_speed_.value_changed().connect(
        [&forward](double speed) { write_deflection_quotient(forward.time_, forward.range_.get_value(), speed); }));
    connections_.add(forward.time_.value_changed().connect([&forward](double time) {
        write_deflection_quotient(forward.sampling_rate_, time, static_cast<double>(forward.data_points_.get_value()));
    }));
    // Changing the points leaves the ramp time alone and only divides it anew; a count of 0 keeps
    // the last time per point.
    connections_.add(forward.data_points_.value_changed().connect([&forward](std::uint64_t points) {
        write_deflection_quotient(forward.sampling_rate_, forward.time_.get_value(), static_cast<double>(points));
    }));
}

// Two hand-overs, each testing the page, as it may be gone by the time either runs. The state is
// read in the first one and not where the signal arrives, so a late task shows the state of that
// moment and not an outdated one.
void widget_deflection_sensitivity_form_qt::post_state_refresh(
    const QPointer<widget_deflection_sensitivity_form_qt>& page) {
    kvostd::util::run_in_ui_thread([page] {
        if (!page) return;
        const state s = page->workflow_->state();
        kvostd::util::run_in_ui_thread([page, s] {
            if (page) page->refresh_state(s);
        });
    });
}

// Expects the GUI thread. The state passed in picks the title and the deviation row, while whether
// the workflow is idle is asked anew and handed to refresh_enabled in a task of its own.
void widget_deflection_sensitivity_form_qt::refresh_state(state s) {
    const QPointer<widget_deflection_sensitivity_form_qt> page(this);
    const bool idle = workflow_->idle();
    kvostd::util::run_in_ui_thread([page, idle] {
        if (page) page->refresh_enabled(idle);
    });

    // Hidden for every state and shown again only when idle, so a deviation from an earlier
    // calibration does not stand beside a running one.
    form_->qlabel_value_deviation_curve_results_->hide();
    form_->qlabel_title_deviation_curve_results_->hide();
    // Gives back the button that on_start disabled; while the workflow runs it has to be usable as
    // Abort.
    form_->qpush_button_start_->setEnabled(true);
    // A state other than idle and running keeps the title that was there before.
    if (s == state::idle) {
        form_->qlabel_title_status_->setText(deflection_form_text("Ready to Calibrate Deflection Sensitivity"));
        form_->qlabel_value_deviation_curve_results_->show();
        form_->qlabel_title_deviation_curve_results_->show();
    } else if (s == state::running) {
        form_->qlabel_title_status_->setText(deflection_form_text("Running Deflection Sensitivity Calibration"));
    }
}

// Parameters can be edited only while idle. The one button reads "Start" or "Abort" here, matching
// the choice on_start makes by asking the workflow itself.
void widget_deflection_sensitivity_form_qt::refresh_enabled(bool idle) {
    auto& properties = workflow_->properties();
    form_->qpush_button_start_->setText(deflection_form_text(idle ? "Start" : "Abort"));
    for (QWidget* parameter : std::initializer_list<QWidget*>{
             form_->qcombo_box_curve_direction_used_, form_->qspin_box_number_of_curves_, form_->qspin_box_curves_used_,
             form_->qspin_box_curve_part_used_, form_->qline_edit_ramp_length_, form_->qline_edit_ramp_speed_,
             form_->qspin_box_data_points_, form_->qline_edit_max_force_, form_->qline_edit_approach_setpoint_})
        parameter->setEnabled(idle);
    // Needs both conditions: a workflow without withdraw distance keeps the edit disabled even
    // when idle.
    form_->qline_edit_withdraw_distance_->setEnabled(idle && properties.withdraw_distance_enabled_);
    form_->qpush_button_restore_->setEnabled(idle);
    form_->qpush_button_use_results_->setEnabled(
        idle && properties.deflection_sensitivity_result_.quality.get_value() != calibration_quality::unusable);
    form_->qwidget_calibration_results_->setVisible(idle);
    form_->qwidget_calibration_status_->setVisible(!idle);
    // After a calibration the value is titled as its result, before one as the sensitivity
    // currently in use.
    form_->qlabel_results_title_->setText(deflection_form_text(workflow_->calibrated() ? "Result" : "Current"));
}

// Runs on the GUI thread for each quality change. The button is off while the text changes and
// comes back unless the quality is unusable; whether the workflow is idle is not asked here but in
// refresh_enabled.
void widget_deflection_sensitivity_form_qt::update_quality(calibration_quality quality) {
    form_->qpush_button_use_results_->setEnabled(false);
    form_->qlabel_value_calib_quality_->setText(deflection_form_text(deflection_quality_text(quality)));
    if (quality != calibration_quality::unusable) form_->qpush_button_use_results_->setEnabled(true);
}

void widget_deflection_sensitivity_form_qt::on_start() {
    results_applied_ = false;
    // The next state refresh enables it again.
    form_->qpush_button_start_->setEnabled(false);
    // The same click aborts a running calibration, and the return keeps the ramp set-up below from
    // being changed during the run.
    if (!workflow_->idle()) {
        workflow_->abort();
        return;
    }
    auto& properties = workflow_->properties();
    auto& forward = properties.forward_;
    // All backward values are set before start(), so the run begins with matching ramps. The range
    // changes sign, so a forward range of 3 gives -3 backward, while time, points, speed, sampling
    // and stop value are taken over unchanged. Edits made to the forward ramp afterwards reach the
    // backward one at the next start.
    auto& backward = properties.backward_;
    forward.modulation_mode_.set_value(kvostd::controller::deflection_calibration_accessor::modulation_mode::mode_1,
                                       true);
    // The backward ramp runs the forward one back.
    backward.range_.set_value(-forward.range_.get_value(), true);
    backward.time_ = forward.time_;
    backward.data_points_.set_value(forward.data_points_.get_value(), true);
    backward.data_points_.set_unit(forward.data_points_.get_unit(), true);
    backward.move_speed_ = forward.move_speed_;
    backward.sampling_rate_ = forward.sampling_rate_;
    backward.modulation_stop_value_ = forward.modulation_stop_value_;
    workflow_->start();
}

// Clears the applied mark as a start does; the bound edits then follow the restored properties
// without further work here.
void widget_deflection_sensitivity_form_qt::on_restore() {
    results_applied_ = false;
    workflow_->restore_defaults();
}

// The mark is set before the call, so a handler that runs within it already finds it set. It stays
// until the next start, abort or restore.
void widget_deflection_sensitivity_form_qt::on_apply() {
    results_applied_ = true;
    workflow_->apply_new_deflection_sensitivity();
}

}  // namespace kelvora::kvoqt::spm
