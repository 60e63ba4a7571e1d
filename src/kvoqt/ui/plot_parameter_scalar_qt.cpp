/*
 * Offers two combo boxes, phase and calculator, and turns a choice in either into a recalculation
 * for one plot. Construction builds the form, fills the boxes from the provider, preselects what
 * the plot currently uses and only then connects the handlers. A handler maps the chosen text back
 * to a phase or calculator name, stores it in the plot and asks the provider to recalculate. The
 * value the user did not change is read from the plot, not from the other box, so the plot holds
 * the shared state.
 */
#include "kvoqt/ui/plot_parameter_scalar_qt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QListView>

#include <string>

#include "kvoqt/plot/plot_qt.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/phase_name.h"

namespace kelvora::kvoqt::ui {

namespace {

// The context string is part of the key under which translations are looked up, so changing it
// orphans existing entries. Without a matching translation, Qt returns the source text itself.
QString scalar_panel_text(const char* text) {
    return QCoreApplication::translate("plot_parameter_scalar_qt", text);
}

// The cast yields null when the popup view is not a QListView; the spacing is then left alone.
void space_items(QComboBox* box) {
    if (auto* list = qobject_cast<QListView*>(box->view())) list->setSpacing(4);
}

}  // namespace

plot_parameter_scalar_qt::plot_parameter_scalar_qt(kvostd::spectroscopy::data_provider_scalar* provider,
                                                   plot::plot_qt* plot, QWidget* parent)
    : animatable_qt(parent), provider_(provider), plot_(plot) {
    // Must run before the fill, which adds items through the form's pointers.
    build_form();
    fill();
    // Connected after the fill, so that filling starts no calculation. The
    // text overload of currentIndexChanged is deprecated; the index one with
    // the item's text does the same.
    connect(form_.comboBox_calculations, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_combobox_calculations_changed(form_.comboBox_calculations->itemText(index)); });
    connect(form_.comboBox_phases, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { on_combobox_phases_changed(form_.comboBox_phases->itemText(index)); });
}

void plot_parameter_scalar_qt::build_form() {
    setObjectName(QStringLiteral("plot_parameter_scalar_qt"));
    resize(275, 54);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setMinimumSize(QSize(0, 0));
    // 16777215 is Qt's own widget size limit, so this sets no effective maximum.
    setMaximumSize(QSize(16777215, 16777215));

    form_.formLayout_2 = new QFormLayout(this);
    form_.formLayout_2->setObjectName(QStringLiteral("formLayout_2"));
    form_.formLayout_2->setFormAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form_.formLayout_2->setHorizontalSpacing(6);
    form_.formLayout_2->setVerticalSpacing(6);
    form_.formLayout_2->setContentsMargins(0, 0, 0, 0);

    form_.label_phase = new QLabel(this);
    form_.label_phase->setObjectName(QStringLiteral("label_phase"));
    form_.formLayout_2->setWidget(0, QFormLayout::LabelRole, form_.label_phase);
    form_.comboBox_phases = new QComboBox(this);
    form_.comboBox_phases->setObjectName(QStringLiteral("comboBox_phases"));
    form_.formLayout_2->setWidget(0, QFormLayout::FieldRole, form_.comboBox_phases);

    form_.label_calculations = new QLabel(this);
    form_.label_calculations->setObjectName(QStringLiteral("label_calculations"));
    form_.formLayout_2->setWidget(1, QFormLayout::LabelRole, form_.label_calculations);
    form_.comboBox_calculations = new QComboBox(this);
    form_.comboBox_calculations->setObjectName(QStringLiteral("comboBox_calculations"));
    form_.formLayout_2->setWidget(1, QFormLayout::FieldRole, form_.comboBox_calculations);

    setWindowTitle(scalar_panel_text("Form"));
    form_.label_phase->setText(scalar_panel_text("Phase"));
    form_.label_calculations->setText(scalar_panel_text("Calculations"));
    // No connectSlotsByName: the slots are not named after the combo boxes,
    // so it would connect nothing and only warn about them.
}

// Needs a valid provider, but copes without a plot. Qt selects the first item added to an empty
// box, so that entry stays shown when nothing matches the plot.
void plot_parameter_scalar_qt::fill() {
    for (const auto phase : kvostd::spectroscopy::data_provider_scalar::phases()) {
        form_.comboBox_phases->addItem(QString::fromStdString(kvostd::spectroscopy::phase_name(phase)));
        // The item just added is the last one: if the third phase matches, count() is 3 and index
        // 2 is selected.
        if (plot_ && phase == plot_->phase())
            form_.comboBox_phases->setCurrentIndex(form_.comboBox_phases->count() - 1);
    }
    for (const std::string& name : provider_->calculator_names()) {
        form_.comboBox_calculations->addItem(QString::fromStdString(name));
        if (plot_ && name == plot_->calculator())
            form_.comboBox_calculations->setCurrentIndex(form_.comboBox_calculations->count() - 1);
    }
    space_items(form_.comboBox_phases);
    space_items(form_.comboBox_calculations);
}

// Text that matches no current calculator name changes nothing, because the names are fetched
// again from the provider here.
void plot_parameter_scalar_qt::on_combobox_calculations_changed(QString text) {
    if (!plot_) return;
    const std::string chosen = text.toStdString();
    for (const std::string& name : provider_->calculator_names()) {
        if (name != chosen) continue;
        // Stored before recalculating, so the plot already reports the new calculator while the
        // provider works on it.
        plot_->set_calculator(name);
        provider_->recalculate(plot_->phase(), plot_->signal(), name, plot_.data());
    }
}

// The displayed name is the only link back to the phase, as the items carry no data. Names must
// therefore stay distinct and be shown exactly as phase_name returns them; translating them in the
// box alone would break the match.
void plot_parameter_scalar_qt::on_combobox_phases_changed(QString text) {
    if (!plot_) return;
    const std::string chosen = text.toStdString();
    for (const auto phase : kvostd::spectroscopy::data_provider_scalar::phases()) {
        if (kvostd::spectroscopy::phase_name(phase) != chosen) continue;
        plot_->set_phase(phase);
        provider_->recalculate(phase, plot_->signal(), plot_->calculator(), plot_.data());
    }
}

}  // namespace kelvora::kvoqt::ui
