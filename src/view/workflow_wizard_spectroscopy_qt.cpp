/*
 * Ties the wizard's steps, plots and panels to the set-up workflow and keeps the current step, the
 * entry locks, grid placing and the page arrangement in line with it. init has to run first, since
 * it fills the two workflow pointers the rest reads. Requests go out as direct calls from the step
 * bar, Cancel and the picture step; changes come back as workflow signals, whose slots pack what
 * they need into a closure and hand it to the GUI thread. There update_editing runs before
 * show_workflow_step, so grid_editing_ already holds the new decision when the change of step
 * applies it once more.
 */
#include "view/workflow_wizard_spectroscopy_qt.h"

#include <QLayout>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <stdexcept>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/plot/plot_factory_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "tolvo/sigslot_unorderedslots.h"
#include "view/analysis_results_qt.h"
#include "view/colormaps_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_spec_control_qt.h"
#include "view/wizard_step_image_capture_qt.h"
#include "view/wizard_step_measurement_definition_qt.h"
#include "view/wizard_step_spectroscopy_setup_expert_qt.h"
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"
#include "view/wizard_step_stage_move.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* spectroscopy_wizard_logger = "workflow_wizard_spectroscopy_qt";
// The leading colon makes Qt look these paths up among the resources built into the program, so
// they must match the resource entries and not files on disk.
constexpr const char* spectroscopy_wizard_definition_icon = ":my_ozu/rc/my_ozu/experiment_settings_28_orange.png";
constexpr const char* spectroscopy_wizard_stage_icon = ":my_ozu/rc/my_ozu/stage_control_28_orange.png";
constexpr const char* spectroscopy_wizard_picture_icon = ":my_ozu/rc/my_ozu/take_picture_28_orange.png";
constexpr const char* spectroscopy_wizard_setup_icon = ":my_ozu/rc/my_ozu/measurement_28_orange.png";
using spectroscopy_top_state = application::my_ozu_workflow_common::state;
using spectroscopy_setup_state = kvostd::workflow::automated_spectroscopy_setup_workflow_common::state;
using spectroscopy_meta_state = kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using spectroscopy_wizard_pointer = QPointer<workflow_wizard_spectroscopy_qt>;

// From any thread: `work` runs on the GUI thread, where the wizard is
// destroyed, if the wizard still lives then.
void spectroscopy_wizard_hand_off(const spectroscopy_wizard_pointer& wizard,
                                  std::function<void(workflow_wizard_spectroscopy_qt&)> work) {
    // The test for a living wizard sits inside the closure because one made before the hand-over
    // could be outdated when the work runs. The wizard is destroyed on the same thread, so it
    // cannot vanish between the test and the call.
    kvostd::util::run_in_ui_thread([wizard, work = std::move(work)] {
        if (wizard) work(*wizard);
    });
}
}  // namespace

// Both set-up steps are built because the user mode is known only in init; just one of them is
// then initialised and added. The panels have the wizard as Qt parent and a unique_ptr as owner.
// That deletes nothing twice: the members go before the QWidget base, and a deleted child takes
// itself off its parent's list.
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
      force_curve_(std::make_unique<kvoqt::ui::plot_view_qt>(this)),
      measurement_definition_(std::make_unique<wizard_step_measurement_definition_qt>(this)),
      image_capture_(std::make_unique<wizard_step_image_capture_qt>()),
      stage_move_(std::make_unique<wizard_step_stage_move>()) {
    // Qt shows a child together with its parent unless it was hidden explicitly, so without this
    // the page would appear over the wizard before its step is reached.
    measurement_->hide();
    // Shown by the frame once its step is current.
    measurement_definition_->hide();
}

workflow_wizard_spectroscopy_qt::~workflow_wizard_spectroscopy_qt() {
    // A workflow thread may be in one of our slots: the disconnect waits for
    // it, and no later report reaches the wizard. The members then go in
    // reverse order: the picture step's routes, the steps, then each plot
    // and panel before the page that holds it.
    connections_.clear();
}

void workflow_wizard_spectroscopy_qt::init(application::my_ozu_session& session, widget_image_area_qt* image_area,
                                           kvoqt::ui::widget_params_bar_qt* params_bar) {
    kvoqt::ui::log_operation(spectroscopy_wizard_logger, "init");
    auto* manager = session.workflow_manager();
    // Both checks come before the first member is set. After a throw the workflow pointers are
    // still null, and the step button and Cancel handlers return at once.
    if (manager == nullptr)
        throw std::logic_error("workflow_wizard_spectroscopy_qt::init: the session has no workflows yet");
    if (image_area == nullptr)
        throw std::logic_error(
            "workflow_wizard_spectroscopy_qt::init: the stage and picture steps need the image area");
    main_workflow_ = &manager->main_workflow();
    setup_workflow_ = &manager->automated_spectroscopy_setup();
    // The order matters. init_steps sets expert_, which setup_step() needs in init_plots and
    // add_steps. The page gets its parts before connect_workflows may arrange it for a grid, and
    // the steps are added before the first report can look for one with has_step.
    init_steps(session, image_area, params_bar);
    init_plots(session, image_area, params_bar);
    add_steps();
    set_step_descriptions();
    connect_workflows();
    do_on_initialized();
}

void workflow_wizard_spectroscopy_qt::init_steps(application::my_ozu_session& session, widget_image_area_qt* image_area,
                                                 kvoqt::ui::widget_params_bar_qt* params_bar) {
    // Read once, like the offline state in add_steps: a later change of the session's user mode
    // does not swap the set-up step.
    expert_ = session.user_mode() == application::session_properties::user_mode::expert;
    auto& manager = *session.workflow_manager();
    auto& camera_stage = manager.camera_stage_calibration();
    measurement_definition_->init(session);
    image_capture_->init(camera_stage, image_area);
    stage_move_->init(camera_stage.cantilever_stage_correlation(), manager.stage_referencing(), *image_area);
    // The measurement page goes to the step in use only; the other one is never initialised and
    // later gets no more than its description.
    if (expert_)
        setup_expert_->init(session, measurement_.get());
    else
        setup_simple_->init(session, measurement_.get());
    auto* setup = setup_workflow_;
    // These slots hold a copy of the workflow pointer instead of the wizard, so they touch no
    // member and need no hand-over.
    step_routes_.add(image_capture_->next_signal().connect([setup] { setup->next(); }));
    step_routes_.add(image_capture_->back_signal().connect([setup] { setup->back(); }));
    step_routes_.add(image_capture_->cancel_signal().connect([setup] { setup->abort(); }));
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
    // The plots get the addresses of providers that the automated workflow holds, which is one
    // reason why the session has to outlive the wizard. Both histograms are fed by the same
    // aggregation provider.
    force_curve_->set_plot(factory.create(kvoqt::plot::plot_factory_qt::provider_plot, &automated.data_provider_xy(),
                                          &automated.data_provider_scalar(), params_bar));
    histogram_1_->set_plot(
        factory.create(kvoqt::plot::plot_factory_qt::histogram, &automated.data_provider_aggregation(), params_bar));
    histogram_2_->set_plot(
        factory.create(kvoqt::plot::plot_factory_qt::histogram, &automated.data_provider_aggregation(), params_bar));

    // The page receives plain pointers; the wizard's unique_ptr members stay the owners.
    measurement_->set_image_area(image_area);
    measurement_->set_histograms(histogram_1_.get(), histogram_2_.get());
    measurement_->set_force_curve(force_curve_.get());
    measurement_->set_measurement_results(results_.get());
    measurement_->set_colormaps(colormaps_.get());

    // addWidget makes the step's page the Qt parent of the control bar. The bar must therefore go
    // before the step, or the page would delete it first and the unique_ptr a second time;
    // spec_control_ being declared after both set-up steps ensures that. The page needs its layout
    // by now, as the pointer is used unchecked.
    setup_step().widget()->layout()->addWidget(spec_control_.get());
}

void workflow_wizard_spectroscopy_qt::add_steps() {
    // Read once: a later change of the top-level state adds or removes no
    // step.
    const bool offline = main_workflow_->state() == spectroscopy_top_state::offline_analysis;
    add_step(measurement_definition_.get(), spectroscopy_wizard_definition_icon);
    // Gives four steps, or two in offline analysis. has_step is then false for the stage and
    // picture steps, although both objects exist and are initialised.
    if (!offline) {
        add_step(stage_move_.get(), spectroscopy_wizard_stage_icon);
        add_step(image_capture_.get(), spectroscopy_wizard_picture_icon);
    }
    add_step(&setup_step(), spectroscopy_wizard_setup_icon);
}

void workflow_wizard_spectroscopy_qt::set_step_descriptions() {
    measurement_definition_->set_description("");
    stage_move_->set_description("Move the stage axes to qualify your region of interest.");
    image_capture_->set_description("The overview screen is used to define spectroscopy measurement grids on it.");
    setup_expert_->set_description("");
    setup_simple_->set_description("");
}

void workflow_wizard_spectroscopy_qt::connect_workflows() {
    auto& automated = setup_workflow_->automated_spec();
    // Made here, on the GUI thread; copies travel with the reports.
    const spectroscopy_wizard_pointer self(this);
    // The rule is applied to the state the report carries, while the set-up workflow's state and
    // meta state are read when the work runs on the GUI thread.
    connections_.add(main_workflow_->signals_pi().on_state_changed.connect([self](spectroscopy_top_state state) {
        spectroscopy_wizard_hand_off(self, [state](workflow_wizard_spectroscopy_qt& wizard) {
            wizard.update_editing(wizard.grid_editing_allowed(state));
            wizard.show_workflow_step();
        });
    }));
    connections_.add(setup_workflow_->signals_pi().on_state_changed.connect([self](spectroscopy_setup_state state) {
        // Filtered on the reporting thread, before anything is queued. For the states dropped here
        // the step bar handler calls show_workflow_step itself.
        if (state != spectroscopy_setup_state::spectroscopy_setup) return;
        spectroscopy_wizard_hand_off(self, [](workflow_wizard_spectroscopy_qt& wizard) {
            wizard.update_editing(wizard.grid_editing_allowed());
            wizard.show_workflow_step();
        });
    }));
    auto signals = automated.signals_pi();
    struct run_report {
        tolvo::sigslot_unorderedslots::signal<void()>& signal;
        bool editing;
    };
    // These reports bring a fixed decision instead of asking the rule: start and end lock editing,
    // the end because a finished measurement is read-only, and an abort opens it again.
    for (const run_report& report : {run_report{signals.on_measurement_started, false},
                                     run_report{signals.on_done, false}, run_report{signals.on_aborted, true}}) {
        // Copied out because the slot runs long after the loop, when the temporary list that
        // report refers to is gone.
        const bool editing = report.editing;
        connections_.add(report.signal.connect([self, editing] {
            spectroscopy_wizard_hand_off(self, [editing](workflow_wizard_spectroscopy_qt& wizard) {
                wizard.update_editing(editing);
                wizard.show_workflow_step();
            });
        }));
    }
    // Only the index travels to the GUI thread, so arrange_for_grid checks it against the list as
    // it is by then. If it no longer fits, locks and step stay as they are too.
    connections_.add(signals.on_grid_selected.connect([self](std::uint64_t index) {
        if (index == kvostd::workflow::automated_spec_workflow_impl::no_grid) return;
        spectroscopy_wizard_hand_off(self, [index](workflow_wizard_spectroscopy_qt& wizard) {
            if (!wizard.arrange_for_grid(index)) return;
            wizard.update_editing(wizard.grid_editing_allowed());
            wizard.show_workflow_step();
        });
    }));
    // The set-up step's own entry allows grid placing; the last decision
    // stands.
    connections_.add(current_step_changed_signal().connect([this] {
        // An empty optional means no decision was made yet, and the step's own entry stands. A
        // stored false is a decision and is applied, hence the test of the optional before its
        // value is read.
        if (grid_editing_ && setup_step_has_the_picture()) apply_grid_editing(*grid_editing_);
    }));
    // The grid selected before init decides the first arrangement.
    if (automated.has_selected_grid()) arrange_for_grid(automated.selected_grid());
}

bool workflow_wizard_spectroscopy_qt::arrange_for_grid(std::uint64_t index) {
    // The list may have changed since the selection was reported: an index
    // that no longer fits arranges nothing.
    const auto list = setup_workflow_->automated_spec().spec_maps_copy();
    // The null test must come before the size is read. With three entries index 2 is the last to
    // pass and 3 is refused; an empty list refuses 0. The local copy also keeps the record alive
    // while it is examined below.
    if (!list || index >= list->size()) return false;
    const auto& record = (*list)[index];
    if (!record) return false;
    if (kvostd::spectroscopy::holds_grid_placement(record))
        measurement_->arrange_with_maps();
    else
        measurement_->arrange_without_maps();
    return true;
}

bool workflow_wizard_spectroscopy_qt::grid_editing_allowed() const {
    return grid_editing_allowed(main_workflow_->state());
}

bool workflow_wizard_spectroscopy_qt::grid_editing_allowed(spectroscopy_top_state top) const {
    // All three conditions must hold. Outside offline analysis, a set-up workflow in
    // spectroscopy_setup that is not read-only allows editing; the same workflow in
    // spectroscopy_running forbids it.
    return top != spectroscopy_top_state::offline_analysis &&
           setup_workflow_->meta_state() != spectroscopy_meta_state::read_only &&
           setup_workflow_->state() != spectroscopy_setup_state::spectroscopy_running;
}

void workflow_wizard_spectroscopy_qt::update_editing(bool allowed) {
    kvostd::util::log_debug(spectroscopy_wizard_logger,
                            std::string("update_editing() ") + (allowed ? "allowed" : "not allowed"));
    // Stored even when it cannot be applied now, so that the slot for the changed step finds it on
    // the next entry.
    grid_editing_ = allowed;
    // The set-up step gets the decision when it becomes current.
    if (setup_step_has_the_picture()) apply_grid_editing(allowed);
    // A lock is the opposite of the permission: allowed true gives locked false. The notice
    // follows both locks, so a refresh it causes reads the two new values together.
    image_capture_->set_entry_locked(!allowed);
    stage_move_->set_entry_locked(!allowed);
    notify_wizard_changed();
}

bool workflow_wizard_spectroscopy_qt::setup_step_has_the_picture() {
    if (!has_current_step() || current_step() != &setup_step()) return false;
    switch (main_workflow_->state()) {
        case spectroscopy_top_state::idle_calibrating_camera_stage:
        case spectroscopy_top_state::running_calibrating_camera_stage:
        case spectroscopy_top_state::idle_calibrating_cantilever:
        case spectroscopy_top_state::running_calibrating_cantilever:
            // A calibration wizard's steps pick positions on it.
            return false;
        // A top-level state not listed above leaves the picture to the set-up step, so a new
        // calibration state has to be added to the list.
        default:
            return true;
    }
}

void workflow_wizard_spectroscopy_qt::apply_grid_editing(bool allowed) {
    // Branches on expert_ as setup_step() does, because that method hands out only the base type
    // and the call here goes to the concrete step.
    if (expert_)
        setup_expert_->set_grid_editing(allowed);
    else
        setup_simple_->set_grid_editing(allowed);
}

void workflow_wizard_spectroscopy_qt::show_workflow_step() {
    kvoqt::ui::workflow_wizard_step_qt* step = nullptr;
    switch (setup_workflow_->state()) {
        case spectroscopy_setup_state::define_measurement:
            step = measurement_definition_.get();
            break;
        case spectroscopy_setup_state::stage_move:
            step = stage_move_.get();
            break;
        case spectroscopy_setup_state::image_capture:
            step = image_capture_.get();
            break;
        case spectroscopy_setup_state::spectroscopy_setup:
            step = &setup_step();
            break;
        // Keeps the step on display for a state without one of its own. While spectroscopy_running
        // lasts, for instance, reports change the locks but not the step.
        default:
            return;
    }
    // Offline analysis has no stage or picture step to show.
    if (has_step(step)) post_set_current_step(step);
}

void workflow_wizard_spectroscopy_qt::on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step) {
    // The workflow pointer is null until init has passed its checks.
    if (setup_workflow_ == nullptr || step == nullptr) return;
    if (step == measurement_definition_.get())
        setup_workflow_->goto_measurement_definition();
    else if (step == stage_move_.get())
        setup_workflow_->goto_stage_move();
    else if (step == image_capture_.get())
        setup_workflow_->goto_take_image();
    else if (step == setup_expert_.get() || step == setup_simple_.get())
        setup_workflow_->goto_setup_spectroscopy();
    // Reads the state after the request instead of showing the clicked step. If a click on the
    // stage button is refused during a run, the state is still spectroscopy_running and no step
    // change is posted.
    show_workflow_step();
    // The clicked button checks itself after this handler: a request the
    // workflow refused must not leave it checked beside the current step's.
    QMetaObject::invokeMethod(
        this, [this] { notify_wizard_changed(); }, Qt::QueuedConnection);
}

void workflow_wizard_spectroscopy_qt::do_on_wizard_cancel() {
    if (setup_workflow_ == nullptr) return;
    setup_workflow_->abort();
    // Cancel names its target itself and does not read the workflow's state. The cast gives both
    // branches a common type, since the two step classes are unrelated pointers to the conditional
    // operator.
    post_set_current_step(has_step(stage_move_.get())
                              ? static_cast<kvoqt::ui::workflow_wizard_step_qt*>(stage_move_.get())
                              : measurement_definition_.get());
}

kvoqt::ui::workflow_wizard_step_qt& workflow_wizard_spectroscopy_qt::setup_step() {
    // Before init_steps has set expert_ this returns the simple step, whatever the session's mode.
    if (expert_) return *setup_expert_;
    return *setup_simple_;
}

bool workflow_wizard_spectroscopy_qt::has_step(const kvoqt::ui::workflow_wizard_step_qt* step) const {
    // Relies on index_of giving no index below the count for a step that was not added. With the
    // two offline steps the definition step has index 0, and 0 < 2 is true.
    return index_of(step) < step_count();
}

}  // namespace kelvora::my_ozu::view
