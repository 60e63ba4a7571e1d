/*
 * Connects the controls of the expert's measurement page to one workflow's settings and locks the
 * editing controls around a measurement. The wiring in init has a fixed order: combo boxes get
 * their entries, the embedded analysis page is set up, the settings are bound, and the workflow's
 * signals and the buttons come last. From then on values travel through the bindings in
 * connections_, and the page keeps no copy of them. Workflow signals are handed to the GUI thread
 * and end in show_read_only, while parameter files go through transfer_parameter_file.
 */
#include "kvoqt/spm/widget_spectroscopy_setup_expert_qt.h"

#include <boost/current_function.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <utility>

#include "kvoqt/ui/bind_check_and_combo_box.h"
#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/connect_qcombo_box.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/stage/external_z_axis_npoint.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_prefix.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/measurement_definition.h"
#include "ui_widget_spectroscopy_setup_expert_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

using kvostd::workflow::measurement_definition;

constexpr const char* expert_setup_logger = "widget_spectroscopy_setup_expert_qt";
constexpr int expert_setup_precision = 2;
// Passed as the last argument of bind_sci_line_edit, so that each call says in words whether the
// edit takes its limits from the setting.
constexpr bool with_limits = true;
constexpr bool without_limits = false;

// The point counts' validator also lowers the data points when a count would
// break the data budget, and tells the operator so; asking it for the edit's
// limits would change the settings merely by showing them. Their range is
// fixed, so the edit takes it from the definition.
void bind_point_count(tolvo::sigslot_scoped_connections& connections, ui::sci_line_edit_qt* edit,
                      measurement_definition::property_with_unit<std::uint32_t>& count) {
    // The range is set before the binding, which is told to leave limits alone, so the edit has
    // its final range when the first value arrives.
    edit->set_minimum(measurement_definition::fewest_points_per_axis);
    edit->set_maximum(measurement_definition::most_points_per_axis);
    ui::bind_sci_line_edit(connections, edit, count, expert_setup_precision, without_limits);
}

}  // namespace

widget_spectroscopy_setup_expert_qt::widget_spectroscopy_setup_expert_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_spectroscopy_setup_expert_qt>()) {
    // The controls become children of this page and are deleted with it; form_ only holds pointers
    // to them.
    form_->setupUi(this);
}

widget_spectroscopy_setup_expert_qt::~widget_spectroscopy_setup_expert_qt() {
    // The bindings go first, so that a change of a setting cannot reach controls that are being
    // torn down. The controls themselves outlast form_ and are deleted by the QWidget base.
    connections_.clear();
    form_.reset();
}

void widget_spectroscopy_setup_expert_qt::init(kvostd::workflow::automated_spec_workflow& workflow) {
    kvostd::util::log_debug(expert_setup_logger, "init()");
    // Each helper below reads workflow_, so it has to be set before they run.
    workflow_ = &workflow;
    // Entries must exist before the boxes are bound to their settings. The pause boxes also get
    // their starting index here, while nothing listens to them yet.
    add_entries();
    form_->widget_analysis_setup_->init(workflow);
    bind_properties();
    setup_signal_slots();
}

void widget_spectroscopy_setup_expert_qt::set_file_chooser(parameter_file_chooser choose) {
    // The button handlers read choose_file_ at the click, so a replacement works whether it is set
    // before or after init, and applies from the next click on.
    choose_file_ = std::move(choose);
}

void widget_spectroscopy_setup_expert_qt::add_entries() {
    auto& p = workflow_->properties();
    // Pairs each pause box with whether its mode is on at present. Any mode other than 0 counts as
    // active: a stored 0 selects index 0, everything else index 1.
    const std::pair<QComboBox*, bool> pause_modes[] = {
        {form_->qcombo_box_forward_pause_mode_,
         p.forward_pause_mode_.get_value() != measurement_definition::pause_mode{0}},
        {form_->qcombo_box_backward_pause_mode_,
         p.backward_pause_mode_.get_value() != measurement_definition::pause_mode{0}}};
    for (const auto& [box, active] : pause_modes) {
        box->addItem(QStringLiteral("Inactive"), 0);
        box->addItem(QStringLiteral("Active"), 1);
        // Selected before bind_properties connects the box, so this shows the stored mode without
        // writing it back.
        box->setCurrentIndex(active ? 1 : 0);
    }
    // The item data, not the position, is the value of the setting: "External" sits at index 1 but
    // carries 2. That is why bind_properties binds this box by data.
    form_->comboBox_modulation_axis_->addItem(QStringLiteral("Internal"), 0);
    // Asked once, while init runs; an axis that becomes valid later is not added to a page already
    // set up.
    if (workflow_->external_z_axis_npoint().valid())
        form_->comboBox_modulation_axis_->addItem(QStringLiteral("External"), 2);
}

void widget_spectroscopy_setup_expert_qt::bind_properties() {
    auto& f = *form_;
    auto& p = workflow_->properties();
    // Counts are whole numbers, so these edits are switched away from real values before a binding
    // fills them.
    f.spin_box_points_in_height_->set_real_valued(false);
    f.spin_box_points_in_width_->set_real_valued(false);
    f.spin_box_grid_height_->set_unit_prefix(kvostd::util::up::micro, false);
    f.spin_box_grid_width_->set_unit_prefix(kvostd::util::up::micro, false);
    for (auto* counts : {f.qspin_box_forward_data_points_, f.qspin_box_backward_data_points_,
                         f.qspin_box_forward_pause_data_points_, f.qspin_box_backward_pause_data_points_})
        counts->set_real_valued(false);

    // In this order: the data points' limits depend on the counts bound
    // before them.
    constexpr int digits = expert_setup_precision;
    bind_point_count(connections_, f.spin_box_points_in_width_, p.x_point_count_);
    bind_point_count(connections_, f.spin_box_points_in_height_, p.y_point_count_);
    ui::bind_combo_box_by_data(connections_, f.comboBox_modulation_axis_, p.modulation_output_);
    ui::bind_sci_line_edit(connections_, f.qspin_box_withdraw_distance_, p.withdraw_distance_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.spin_box_grid_width_, p.grid_x_length_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.spin_box_grid_height_, p.grid_y_length_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_approach_setpoint_, p.approach_setpoint_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_data_points_, p.forward_datapoints_per_spectroscopy_,
                           digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_max_force, p.forward_maximum_force_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_ramp_length, p.forward_ramp_length_, digits,
                           without_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_ramp_speed, p.forward_ramp_speed_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_pause_time_, p.forward_pause_time_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_forward_pause_data_points_, p.forward_pause_data_points_, digits,
                           with_limits);
    // In the pause boxes position and item data agree, 0 for inactive and 1 for active, which does
    // not hold for the modulation axis above.
    ui::connect_qcombo_box(connections_, f.qcombo_box_forward_pause_mode_, p.forward_pause_mode_);
    ui::bind_sci_line_edit(connections_, f.qspin_box_backward_data_points_, p.backward_datapoints_per_spectroscopy_,
                           digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_backward_ramp_length_, p.backward_ramp_length_, digits,
                           without_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_backward_ramp_speed_, p.backward_ramp_speed_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_backward_pause_time_, p.backward_pause_time_, digits, with_limits);
    ui::bind_sci_line_edit(connections_, f.qspin_box_backward_pause_data_points_, p.backward_pause_data_points_, digits,
                           with_limits);
    ui::connect_qcombo_box(connections_, f.qcombo_box_backward_pause_mode_, p.backward_pause_mode_);
}

void widget_spectroscopy_setup_expert_qt::setup_signal_slots() {
    kvostd::util::log_debug(expert_setup_logger, "setup_signal_slots()");
    const auto signals = workflow_->signals_pi();
    // Guards the calls handed to the GUI thread: once the page is destroyed this pointer is null,
    // and a call that arrives late does nothing.
    const QPointer<widget_spectroscopy_setup_expert_qt> page(this);
    // On the worker: nothing of the page is touched before the GUI thread.
    const auto read_only = [page](bool on) {
        // Three steps are nested here: the outer lambda fixes the flag when a signal is connected,
        // this one runs when the signal is emitted, and the innermost one runs on the GUI thread.
        // One definition thus serves locking and unlocking.
        return [page, on] {
            kvostd::util::run_in_ui_thread([page, on] {
                if (page) page->show_read_only(on);
            });
        };
    };
    // A finished measurement's settings stay on show; an aborted one's may
    // be edited again.
    connections_.add(signals.on_measurement_started.connect(read_only(true)));
    // Normally the page is locked already when this arrives. The call sets a state instead of
    // toggling it, so the repetition changes nothing.
    connections_.add(signals.on_done.connect(read_only(true)));
    connections_.add(signals.on_aborted.connect(read_only(false)));

    // Both check boxes are bound to the same setting, so ticking one of them shows in the other as
    // well.
    auto& all_grids = workflow_->properties().apply_to_all_grids_;
    ui::bind_check_box(connections_, form_->checkBox_apply_to_all_1, all_grids);
    ui::bind_check_box(connections_, form_->checkBox_apply_to_all_2, all_grids);
    // With this page as context, Qt drops the connection when the page is destroyed, so the
    // buttons need no entry in connections_. The handlers dereference workflow_, which init has
    // set by the time a click can arrive.
    connect(form_->pushButton_export_parameters, &QPushButton::clicked, this, [this] { on_export_parameters(); });
    connect(form_->pushButton_import_parameters, &QPushButton::clicked, this, [this] { on_import_parameters(); });
}

void widget_spectroscopy_setup_expert_qt::set_read_only(bool read_only) {
    kvostd::util::log_debug(expert_setup_logger, "set_read_only()");
    const QPointer<widget_spectroscopy_setup_expert_qt> page(this);
    // No control is touched on the calling thread; only the flag and the guarded pointer travel to
    // the GUI thread.
    kvostd::util::run_in_ui_thread([page, read_only] {
        if (page) page->show_read_only(read_only);
    });
}

// Must run on the GUI thread, and its callers get there through run_in_ui_thread. Each listed
// control is set from the flag alone, so the outcome depends on the last call and not on how many
// came before.
void widget_spectroscopy_setup_expert_qt::show_read_only(bool read_only) {
    auto& f = *form_;
    const bool editable = !read_only;
    // The element type is spelled out because the controls are of different classes, from which a
    // braced list cannot deduce a common one. An editing control missing from this list would stay
    // usable while the page is read-only.
    for (QWidget* control : std::initializer_list<QWidget*>{f.pushButton_import_parameters,
                                                            f.spin_box_grid_height_,
                                                            f.spin_box_grid_width_,
                                                            f.spin_box_points_in_height_,
                                                            f.spin_box_points_in_width_,
                                                            f.qspin_box_forward_data_points_,
                                                            f.qspin_box_forward_max_force,
                                                            f.qspin_box_forward_ramp_length,
                                                            f.qspin_box_forward_ramp_speed,
                                                            f.qspin_box_forward_pause_time_,
                                                            f.qspin_box_forward_pause_data_points_,
                                                            f.qcombo_box_forward_pause_mode_,
                                                            f.qspin_box_backward_data_points_,
                                                            f.qspin_box_backward_ramp_length_,
                                                            f.qspin_box_backward_ramp_speed_,
                                                            f.qspin_box_backward_pause_time_,
                                                            f.qspin_box_backward_pause_data_points_,
                                                            f.qcombo_box_backward_pause_mode_,
                                                            f.checkBox_apply_to_all_1,
                                                            f.checkBox_apply_to_all_2})
        control->setEnabled(editable);
    // Labels are hidden together with their controls, so that no caption is left standing alone.
    for (QWidget* row : std::initializer_list<QWidget*>{f.label_withdraw_distance_, f.qspin_box_withdraw_distance_,
                                                        f.comboBox_modulation_axis_, f.label_modulation_axis_,
                                                        f.qspin_box_approach_setpoint_, f.label_approach_setpoint_})
        row->setVisible(editable);
}

void widget_spectroscopy_setup_expert_qt::on_import_parameters() {
    // Imported values need no refresh here, since the bindings carry each changed setting to its
    // control. The macro is expanded in this function because it yields the name of the function
    // it stands in; inside the shared helper it would name the helper.
    transfer_parameter_file(this, choose_file_, parameter_file_use::import_parameters, *workflow_,
                            BOOST_CURRENT_FUNCTION);
}

void widget_spectroscopy_setup_expert_qt::on_export_parameters() {
    // Differs from the import only in the use it passes on. The export button is not among the
    // controls that show_read_only disables, so this can also run while the page is read-only.
    transfer_parameter_file(this, choose_file_, parameter_file_use::export_parameters, *workflow_,
                            BOOST_CURRENT_FUNCTION);
}

}  // namespace kelvora::kvoqt::spm
