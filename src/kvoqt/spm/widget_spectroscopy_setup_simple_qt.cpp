/*
 * Offers a reduced set of measurement settings and derives others from them. One edit stands for
 * both sides of the grid, one box for both point counts and one edit for the data points of both
 * ramps, while the backward ramp and the approach set point follow the forward ramp.
 * update_grid_sizes fills the box and records in offered_counts_ what each entry means, which
 * on_grid_size_chosen uses to turn an index back into a count. Both consult read_only_, which
 * show_read_only sets on the GUI thread.
 */
#include "kvoqt/spm/widget_spectroscopy_setup_simple_qt.h"

#include <boost/current_function.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "kvoqt/ui/bind_check_and_combo_box.h"
#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/stage/external_z_axis_npoint.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_prefix.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/measurement_definition.h"
#include "ui_widget_spectroscopy_setup_simple_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

using automated_state = kvostd::workflow::automated_spec_workflow_common::state;

constexpr const char* simple_setup_logger = "widget_spectroscopy_setup_simple_qt";
constexpr int simple_setup_precision = 2;
constexpr bool simple_setup_limits = true;
// Grid sizes offered: 2x2, 4x4, ... up to below this.
constexpr std::uint32_t grid_size_bound = 1024;

}  // namespace

widget_spectroscopy_setup_simple_qt::widget_spectroscopy_setup_simple_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_spectroscopy_setup_simple_qt>()) {
    form_->setupUi(this);
}

widget_spectroscopy_setup_simple_qt::~widget_spectroscopy_setup_simple_qt() {
    // Several slots capture this page or its data point edit as plain pointers, so they must be
    // disconnected before the controls go.
    connections_.clear();
    form_.reset();
}

void widget_spectroscopy_setup_simple_qt::init(kvostd::workflow::automated_spec_workflow& workflow) {
    kvostd::util::log_debug(simple_setup_logger, "init()");
    workflow_ = &workflow;
    // Runs before bind_properties connects the box's index signal, so the first filling finds no
    // listener.
    update_grid_sizes();
    // The axis entries must be there before the box is bound by its item data.
    add_entries();
    form_->widget_analysis_setup_->init(workflow);
    setup_signal_slots();
    bind_properties();
    // Last: bindings first, so that the rules follow values, not bindings.
    connect_follow_rules();
}

void widget_spectroscopy_setup_simple_qt::set_file_chooser(parameter_file_chooser choose) {
    // Read again at each import or export, so the replacement applies from the next click on.
    choose_file_ = std::move(choose);
}

void widget_spectroscopy_setup_simple_qt::add_entries() {
    // The item data 0 and 2 are the values of modulation_output_; the positions 0 and 1 in the box
    // are not.
    form_->comboBox_modulation_axis->addItem(QStringLiteral("Internal"), 0);
    if (workflow_->external_z_axis_npoint().valid())
        form_->comboBox_modulation_axis->addItem(QStringLiteral("External"), 2);
}

void widget_spectroscopy_setup_simple_qt::setup_signal_slots() {
    kvostd::util::log_debug(simple_setup_logger, "setup_signal_slots()");
    const QPointer<widget_spectroscopy_setup_simple_qt> page(this);
    connections_.add(workflow_->signals_pi().on_state_changed.connect([page](automated_state now) {
        // On the worker: nothing of the page is touched before the GUI thread.
        kvostd::util::run_in_ui_thread([page, now] {
            // Every state other than idle locks the page, so it becomes editable again once the
            // workflow returns to idle, however the run ended.
            if (page) page->show_read_only(now != automated_state::idle);
        });
    }));
    ui::bind_check_box(connections_, form_->checkBox_apply_to_all, workflow_->properties().apply_to_all_grids_);
    connect(form_->pushButton_export_parameters, &QPushButton::clicked, this, [this] { on_export_parameters(); });
    connect(form_->pushButton_import_parameters, &QPushButton::clicked, this, [this] { on_import_parameters(); });
}

void widget_spectroscopy_setup_simple_qt::bind_properties() {
    auto& f = *form_;
    auto& p = workflow_->properties();
    constexpr int digits = simple_setup_precision;
    constexpr bool limits = simple_setup_limits;
    f.spin_box_square_size->set_unit_prefix(kvostd::util::up::micro, false);
    f.spin_box_max_force->set_unit_prefix(kvostd::util::up::nano, false);
    f.qspin_box_withdraw_distance_->set_unit_prefix(kvostd::util::up::micro, false);
    ui::bind_sci_line_edit(connections_, f.qspin_box_withdraw_distance_, p.withdraw_distance_, digits, limits);
    // One square: x first, then y, whose limits the edit keeps.
    ui::bind_sci_line_edit(connections_, f.spin_box_square_size, p.grid_x_length_, digits, limits);
    // The same edit is bound a second time, so that one entry is written to both sides of the
    // grid.
    ui::bind_sci_line_edit(connections_, f.spin_box_square_size, p.grid_y_length_, digits, limits);
    ui::bind_combo_box_by_data(connections_, f.comboBox_modulation_axis, p.modulation_output_);
    ui::bind_sci_line_edit(connections_, f.spin_box_max_force, p.forward_maximum_force_, digits, limits);
    ui::bind_sci_line_edit(connections_, f.spin_box_ramp_length, p.forward_ramp_length_, digits, limits);
    ui::bind_sci_line_edit(connections_, f.spin_box_ramp_speed, p.forward_ramp_speed_, digits, limits);
    ui::bind_sci_line_edit(connections_, f.spin_box_datapoints, p.forward_datapoints_per_spectroscopy_, digits, limits);

    // Only a choice in the box gets through to this slot, because update_grid_sizes blocks the
    // box's signals while it refills it.
    connect(f.combo_box_grid_size, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_grid_size_chosen(index); });
    const QPointer<widget_spectroscopy_setup_simple_qt> page(this);
    // The new count is ignored, since update_grid_sizes reads both counts afresh. A chosen size
    // changes x and then y, so one choice can rebuild the list twice.
    const auto rebuild = [page](std::uint32_t) {
        kvostd::util::run_in_ui_thread([page] {
            if (page) page->update_grid_sizes();
        });
    };
    connections_.add(p.x_point_count_.value_changed().connect(rebuild));
    connections_.add(p.y_point_count_.value_changed().connect(rebuild));

    // The edit does not notify when it is set this way, so the shown count
    // never comes back as an entry.
    ui::sci_line_edit_qt* data_points = f.spin_box_datapoints;
    connections_.add(p.forward_datapoints_per_spectroscopy_.value_changed().connect(
        [data_points](std::uint32_t count) { data_points->set_value(count, false); }));
    // After the count binding, so that the entry is stored first.
    connections_.add(data_points->connect_value_changed([this](double entry) { set_data_points(entry); }));
    // Shows the stored count right away. Without the false, the edit would notify set_data_points,
    // and merely opening the page could change the ramps' counts.
    data_points->set_value(p.forward_datapoints_per_spectroscopy_.get_value(), false);
}

void widget_spectroscopy_setup_simple_qt::connect_follow_rules() {
    auto& p = workflow_->properties();
    // The rules run one way, from the forward ramp to what follows it; a direct change of a
    // backward setting is not carried back. The lambdas refer to the workflow's own properties and
    // touch no control.
    connections_.add(p.forward_maximum_force_.value_changed().connect([&p](double force) {
        p.approach_setpoint_.set_value(force, true);
        p.backward_maximum_force_.set_value(force, true);
    }));
    // The backward ramp goes the opposite way, so its length is negated: 2 forward becomes -2
    // backward. The speed below keeps its sign.
    connections_.add(p.forward_ramp_length_.value_changed().connect(
        [&p](double length) { p.backward_ramp_length_.set_value(-length, true); }));
    connections_.add(p.forward_ramp_speed_.value_changed().connect(
        [&p](double speed) { p.backward_ramp_speed_.set_value(speed, true); }));
}

void widget_spectroscopy_setup_simple_qt::update_grid_sizes() {
    auto& p = workflow_->properties();
    const std::uint32_t x = p.x_point_count_.get_value();
    const std::uint32_t y = p.y_point_count_.get_value();
    // An entry such as 8x8 can stand for the counts only if both agree in number and unit.
    const bool square = x == y && p.x_point_count_.get_unit() == p.y_point_count_.get_unit();

    // Refilling is no choice of the operator's.
    QComboBox* box = form_->combo_box_grid_size;
    const QSignalBlocker quiet(box);
    // Cleared and refilled in step with the box, so that the entry at index i belongs to
    // offered_counts_[i].
    offered_counts_.clear();
    box->clear();
    // When locked, the box shows the actual counts as its single entry, even a pair that is not on
    // offer, such as 3x5. offered_counts_ stays empty then, so this entry leads to no count.
    if (read_only_) {
        box->addItem(QStringLiteral("%1x%2").arg(x).arg(y));
        box->setCurrentIndex(0);
        return;
    }
    int current = 0;
    // Doubling from 2 while below 1024 gives nine entries, 2x2 to 512x512. A grid of 8 by 8 is
    // found at index 2.
    for (std::uint32_t n = 2; n < grid_size_bound; n *= 2) {
        box->addItem(QStringLiteral("%1x%1").arg(n));
        offered_counts_.push_back(n);
        if (square && n == x) current = box->count() - 1;
    }
    box->setCurrentIndex(current);
}

void widget_spectroscopy_setup_simple_qt::on_grid_size_chosen(int index) {
    // Qt reports -1 when a box has no current entry. An index beyond offered_counts_, or a locked
    // page, must not change the settings either.
    if (index < 0 || static_cast<std::size_t>(index) >= offered_counts_.size() || read_only_) return;
    // Copied out of the vector, because storing x can set off a rebuild that clears
    // offered_counts_ before y is stored.
    const std::uint32_t n = offered_counts_[static_cast<std::size_t>(index)];
    auto& p = workflow_->properties();
    p.x_point_count_.set_value(n, true);
    p.y_point_count_.set_value(n, true);
}

// Gives both ramps the same number of points, as close to the entry as their shared budget allows.
// The edit's binding has run before this, so the forward count read here is already the one stored
// from the entry.
void widget_spectroscopy_setup_simple_qt::set_data_points(double entry) {
    auto& p = workflow_->properties();
    auto& forward = p.forward_datapoints_per_spectroscopy_;
    auto& backward = p.backward_datapoints_per_spectroscopy_;
    const std::uint32_t wanted = ui::count_from_edit<std::uint32_t>(entry);
    // The grid's data budget beside the pauses is shared by the two ramps:
    // the forward count plus what the backward one may still take. Capped on
    // its own, the forward count would leave the backward one behind.
    const std::uint64_t both =
        std::uint64_t{forward.get_value()} + backward.validate(std::numeric_limits<std::uint32_t>::max());
    // If forward holds 800 and backward may take 200, both is 1000 and an entry of 800 is cut to
    // 500 each; an odd sum rounds down. The sum needs 64 bits because two 32-bit counts can exceed
    // 32, and the result fits again since it is no larger than wanted.
    const auto each = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, both / 2));
    // The larger one gives way first, so that the other finds its room.
    if (backward.get_value() > each) {
        // With 1000 points in all and 500 for each, a backward count of 700 has to drop first, or
        // forward could not rise from 300 to 500.
        backward.set_value(each, false);
        forward.set_value(each, false);
    } else {
        forward.set_value(each, false);
        backward.set_value(each, false);
    }
    // Announced after both counts are stored, so that listeners find the final pair. The forward
    // signal also puts a capped count back into the edit, through the connection made in
    // bind_properties.
    forward.value_changed().emit(forward.get_value());
    backward.value_changed().emit(backward.get_value());
}

void widget_spectroscopy_setup_simple_qt::set_read_only(bool read_only) {
    kvostd::util::log_debug(simple_setup_logger, "set_read_only()");
    const QPointer<widget_spectroscopy_setup_simple_qt> page(this);
    // A call that arrives after the page is destroyed finds a null pointer and does nothing.
    kvostd::util::run_in_ui_thread([page, read_only] {
        if (page) page->show_read_only(read_only);
    });
}

void widget_spectroscopy_setup_simple_qt::show_read_only(bool read_only) {
    auto& f = *form_;
    // While this is set, update_grid_sizes lists just the actual counts and on_grid_size_chosen
    // drops what it is given.
    read_only_ = read_only;
    const bool editable = !read_only;
    // Import is locked because it would overwrite settings in use; export is not listed and stays
    // available.
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.spin_box_square_size, f.combo_box_grid_size, f.comboBox_modulation_axis, f.spin_box_datapoints,
             f.spin_box_max_force, f.spin_box_ramp_length, f.spin_box_ramp_speed, f.pushButton_import_parameters,
             f.checkBox_apply_to_all})
        control->setEnabled(editable);
    f.qspin_box_withdraw_distance_->setVisible(editable);
}

void widget_spectroscopy_setup_simple_qt::on_import_parameters() {
    // Only a click leads here, and the button is connected after init has set workflow_, so the
    // dereference finds a workflow.
    transfer_parameter_file(this, choose_file_, parameter_file_use::import_parameters, *workflow_,
                            BOOST_CURRENT_FUNCTION);
}

void widget_spectroscopy_setup_simple_qt::on_export_parameters() {
    // Shares its steps with the import; the use passed on decides the direction.
    transfer_parameter_file(this, choose_file_, parameter_file_use::export_parameters, *workflow_,
                            BOOST_CURRENT_FUNCTION);
}

}  // namespace kelvora::kvoqt::spm
