/*
 * Builds its controls at run time from lists of named settings: a bool becomes a check box and a
 * double a number edit, each bound to the setting's property. The data provider's settings stay in
 * view, while every elasticity model gets a panel of its own. The chosen model travels both ways
 * between the combo box and the calculator's model property. A recalculation locks the controls,
 * and the workflow's signals, posted to the GUI thread, unlock them. init creates the controls
 * before it preselects a model and connects the box.
 */
#include "kvoqt/spm/widget_spectroscopy_analysis_setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <string>
#include <utility>

#include "kvoqt/ui/bind_check_and_combo_box.h"
#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "ui_widget_spectroscopy_analysis_setup.h"

namespace kelvora::kvoqt::spm {
namespace {

using kvostd::spectroscopy::calculators_properties;
using kvostd::spectroscopy::calculators_properties_T;

constexpr const char* analysis_setup_logger = "widget_spectroscopy_analysis_setup";
// Model and setting names are translated in the class's own context.
constexpr const char* analysis_setup_context = "kelvora::kvoqt::spm::widget_spectroscopy_analysis_setup";
// The model panels go between the model row and the "Others" part.
constexpr int first_panel_position = 2;
constexpr int setting_precision = 2;
constexpr int setting_label_height = 30;

QString analysis_setup_text(const std::string& name) {
    // A name without a translation comes back unchanged, so a new setting still gets a label.
    return QCoreApplication::translate(analysis_setup_context, name.c_str());
}

// The model's own name, which the entry carries.
QVariant model_data(const std::string& model) {
    // Entries are looked up by this value and not by their text, which may be translated. Filling
    // and searching the box must both use this conversion, or findData would not match.
    return QVariant(QString::fromStdString(model));
}

}  // namespace

widget_spectroscopy_analysis_setup::widget_spectroscopy_analysis_setup(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_spectroscopy_analysis_setup>()) {
    form_->setupUi(this);
}

widget_spectroscopy_analysis_setup::~widget_spectroscopy_analysis_setup() {
    // Cut while the settings are still held, since the control bindings are attached to their
    // properties.
    connections_.clear();
    created_controls_.clear();
    // Drops plain pointers only; the panels and controls are child widgets, which Qt deletes with
    // the page.
    model_panels_.clear();
    other_settings_.clear();
    model_settings_.clear();
    form_.reset();
}

void widget_spectroscopy_analysis_setup::init(kvostd::workflow::automated_spec_workflow& workflow) {
    kvostd::util::log_debug(analysis_setup_logger, "init()");
    workflow_ = &workflow;
    // A function given to set_recalculation before init is kept; the default fills an empty one
    // only.
    if (!recalculation_) recalculation_ = [this] { workflow_->update_providers(); };
    auto& calculator = workflow.calculator_elasticity();

    ui::bind_check_box(connections_, form_->checkBox_enabled_, calculator.enabled_);
    create_other_controls();
    create_model_controls();

    const std::string model = calculator.model_.get_value();
    const int index = form_->comboBox_elasticity_models_->findData(model_data(model));
    // findData gives -1 for a model the box does not list; the box then keeps its own selection,
    // and the next call shows no panel.
    if (index >= 0) form_->comboBox_elasticity_models_->setCurrentIndex(index);
    // Called by hand because the box is not connected yet, so preselecting an entry shows nothing
    // by itself.
    show_model_parameters(model);

    connect(form_->pushButton_recalc_, &QPushButton::released, this, [this] { calculate(); });
    // Only now: filling and preselecting the box must not write the model.
    connect(form_->comboBox_elasticity_models_, &QComboBox::currentTextChanged, this,
            [this](const QString&) { on_model_changed(); });
    connect_workflow();
}

void widget_spectroscopy_analysis_setup::set_recalculation(recalculation start) {
    recalculation_ = std::move(start);
}

void widget_spectroscopy_analysis_setup::create_other_controls() {
    kvostd::util::log_debug(analysis_setup_logger, "create_other_controls()");
    // Kept in a member so that the settings stay alive while controls are bound to their
    // properties.
    other_settings_ = workflow_->data_provider_xy().calculator_properties();
    for (const auto& setting : other_settings_) {
        // The setting's type picks the control. A setting that is neither bool nor double gets no
        // row and is passed over.
        if (auto on_off = std::dynamic_pointer_cast<calculators_properties_T<bool>>(setting)) {
            auto* box = new QCheckBox(analysis_setup_text(setting->name_), this);
            ui::bind_check_box(connections_, box, *on_off->property_);
            // Every control made here has to be listed, or it would stay editable while a
            // calculation runs.
            created_controls_.push_back(box);
            form_->formLayout->addRow(box);
        } else if (auto number = std::dynamic_pointer_cast<calculators_properties_T<double>>(setting)) {
            auto* edit = new ui::sci_line_edit_qt(this);
            ui::bind_sci_line_edit(connections_, edit, *number->property_, setting_precision, true);
            created_controls_.push_back(edit);
            form_->formLayout->addRow(analysis_setup_text(setting->name_), edit);
        }
    }
}

void widget_spectroscopy_analysis_setup::create_model_controls() {
    kvostd::util::log_debug(analysis_setup_logger, "create_model_controls()");
    model_settings_ = workflow_->calculator_elasticity().make_model_properties();
    int position = first_panel_position;
    for (const auto& [model, model_settings] : model_settings_) {
        form_->comboBox_elasticity_models_->addItem(QIcon(), analysis_setup_text(model), model_data(model));

        auto* panel = new QWidget(this);
        // Hidden from the start, so that show_model_parameters alone decides which panel is seen.
        panel->hide();
        auto* panel_layout = new QVBoxLayout(panel);
        panel_layout->setContentsMargins(0, 0, 0, 0);
        auto* rows = new QFormLayout();
        rows->setContentsMargins(0, 0, 0, 0);
        panel_layout->addLayout(rows);
        // Three models take the positions 2, 3 and 4: the panels keep the order of the list and
        // push what follows further down.
        form_->verticalLayout->insertWidget(position++, panel);
        model_panels_[model] = panel;

        for (const auto& setting : model_settings) {
            if (auto on_off = std::dynamic_pointer_cast<calculators_properties_T<bool>>(setting)) {
                auto* box = new QCheckBox(analysis_setup_text(setting->name_), this);
                ui::bind_check_box(connections_, box, *on_off->property_);
                created_controls_.push_back(box);
                // The row layout belongs to the panel, so adding the box makes the panel its
                // parent, although it was created on the page. That is why hiding the panel hides
                // its settings too.
                rows->addRow(box);
            } else if (auto number = std::dynamic_pointer_cast<calculators_properties_T<double>>(setting)) {
                auto* edit = new ui::sci_line_edit_qt(this);
                edit->set_unit_prefix(setting->display_prefix_, true);
                ui::bind_sci_line_edit(connections_, edit, *number->property_, setting_precision, true);
                created_controls_.push_back(edit);
                auto* label = new QLabel(analysis_setup_text(setting->name_), this);
                label->setMinimumHeight(setting_label_height);
                rows->addRow(label, edit);
            }
        }
    }
}

void widget_spectroscopy_analysis_setup::show_model_parameters(const std::string& model) {
    kvostd::util::log_debug(analysis_setup_logger, "show_model_parameters()");
    // Hiding all of them first leaves at most one panel visible, and none for an unknown model.
    for (const auto& [name, panel] : model_panels_) panel->hide();
    const auto found = model_panels_.find(model);
    if (found == model_panels_.end()) {
        // The calculator fits nothing under such a name; no panel fits it either.
        kvostd::util::log(kvostd::util::log_level::warning, analysis_setup_logger,
                          "show_model_parameters() no parameters for the model \"" + model + "\"");
        return;
    }
    found->second->show();
}

void widget_spectroscopy_analysis_setup::on_model_changed() {
    kvostd::util::log_debug(analysis_setup_logger, "on_model_changed()");
    const QVariant data = form_->comboBox_elasticity_models_->currentData();
    // An empty box has no current entry, and there is no model to write then.
    if (!data.isValid()) return;
    const std::string model = data.toString().toStdString();
    // The change comes back through value_changed as a call of select_model. If the box still
    // stands on this entry, that call only shows the panel again, which ends the round trip.
    workflow_->calculator_elasticity().model_.set_value(model, true);
    show_model_parameters(model);
}

void widget_spectroscopy_analysis_setup::select_model(const std::string& model) {
    QComboBox* box = form_->comboBox_elasticity_models_;
    const int index = box->findData(model_data(model));
    // Choosing another entry writes its name, equal to the model's now, and
    // shows its panel.
    if (index >= 0 && index != box->currentIndex()) {
        box->setCurrentIndex(index);
    } else {
        // Reached when the box already stands on the model, or when it does not list the name; in
        // the second case the panels are all hidden and the box keeps its entry.
        show_model_parameters(model);
    }
}

void widget_spectroscopy_analysis_setup::calculate() {
    kvostd::util::log_debug(analysis_setup_logger, "calculate()");
    // Locked before the start, because the workflow's signals may unlock the controls as soon as
    // the recalculation is under way. Locking afterwards could undo that and leave the page
    // disabled.
    set_controls_enabled(false);
    try {
        recalculation_();
    } catch (const std::exception& failure) {
        kvostd::util::log(kvostd::util::log_level::error, analysis_setup_logger, failure.what());
        // A start that failed may bring no signal, so the controls are unlocked here.
        set_controls_enabled(true);
    }
    // Otherwise the workflow's signals enable them again.
}

void widget_spectroscopy_analysis_setup::set_controls_enabled(bool enabled) {
    form_->comboBox_elasticity_models_->setEnabled(enabled);
    form_->checkBox_enabled_->setEnabled(enabled);
    form_->pushButton_recalc_->setEnabled(enabled);
    for (QWidget* control : created_controls_) control->setEnabled(enabled);
}

void widget_spectroscopy_analysis_setup::connect_workflow() {
    kvostd::util::log_debug(analysis_setup_logger, "connect_workflow()");
    using state = kvostd::workflow::automated_spec_workflow_common::state;
    const QPointer<widget_spectroscopy_analysis_setup> page(this);
    const auto signals = workflow_->signals_pi();

    connections_.add(signals.on_state_changed.connect([page](state now) {
        kvostd::util::run_in_ui_thread([page, now] {
            // Any state but idle locks the page, so runs that were started elsewhere lock it too.
            if (page) page->set_controls_enabled(now == state::idle);
        });
    }));
    connections_.add(signals.on_calculation_done.connect([page] {
        kvostd::util::run_in_ui_thread([page] {
            // Unlocks without asking for the state, so the end of a calculation is enough even if
            // no state change follows.
            if (page) page->set_controls_enabled(true);
        });
    }));
    // Follows writes to the model from outside the page as well. The name is moved into the posted
    // closure, which therefore does not depend on the sender's string.
    connections_.add(workflow_->calculator_elasticity().model_.value_changed().connect([page](std::string model) {
        kvostd::util::run_in_ui_thread([page, model = std::move(model)] {
            if (page) page->select_model(model);
        });
    }));
    // The exception pointer keeps the exception alive until the GUI thread gets to it. Only the
    // unlocking needs the page; the failure is reported even when the page is gone.
    connections_.add(signals.on_error.connect([page](std::exception_ptr failure) {
        kvostd::util::run_in_ui_thread([page, failure] {
            if (page) page->set_controls_enabled(true);
            // Raised again where the application's handler of unexpected
            // exceptions logs and shows it.
            kvoqt::util::report_unexpected_exception(failure);
        });
    }));
}

}  // namespace kelvora::kvoqt::spm
