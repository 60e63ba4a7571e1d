/*
 * Connects a thermal tune workflow with the controls of one form and with the graph the form owns.
 * init() does the wiring: spectrum and fit signals are copied and posted to the GUI thread,
 * settings are bound to line edits, and results go to labels and to the enabled state of the apply
 * button. The start/stop button asks the workflow whether it is idle and then starts or aborts it.
 * The workflow's signals are held in connections_, which the destructor empties before graph and
 * form go.
 */
#include "kvoqt/spm/widget_thermal_tune_qt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"
#include "kvoqt/ui/bind_check_and_combo_box.h"
#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "ui_widget_thermal_tune_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

using kvostd::workflow::thermal_tune_workflow;
namespace thermal_common = kvostd::workflow::thermal_tune_workflow_common;

constexpr const char* thermal_form_logger = "widget_thermal_tune_qt";
// Run-time texts are translated in the class's own context.
constexpr const char* thermal_form_context = "kelvora::kvoqt::spm::widget_thermal_tune_qt";
constexpr int thermal_form_precision = 2;

// Shows every later value of the result in the label, with the result's unit
// and the prefix that suits the value; a result without unit reads as a
// plain number.
void show_thermal_result(tolvo::sigslot_scoped_connections& connections, QLabel* label,
                         thermal_common::quantity& result) {
    const QPointer<QLabel> target(label);
    // Text and unit are worked out on the thread that changed the value; only setText() is posted.
    // The result is captured by reference, so it must live as long as the connection.
    connections.add(result.value_changed().connect([target, &result](double value) {
        const ui::sci_value shown(value, result.get_unit(), thermal_form_precision);
        kvostd::util::run_in_ui_thread([target, text = QString::fromStdString(shown.to_string())] {
            if (target) target->setText(text);
        });
    }));
}

}  // namespace

widget_thermal_tune_qt::widget_thermal_tune_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_thermal_tune_qt>()) {
    form_->setupUi(this);
    graph_ = new widget_thermal_tune_graph_qt(this);
    // A child that is not hidden explicitly would appear together with the form.
    graph_->hide();
}

widget_thermal_tune_qt::~widget_thermal_tune_qt() {
    // First, so that no slot runs into a dying graph; the check box binding also uses a property
    // that lives inside the graph.
    connections_.clear();
    // Deleted here because the graph may have another parent by now; if it is already gone, the
    // guard gives null and the delete does nothing.
    delete graph_.data();
    form_.reset();
}

void widget_thermal_tune_qt::init(thermal_tune_workflow& workflow) {
    kvostd::util::log_debug(thermal_form_logger, "init()");
    workflow_ = &workflow;
    auto& signals = workflow.signals_pi();
    auto& settings = workflow.properties();
    auto& results = workflow.results();

    // The workflow hands its values first, the graph takes frequencies
    // first. The graph is reached on the GUI thread only, where its guard
    // can be trusted.
    const QPointer<widget_thermal_tune_graph_qt> graph = graph_;
    // The references need only be valid during the signal, so both vectors are copied into the
    // task. set_spectrum() comes before replot() so that the redraw shows the new points.
    connections_.add(
        signals.on_spectrum.connect([graph](const std::vector<double>& values, const std::vector<double>& frequencies) {
            kvostd::util::run_in_ui_thread([graph, values, frequencies] {
                if (!graph) return;
                graph->set_spectrum(frequencies, values);
                graph->replot();
            });
        }));
    connections_.add(signals.on_fit_curve.connect(
        [graph](const std::vector<double>& values, const std::vector<double>& frequencies) {
            kvostd::util::run_in_ui_thread([graph, values, frequencies] {
                if (!graph) return;
                graph->set_fit(frequencies, values);
                graph->replot();
            });
        }));

    ui::bind_sci_line_edit(connections_, form_->lineEdit_fft_range_, settings.fft_range_, thermal_form_precision,
                           false);
    // The range's validator keeps it at 0 or above and has no upper bound.
    form_->lineEdit_fft_range_->set_minimum(0.0);
    ui::bind_sci_line_edit(connections_, form_->lineEdit_fft_resolution_, settings.fft_resolution_,
                           thermal_form_precision, true);
    ui::bind_sci_line_edit(connections_, form_->lineEdit_fit_min_, settings.fit_min_, thermal_form_precision, false);
    ui::bind_sci_line_edit(connections_, form_->lineEdit_fit_max_, settings.fit_max_, thermal_form_precision, false);
    ui::bind_sci_line_edit(connections_, form_->lineEdit_results_spring_constant_sader_, results.spring_constant_sader_,
                           thermal_form_precision, true);

    // The graph can have been deleted before init(); the check box then stays unbound.
    if (graph_) ui::bind_check_box(connections_, form_->checkBox_graph_auto_scale_, graph_->auto_scale_);

    form_->pushButton_use_spring_constant_->setEnabled(false);

    show_thermal_result(connections_, form_->label_results_res_frequency_, results.resonance_frequency_);
    show_thermal_result(connections_, form_->label_results_peak_value_, results.peak_value_);
    show_thermal_result(connections_, form_->label_results_q_factor_, results.q_factor_);

    const QPointer<QPushButton> use_button = form_->pushButton_use_spring_constant_;
    // A result already applied keeps the button enabled, so the operator can correct the spring
    // constant and apply it again; any other quality, apart from valid, disables it.
    connections_.add(results.result_quality_.value_changed().connect([use_button](thermal_common::result_quality q) {
        kvostd::util::run_in_ui_thread([use_button, q] {
            if (use_button)
                use_button->setEnabled(q == thermal_common::result_quality::valid ||
                                       q == thermal_common::result_quality::applied);
        });
    }));

    // Connected only here, after workflow_ is set, since both slots use it unchecked.
    connect(form_->pushButton_control_, &QPushButton::clicked, this, [this] { on_start_stop(); });
    connect(form_->pushButton_use_spring_constant_, &QPushButton::clicked, this, [this] { workflow_->apply_result(); });
}

widget_thermal_tune_graph_qt* widget_thermal_tune_qt::information_widget() {
    kvostd::util::log_debug(thermal_form_logger, "information_widget()");
    return graph_.data();
}

void widget_thermal_tune_qt::on_start_stop() {
    // The workflow's own state picks the branch, not the text on the button.
    if (workflow_->idle()) {
        workflow_->start();
        form_->pushButton_control_->setText(QCoreApplication::translate(thermal_form_context, "Stop"));
        set_settings_enabled(false);
    } else {
        workflow_->abort();
        form_->pushButton_control_->setText(QCoreApplication::translate(thermal_form_context, "Start"));
        set_settings_enabled(true);
    }
}

// The spring constant field is left out and stays editable during a run.
void widget_thermal_tune_qt::set_settings_enabled(bool enabled) {
    form_->lineEdit_fft_range_->setEnabled(enabled);
    form_->lineEdit_fft_resolution_->setEnabled(enabled);
    form_->lineEdit_fit_min_->setEnabled(enabled);
    form_->lineEdit_fit_max_->setEnabled(enabled);
}

}  // namespace kelvora::kvoqt::spm
