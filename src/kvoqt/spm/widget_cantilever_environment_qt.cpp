/*
 * Fills two boxes and a temperature edit from the workflow's properties and writes the operator's
 * choices back. Entries carry no data of their own: a box index is used directly as the index into
 * offered_media or into the workflow's cantilever list, so the fill order in init and the lookups
 * in the two change handlers must stay the same. The handlers use the workflow pointer that init
 * stores, and they are connected at the end of init.
 */
#include "kvoqt/spm/widget_cantilever_environment_qt.h"

#include <QComboBox>

#include <array>
#include <string>

#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvostd/util/log.h"
#include "kvostd/util/measurement_medium.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "ui_widget_cantilever_environment_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

using kvostd::util::measurement_medium;

constexpr const char* environment_form_logger = "widget_cantilever_environment_qt";
// Run-time texts are translated in the class's own context.
constexpr const char* environment_form_context = "kelvora::kvoqt::spm::widget_cantilever_environment_qt";

// The media the box offers, in its order.
constexpr std::array<measurement_medium, 2> offered_media{measurement_medium::air, measurement_medium::liquid};

// Vacuum has a text although the box does not offer it. The switch has no default, so a value
// outside the three enumerators reaches the last return.
QString medium_text(measurement_medium medium) {
    switch (medium) {
        case measurement_medium::air:
            return QCoreApplication::translate(environment_form_context, "Air");
        case measurement_medium::liquid:
            return QCoreApplication::translate(environment_form_context, "Liquid");
        case measurement_medium::vacuum:
            return QCoreApplication::translate(environment_form_context, "Vacuum");
    }
    return QCoreApplication::translate(environment_form_context, "unkown");
}

}  // namespace

// Only allocates the form object; its widgets are created by setupUi in init.
widget_cantilever_environment_qt::widget_cantilever_environment_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_cantilever_environment_qt>()) {}

// The binding is cut first, so no temperature change can reach the edit during teardown. The form
// object only points to the widgets, which Qt deletes later as children of the page.
widget_cantilever_environment_qt::~widget_cantilever_environment_qt() {
    connections_.clear();
    form_.reset();
}

void widget_cantilever_environment_qt::init(kvostd::workflow::cantilever_environment_workflow& workflow) {
    kvostd::util::log_debug(environment_form_logger, "init()");
    workflow_ = &workflow;
    form_->setupUi(this);
    auto& properties = workflow.properties();

    const measurement_medium stored_medium = properties.medium_.get_value();
    for (const measurement_medium medium : offered_media) {
        form_->qcombo_box_medium_->addItem(medium_text(medium));
        // The entry just added is the last one, hence count() - 1: with liquid stored, the second
        // pass finds a count of 2 and selects index 1. A stored medium that is not offered matches
        // nothing.
        if (medium == stored_medium) form_->qcombo_box_medium_->setCurrentIndex(form_->qcombo_box_medium_->count() - 1);
    }

    // Names decide, not whole records; of equal names the last one wins.
    const std::string stored_name = properties.cantilever_type_.get_value().name;
    // Every cantilever gets an entry, in list order and without skipping equal names; dropping one
    // here would shift the indexes that on_cantilever_changed looks up.
    for (const auto& cantilever : workflow.cantilever_type()) {
        form_->qcombo_box_cantilever_->addItem(
            QCoreApplication::translate(environment_form_context, cantilever.name.c_str()));
        if (cantilever.name == stored_name)
            form_->qcombo_box_cantilever_->setCurrentIndex(form_->qcombo_box_cantilever_->count() - 1);
    }

    ui::bind_sci_line_edit(connections_, form_->qline_edit_medium_temperature_, properties.temperature_, 2, true);

    // Only now: filling and preselecting must not write.
    connect(form_->qcombo_box_medium_, qOverload<int>(&QComboBox::currentIndexChanged), form_->qcombo_box_medium_,
            [this](int index) { on_medium_changed(index); });
    connect(form_->qcombo_box_cantilever_, qOverload<int>(&QComboBox::currentIndexChanged),
            form_->qcombo_box_cantilever_, [this](int index) { on_cantilever_changed(index); });
}

void widget_cantilever_environment_qt::on_medium_changed(int index) {
    // Index 0 writes air and 1 writes liquid; the check comes before the cast, which would turn -1
    // into a huge index.
    if (index < 0 || index >= static_cast<int>(offered_media.size())) return;
    workflow_->properties().medium_.set_value(offered_media[static_cast<std::size_t>(index)], true);
}

void widget_cantilever_environment_qt::on_cantilever_changed(int index) {
    const auto& cantilevers = workflow_->cantilever_type();
    // The list is fetched anew at each choice, so its length is checked besides the box's: with
    // three entries in the box and a list of two, index 2 is ignored.
    if (index < 0 || index >= form_->qcombo_box_cantilever_->count() || index >= static_cast<int>(cantilevers.size()))
        return;
    workflow_->properties().cantilever_type_.set_value(cantilevers[static_cast<std::size_t>(index)], true);
}

}  // namespace kelvora::kvoqt::spm
