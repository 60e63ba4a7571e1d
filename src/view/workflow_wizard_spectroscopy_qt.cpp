#include "view/workflow_wizard_spectroscopy_qt.h"

#include <QLayout>
#include <QPointer>

#include <stdexcept>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/plot/plot_factory_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "view/analysis_results_qt.h"
#include "view/colormaps_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_spec_control_qt.h"
#include "view/wizard_step_spectroscopy_setup_expert_qt.h"
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* spectroscopy_wizard_logger = "workflow_wizard_spectroscopy_qt";
constexpr const char* spectroscopy_wizard_setup_icon = ":my_ozu/rc/my_ozu/measurement_28_orange.png";
}  // namespace

workflow_wizard_spectroscopy_qt::workflow_wizard_spectroscopy_qt(QWidget* parent)
    : workflow_wizard_qt("Measurement", parent),
      setup_expert_(std::make_unique<wizard_step_spectroscopy_setup_expert_qt>()),
      setup_simple_(std::make_unique<wizard_step_spectroscopy_setup_simple_qt>()),
      spec_control_(std::make_unique<widget_spec_control_qt>(this)),
      measurement_(std::make_unique<widget_measurement_qt>(this)),
      results_(std::make_unique<analysis_results_qt>(this)),
      colormaps_(std::make_unique<colormaps_qt>(this)),
      histogram_1_(std::make_unique<kvoqt::ui::plot_view_qt>(this)),
      histogram_2_(std::make_unique<kvoqt::ui::plot_view_qt>(this)),
      force_curve_(std::make_unique<kvoqt::ui::plot_view_qt>(this)) {
    measurement_->hide();
}

workflow_wizard_spectroscopy_qt::~workflow_wizard_spectroscopy_qt() {
    // A workflow thread may be in one of our slots: the disconnect waits for
    // it, and no later report reaches the wizard. The members then go in
    // reverse order, each plot and panel before the page that holds it.
    connections_.clear();
}

void workflow_wizard_spectroscopy_qt::init(application::my_ozu_session& session, widget_image_area_qt* image_area,
                                           kvoqt::ui::widget_params_bar_qt* params_bar) {
    kvoqt::ui::log_operation(spectroscopy_wizard_logger, "init");
    auto* manager = session.workflow_manager();
    if (manager == nullptr)
        throw std::logic_error("workflow_wizard_spectroscopy_qt::init: the session has no workflows yet");
    main_workflow_ = &manager->main_workflow();
    setup_workflow_ = &manager->automated_spectroscopy_setup();
    init_steps(session, params_bar);
    init_plots(session, image_area, params_bar);
    add_steps();
    set_step_descriptions();
    connect_workflows();
    do_on_initialized();
}

void workflow_wizard_spectroscopy_qt::init_steps(application::my_ozu_session& session,
                                                 kvoqt::ui::widget_params_bar_qt* params_bar) {
    expert_ = session.user_mode() == application::session_properties::user_mode::expert;
    if (expert_)
        setup_expert_->init(session, measurement_.get());
    else
        setup_simple_->init(session, measurement_.get());
    auto& automated = setup_workflow_->automated_spec();
    spec_control_->set_workflows(main_workflow_, &automated);
    results_->set_application(&session);
    colormaps_->set_workflow(automated, params_bar);
}

void workflow_wizard_spectroscopy_qt::init_plots(application::my_ozu_session& /*session*/,
                                                 widget_image_area_qt* image_area,
                                                 kvoqt::ui::widget_params_bar_qt* params_bar) {
    auto& automated = setup_workflow_->automated_spec();
    const kvoqt::plot::plot_factory_qt factory;
    force_curve_->set_plot(factory.create(kvoqt::plot::plot_factory_qt::provider_plot, &automated.data_provider_xy(),
                                          &automated.data_provider_scalar(), params_bar));
    histogram_1_->set_plot(
        factory.create(kvoqt::plot::plot_factory_qt::histogram, &automated.data_provider_aggregation(), params_bar));
    histogram_2_->set_plot(
        factory.create(kvoqt::plot::plot_factory_qt::histogram, &automated.data_provider_aggregation(), params_bar));

    measurement_->set_image_area(image_area);
    measurement_->set_histograms(histogram_1_.get(), histogram_2_.get());
    measurement_->set_force_curve(force_curve_.get());
    measurement_->set_measurement_results(results_.get());
    measurement_->set_colormaps(colormaps_.get());

    setup_step().widget()->layout()->addWidget(spec_control_.get());
}

void workflow_wizard_spectroscopy_qt::add_steps() {
    add_step(&setup_step(), spectroscopy_wizard_setup_icon);
}

void workflow_wizard_spectroscopy_qt::set_step_descriptions() {
    setup_expert_->set_description("");
    setup_simple_->set_description("");
}

void workflow_wizard_spectroscopy_qt::connect_workflows() {
    auto& automated = setup_workflow_->automated_spec();
    // Made here, on the GUI thread; copies travel with the selections.
    const QPointer<workflow_wizard_spectroscopy_qt> self(this);
    connections_.add(automated.signals_pi().on_grid_selected.connect([self](std::uint64_t index) {
        if (index == kvostd::workflow::automated_spec_workflow_impl::no_grid) return;
        kvostd::util::run_in_ui_thread([self, index] {
            if (self) self->arrange_for_grid(index);
        });
    }));
    // The grid selected before init decides the first arrangement.
    if (automated.has_selected_grid()) arrange_for_grid(automated.selected_grid());
}

void workflow_wizard_spectroscopy_qt::arrange_for_grid(std::uint64_t index) {
    // The list may have changed since the selection was reported: an index
    // that no longer fits arranges nothing.
    const auto list = setup_workflow_->automated_spec().spec_maps_copy();
    if (!list || index >= list->size()) return;
    const auto& record = (*list)[index];
    if (!record) return;
    if (kvostd::spectroscopy::holds_grid_placement(record))
        measurement_->arrange_with_maps();
    else if (kvostd::spectroscopy::holds_position_list(record))
        measurement_->arrange_without_maps();
}

kvoqt::ui::workflow_wizard_step_qt& workflow_wizard_spectroscopy_qt::setup_step() {
    if (expert_) return *setup_expert_;
    return *setup_simple_;
}

}  // namespace kelvora::my_ozu::view
