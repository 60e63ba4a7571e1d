// The spectroscopy wizard on an imported experiment (a 4 x 4 grid and a
// list of 3 positions) and on a new experiment on the simulated instrument:
// the steps by user mode and by the top-level state at init, the step bar
// that asks the set-up workflow and shows the step of its state, the
// editing rule that follows the workflows' reports, Cancel, the measurement
// page with the plots, results and maps the wizard made, the arrangement
// that follows the grid selection from any thread, the grid's curves
// reaching every view, and a wizard destroyed while the workflows keep
// reporting.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/session_properties.h"
#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "view/analysis_results_qt.h"
#include "view/colormaps_qt.h"
#include "view/measurement_curves.h"
#include "view/played_automated_run.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_spec_control_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/wizard_step_image_capture_qt.h"
#include "view/wizard_step_measurement_definition_qt.h"
#include "view/wizard_step_spectroscopy_setup_expert_qt.h"
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"
#include "view/wizard_step_stage_move.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace kelvora::my_ozu::view {

struct workflow_wizard_spectroscopy_test_access {
    using wizard = workflow_wizard_spectroscopy_qt;
    static kvoqt::ui::workflow_wizard_step_qt* expert(wizard& w) { return w.setup_expert_.get(); }
    static kvoqt::ui::workflow_wizard_step_qt* simple(wizard& w) { return w.setup_simple_.get(); }
    static widget_spec_control_qt* spec_control(wizard& w) { return w.spec_control_.get(); }
    static widget_measurement_qt* measurement(wizard& w) { return w.measurement_.get(); }
    static analysis_results_qt* results(wizard& w) { return w.results_.get(); }
    static colormaps_qt* colormaps(wizard& w) { return w.colormaps_.get(); }
    static kvoqt::ui::plot_view_qt* histogram(wizard& w, int i) {
        return i == 0 ? w.histogram_1_.get() : w.histogram_2_.get();
    }
    static kvoqt::ui::plot_view_qt* force_curve(wizard& w) { return w.force_curve_.get(); }
    static kvoqt::ui::workflow_wizard_step_qt* definition(wizard& w) { return w.measurement_definition_.get(); }
    static kvoqt::ui::workflow_wizard_step_qt* stage_move(wizard& w) { return w.stage_move_.get(); }
    static kvoqt::ui::workflow_wizard_step_qt* picture(wizard& w) { return w.image_capture_.get(); }
    // What a click on a step button runs, for buttons a lock disables.
    static void step_button_clicked(wizard& w, kvoqt::ui::workflow_wizard_step_qt* step) {
        w.on_step_button_clicked(step);
    }
};

}  // namespace kelvora::my_ozu::view

namespace {

using kelvora::kvoqt::ui::plot_view_qt;
using kelvora::kvoqt::ui::widget_params_bar_qt;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt;
using spectroscopy_wizard_access = kelvora::my_ozu::view::workflow_wizard_spectroscopy_test_access;
using spectroscopy_user_mode = kelvora::my_ozu::application::session_properties::user_mode;
using ozu_test::session_fixture;
using setup_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::state;
using setup_meta = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

QWidget* spectroscopy_wizard_child(const QWidget& parent, const char* name) {
    auto* found = parent.findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void spectroscopy_wizard_on_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

// A session (the offline one with its analysis set up, unless a case opens
// another), and a window like the main window's: the image area and the
// parameters bar beside the wizard.
class SpectroscopyWizardTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        open(session_fixture::kind::offline);
    }

    void open(session_fixture::kind kind) {
        window_.reset();
        fixture_.reset();
        fixture_.emplace(kind);
        if (kind == session_fixture::kind::offline) ozu_test::configure_for_analysis(*fixture_);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        image_area_ = new widget_image_area_qt(window_.get());
        // As the main window binds the picture and hands the set-up on at
        // the start of a session.
        if (kind == session_fixture::kind::new_session) {
            image_area_->still_image()->init(fixture_->session());
            fixture_->main_workflow().set_hardware_setup(
                kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        }
        params_bar_ = new widget_params_bar_qt(window_.get());
        params_bar_->set_height_reference(window_.get());
        wizard_ = new workflow_wizard_spectroscopy_qt(window_.get());
        layout->addWidget(image_area_);
        layout->addWidget(wizard_);
        layout->addWidget(params_bar_);
        window_->resize(1400, 800);
    }

    void TearDown() override {
        window_.reset();
        // The session reads a selected grid's curves, and the imported files
        // hold none (only the loading test writes them): the analysis panel
        // on the set-up step reports each failed read as unexpected. Any
        // other escaped exception still fails the test.
        for (const auto& report : ozu_test::take_escaped_exceptions())
            EXPECT_NE(report.find("Unable to get channel points."), std::string::npos) << report;
        fixture_.reset();
        widget_test::TearDown();
    }

    void init(spectroscopy_user_mode::type mode = spectroscopy_user_mode::basic) {
        fixture_->session().setup_properties_.user_mode_type_.set_value(mode, true);
        wizard_->init(fixture_->session(), image_area_, params_bar_);
    }

    // The step bar's buttons that show, in bar order.
    std::vector<widget_wizard_step_button_qt*> bar_buttons() {
        std::vector<widget_wizard_step_button_qt*> shown;
        for (auto* button : wizard_->findChildren<widget_wizard_step_button_qt*>())
            if (!button->isHidden()) shown.push_back(button);
        return shown;
    }
    widget_wizard_step_button_qt* bar_button(workflow_wizard_step_qt* step) {
        for (auto* button : bar_buttons())
            if (button->step() == step) return button;
        ADD_FAILURE() << "no button for " << step->title();
        return nullptr;
    }
    static QPushButton* inner_button(widget_wizard_step_button_qt* button) {
        return button->findChild<QPushButton*>(QStringLiteral("qpush_button_"));
    }
    workflow_wizard_step_qt* setup_step(spectroscopy_user_mode::type mode) {
        return mode == spectroscopy_user_mode::expert ? spectroscopy_wizard_access::expert(*wizard_)
                                                      : spectroscopy_wizard_access::simple(*wizard_);
    }
    workflow_wizard_step_qt* shown_step() { return wizard_->has_current_step() ? wizard_->current_step() : nullptr; }
    int picture_mode() const { return image_area_->still_image()->current_interaction_mode(); }

    kelvora::kvostd::workflow::automated_spec_workflow& automated() { return fixture_->automated(); }
    QWidget* page() { return static_cast<QWidget*>(spectroscopy_wizard_access::measurement(*wizard_)); }

    // Where the page holds its histograms: under the force curve (with
    // maps) or beside the results (without).
    enum class arrangement { none, with_maps, without_maps };
    arrangement current_arrangement() {
        QWidget* histograms = spectroscopy_wizard_child(*page(), "histograms_");
        QWidget* maps = static_cast<QWidget*>(spectroscopy_wizard_access::colormaps(*wizard_));
        const QString holder = histograms->parentWidget()->objectName();
        if (holder == QStringLiteral("container_histrogram_") && maps->isVisibleTo(page()))
            return arrangement::with_maps;
        if (holder == QStringLiteral("container_graphs_bottom_right_") && !maps->isVisibleTo(page()))
            return arrangement::without_maps;
        return arrangement::none;
    }

    std::optional<session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    QPointer<widget_image_area_qt> image_area_;
    widget_params_bar_qt* params_bar_ = nullptr;
    workflow_wizard_spectroscopy_qt* wizard_ = nullptr;
};

TEST_F(SpectroscopyWizardTest, TheUserModeAndTheTopLevelStateAtInitChooseTheStepsAndTheMeasurementPage) {
    const std::vector<std::string> all_four = {"Measurement Definition", "Stage Control", "Experiment Picture",
                                               "Setup"};
    const std::vector<std::string> offline_two = {"Measurement Definition", "Setup"};
    struct step_case {
        const char* what;
        session_fixture::kind kind;
        spectroscopy_user_mode::type mode;
        std::vector<std::string> bar;
        bool editing;
    };
    const step_case cases[] = {
        {"expert, welcome", session_fixture::kind::new_session, spectroscopy_user_mode::expert, all_four, true},
        {"basic, welcome", session_fixture::kind::new_session, spectroscopy_user_mode::basic, all_four, true},
        {"basic, offline analysis", session_fixture::kind::offline, spectroscopy_user_mode::basic, offline_two, false},
        {"expert, offline analysis", session_fixture::kind::offline, spectroscopy_user_mode::expert, offline_two,
         false},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.kind);
        init(c.mode);
        const bool expert = c.mode == spectroscopy_user_mode::expert;
        auto* used = setup_step(c.mode);
        auto* unused = setup_step(expert ? spectroscopy_user_mode::basic : spectroscopy_user_mode::expert);
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));

        // The step bar, in the steps' order, with the set-up step of the
        // user mode last; each button with its icon.
        EXPECT_EQ(wizard_->step_count(), c.bar.size());
        std::vector<std::string> titles;
        for (auto* button : bar_buttons()) {
            titles.push_back(button->step()->title());
            EXPECT_FALSE(inner_button(button)->icon().isNull()) << button->step()->title();
        }
        EXPECT_EQ(titles, c.bar);
        ASSERT_FALSE(bar_buttons().empty());
        EXPECT_EQ(bar_buttons().back()->step(), used);
        // The first step until the workflow says otherwise.
        EXPECT_EQ(wizard_->current_step(), spectroscopy_wizard_access::definition(*wizard_));

        // Descriptions, set in offline analysis too.
        EXPECT_EQ(spectroscopy_wizard_access::definition(*wizard_)->description(), "");
        EXPECT_EQ(spectroscopy_wizard_access::stage_move(*wizard_)->description(),
                  "Move the stage axes to qualify your region of interest.");
        EXPECT_EQ(spectroscopy_wizard_access::picture(*wizard_)->description(),
                  "The overview screen is used to define spectroscopy measurement grids on it.");
        EXPECT_EQ(used->description(), "");

        // As the main window opens it: the set-up step, in the frame's
        // content area under the step bar, without Cancel, Back and Next.
        fixture_->setup().goto_setup_spectroscopy();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return shown_step() == used; }));
        EXPECT_EQ(used->title(), "Setup");
        EXPECT_EQ(used->widget()->parentWidget(), spectroscopy_wizard_child(*wizard_, "qwidget_content_"));
        EXPECT_TRUE(used->widget()->isVisible());
        EXPECT_FALSE(spectroscopy_wizard_child(*wizard_, "qwidget_step_access_frame_")->isHidden());
        EXPECT_TRUE(spectroscopy_wizard_child(*wizard_, "qwidget_wizard_controls_")->isHidden());
        auto* control_bar = static_cast<QWidget*>(spectroscopy_wizard_access::spec_control(*wizard_));
        EXPECT_EQ(control_bar->parentWidget(), used->widget());
        EXPECT_TRUE(control_bar->isVisible());
        // Grids may be placed on a new experiment, never offline.
        EXPECT_EQ(picture_mode(), c.editing ? widget_still_image_qt::place_grids : widget_still_image_qt::none);
        // The other step stays uninitialised and out of the wizard.
        EXPECT_EQ(unused->information_widget(), nullptr);
        EXPECT_EQ(unused->widget()->parentWidget(), nullptr);

        // The top-level state was read once: entering offline analysis later
        // adds or removes no step, and ends grid editing.
        if (c.kind == session_fixture::kind::new_session) {
            fixture_->main_workflow().enter_offline_analysis();
            ASSERT_TRUE(
                ozu_test::process_events_until([&] { return fixture_->state() == top_state::offline_analysis; }));
            ozu_test::process_pending_events();
            EXPECT_EQ(wizard_->step_count(), c.bar.size());
            EXPECT_EQ(bar_buttons().size(), c.bar.size());
            EXPECT_EQ(picture_mode(), widget_still_image_qt::none);
            EXPECT_FALSE(spectroscopy_wizard_access::stage_move(*wizard_)->can_enter());
        }
        window_->hide();

        // Another page has shown the image area in the meantime.
        QWidget elsewhere;
        (new QVBoxLayout(&elsewhere))->addWidget(image_area_);
        image_area_->hide();
        QWidget* information = used->information_widget();
        EXPECT_EQ(information, page());
        QWidget* imaging = spectroscopy_wizard_child(*page(), "container_imaging_area_");
        EXPECT_EQ(image_area_->parentWidget(), imaging);
        EXPECT_TRUE(image_area_->isVisibleTo(imaging));
        // Hidden until the main window shows it in its main area.
        EXPECT_FALSE(page()->isVisibleTo(wizard_));

        struct placed_case {
            const char* what;
            QWidget* widget;
            const char* container;
        };
        const std::vector<placed_case> placed = {
            {"force curve", spectroscopy_wizard_access::force_curve(*wizard_), "force_curve_"},
            {"first histogram", spectroscopy_wizard_access::histogram(*wizard_, 0), "histogram1_"},
            {"second histogram", spectroscopy_wizard_access::histogram(*wizard_, 1), "histogram2_"},
            {"results", static_cast<QWidget*>(spectroscopy_wizard_access::results(*wizard_)),
             "container_measurement_results_"},
            {"maps", static_cast<QWidget*>(spectroscopy_wizard_access::colormaps(*wizard_)),
             "container_graphs_bottom_right_"},
        };
        for (const placed_case& p : placed) {
            SCOPED_TRACE(p.what);
            EXPECT_EQ(p.widget->parentWidget(), spectroscopy_wizard_child(*page(), p.container));
        }
        auto* force = spectroscopy_wizard_access::force_curve(*wizard_)->plot();
        ASSERT_NE(force, nullptr);
        EXPECT_EQ(dynamic_cast<kelvora::kvoqt::plot::histogram_qt*>(force), nullptr);
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(dynamic_cast<kelvora::kvoqt::plot::histogram_qt*>(
                          spectroscopy_wizard_access::histogram(*wizard_, i)->plot()),
                      nullptr)
                << "histogram " << i;
    }
}

TEST_F(SpectroscopyWizardTest, TheGridSelectionFromAnyThreadChoosesThePagesArrangementAndTheWorkflowsStep) {
    // A selection made before init decides the first arrangement.
    automated().select_grid(1);
    init();
    EXPECT_EQ(current_arrangement(), arrangement::without_maps);
    fixture_->setup().goto_setup_spectroscopy();
    ozu_test::process_pending_events();
    auto* definition = spectroscopy_wizard_access::definition(*wizard_);
    auto* setup = spectroscopy_wizard_access::simple(*wizard_);
    ASSERT_EQ(shown_step(), setup);

    struct selection_case {
        const char* what;
        std::function<void()> select;
        arrangement expected;
        // A selection that arranges the page also shows the set-up
        // workflow's step; the others leave the step shown before.
        workflow_wizard_step_qt* step;
    };
    auto& workflow = automated();
    const std::vector<selection_case> cases = {
        {"the grid", [&] { workflow.select_grid(0); }, arrangement::with_maps, setup},
        {"unselected after the grid", [&] { workflow.unselect_grid(); }, arrangement::with_maps, definition},
        {"the point list", [&] { workflow.select_grid(1); }, arrangement::without_maps, setup},
        {"unselected after the list", [&] { workflow.unselect_grid(); }, arrangement::without_maps, definition},
        {"the grid again", [&] { workflow.select_grid(0); }, arrangement::with_maps, setup},
        // A report whose index no longer fits the list arranges nothing.
        {"an index past the list", [&] { workflow.signals_pi().on_grid_selected.emit(7); }, arrangement::with_maps,
         definition},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.what);
        wizard_->set_current_step(definition);
        spectroscopy_wizard_on_worker(c.select);
        ozu_test::process_pending_events();
        EXPECT_EQ(current_arrangement(), c.expected);
        EXPECT_EQ(shown_step(), c.step);
        // Offline, grids are never editable.
        EXPECT_EQ(picture_mode(), widget_still_image_qt::none);
    }
}

TEST_F(SpectroscopyWizardTest, TheLoadedGridReachesEveryViewOfTheInformationWidget) {
    init();
    // As the main window opens an imported experiment: on the set-up step.
    fixture_->setup().goto_setup_spectroscopy();
    const auto grid = automated().spec_maps()->at(0);
    // Recorded with the measurement, so the file's own inputs are not asked.
    grid->deflection_sensitivity = 3.5e-8;
    ozu_test::write_grid_curves(fixture_->experiment_folder() / fixture_->session().current_measurement_name() /
                                grid->kvd_file);
    automated().select_grid(0);
    fixture_->session().post_load_selected_grid(0);

    auto* force = spectroscopy_wizard_access::force_curve(*wizard_)->plot()->custom_plot();
    const auto curve_shown = [&] {
        for (int i = 0; i < force->graphCount(); ++i)
            if (force->graph(i)->visible() && force->graph(i)->data()->size() > 1) return true;
        return false;
    };
    const auto bars_shown = [&](int i) {
        auto* histogram = dynamic_cast<kelvora::kvoqt::plot::histogram_qt*>(
            spectroscopy_wizard_access::histogram(*wizard_, i)->plot());
        return histogram != nullptr && histogram->bars()->data()->size() > 0;
    };
    auto* maps = static_cast<QWidget*>(spectroscopy_wizard_access::colormaps(*wizard_));
    const auto map = [&](int i) {
        auto* view = maps->findChild<plot_view_qt*>(QStringLiteral("plot_view_qt_map_%1").arg(i));
        return view ? dynamic_cast<kelvora::kvoqt::plot::heightmap_qt*>(view->plot()) : nullptr;
    };
    const auto map_filled = [&](int i) {
        auto* m = map(i);
        if (m == nullptr) return false;
        QCPColorMapData& data = *m->color_map()->data();
        return data.keySize() == 4 && data.valueSize() == 4 && data.cell(0, 0) != data.cell(0, 3);
    };
    auto* current = static_cast<QWidget*>(spectroscopy_wizard_access::results(*wizard_))
                        ->findChild<QTableWidget*>(QStringLiteral("table_current"));
    ASSERT_NE(current, nullptr);
    const auto results_shown = [&] {
        return current->item(0, 0) != nullptr && current->item(0, 0)->text() != QStringLiteral("-");
    };
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return curve_shown() && bars_shown(0) && bars_shown(1) && map_filled(0) && map_filled(1) && results_shown();
        },
        std::chrono::seconds(60)))
        << "curve " << curve_shown() << ", bars " << bars_shown(0) << bars_shown(1) << ", maps " << map_filled(0)
        << map_filled(1) << ", results " << results_shown();
    EXPECT_EQ(current_arrangement(), arrangement::with_maps);

    // The information widget as the main window's main area shows it.
    QWidget* information = wizard_->current_step()->information_widget();
    ASSERT_EQ(information, page());
    information->setParent(nullptr);
    information->resize(1400, 1000);
    information->show();
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*information, "workflow_wizard_spectroscopy_qt_loaded");
    struct region_case {
        const char* what;
        QWidget* widget;
    };
    for (const region_case& r :
         {region_case{"force curve", spectroscopy_wizard_access::force_curve(*wizard_)},
          region_case{"first histogram", spectroscopy_wizard_access::histogram(*wizard_, 0)},
          region_case{"second histogram", spectroscopy_wizard_access::histogram(*wizard_, 1)},
          region_case{"maps", maps},
          region_case{"results", static_cast<QWidget*>(spectroscopy_wizard_access::results(*wizard_))}}) {
        SCOPED_TRACE(r.what);
        const QRect region(r.widget->mapTo(information, QPoint(0, 0)), r.widget->size());
        ASSERT_TRUE(picture.rect().contains(region))
            << region.x() << "," << region.y() << " " << region.width() << "x" << region.height();
        ASSERT_GT(region.width() * region.height(), 100);
        const QColor first = picture.pixelColor(region.topLeft());
        int differing = 0;
        for (int y = region.top(); y <= region.bottom(); y += 2)
            for (int x = region.left(); x <= region.right(); x += 2)
                if (!ozu_test::colors_near(picture.pixelColor(x, y), first, 30.0)) ++differing;
        EXPECT_GT(differing, 20) << "blank region";
    }
    EXPECT_GE(ozu_test::map_cell_colors(picture, *information, *map(0)), 2u);
    // Back into the wizard, which owns it.
    information->hide();
    information->setParent(wizard_);
}

TEST_F(SpectroscopyWizardTest, TheStepBarAsksTheSetUpWorkflowAndShowsTheStepOfItsState) {
    open(session_fixture::kind::new_session);
    init(spectroscopy_user_mode::basic);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    auto* definition = spectroscopy_wizard_access::definition(*wizard_);
    auto* stage = spectroscopy_wizard_access::stage_move(*wizard_);
    auto* picture = spectroscopy_wizard_access::picture(*wizard_);
    auto* setup = spectroscopy_wizard_access::simple(*wizard_);
    ASSERT_EQ(wizard_->current_step(), definition);

    struct click_case {
        const char* what;
        workflow_wizard_step_qt* clicked;
        const char* request;  // the set-up workflow's operation that logs
        // While a run locks a step, its button is disabled: the click is
        // the one the button would make.
        bool button_enabled;
        workflow_wizard_step_qt* shown;
        setup_state state;
    };
    const std::vector<click_case> idle = {
        {"picture", picture, "goto_take_image()", true, picture, setup_state::image_capture},
        {"stage", stage, "goto_stage_move()", true, stage, setup_state::stage_move},
        {"definition", definition, "goto_measurement_definition()", true, definition, setup_state::define_measurement},
        {"set-up", setup, "goto_setup_spectroscopy()", true, setup, setup_state::spectroscopy_setup},
    };
    // While the measurement runs the workflow refuses every request: the
    // set-up step stays.
    const std::vector<click_case> running = {
        {"definition while running", definition, "goto_measurement_definition()", true, setup,
         setup_state::spectroscopy_running},
        {"picture while running", picture, "goto_take_image()", false, setup, setup_state::spectroscopy_running},
        {"stage while running", stage, "goto_stage_move()", false, setup, setup_state::spectroscopy_running},
        {"set-up while running", setup, "goto_setup_spectroscopy()", true, setup, setup_state::spectroscopy_running},
    };
    const auto click = [&](const click_case& c) {
        SCOPED_TRACE(c.what);
        widget_wizard_step_button_qt* button = bar_button(c.clicked);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(inner_button(button)->isEnabled(), c.button_enabled);
        const auto lines = ozu_test::messages(ozu_test::records_logged_while(
            "automated_spectroscopy_setup_workflow", kelvora::kvostd::util::log_level::info, [&] {
                if (c.button_enabled)
                    QTest::mouseClick(inner_button(button), Qt::LeftButton);
                else
                    spectroscopy_wizard_access::step_button_clicked(*wizard_, c.clicked);
                ozu_test::process_pending_events();
            }));
        const auto requests = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(c.request) != std::string::npos;
        });
        EXPECT_EQ(requests, 1) << testing::PrintToString(lines);
        EXPECT_EQ(fixture_->setup().state(), c.state);
        EXPECT_EQ(shown_step(), c.shown) << (shown_step() ? shown_step()->title() : "none");
        // Only the shown step's button stays checked, a refused one too.
        for (auto* b : bar_buttons())
            EXPECT_EQ(inner_button(b)->isChecked(), b->step() == c.shown) << b->step()->title();
    };
    for (const click_case& c : idle) click(c);

    // The played run's bodies are quiet: its start report comes by hand.
    ozu_test::play_automated_run(*fixture_, true);
    spectroscopy_wizard_on_worker([&] { automated().signals_pi().on_measurement_started.emit(); });
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return fixture_->setup().state() == setup_state::spectroscopy_running && !stage->can_enter(); }));
    for (const click_case& c : running) click(c);
    ozu_test::play_automated_run(*fixture_, false);
    spectroscopy_wizard_on_worker([&] { automated().signals_pi().on_aborted.emit(); });
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return fixture_->setup().state() != setup_state::spectroscopy_running && stage->can_enter(); }));
}

TEST_F(SpectroscopyWizardTest, TheWorkflowsReportsAndTheSetUpStateDecideGridEditing) {
    auto& f = *fixture_;
    struct editing_case {
        const char* what;
        std::function<void()> report;
        // The picture's mode on the set-up step; -1 where the set-up step's
        // own rule decides it, not the wizard's.
        int mode;
        // The stage and picture steps entry-locked, their buttons disabled.
        bool locked;
    };
    const auto signals = [&] { return f.automated().signals_pi(); };
    const auto from_worker = [](std::function<void()> report) {
        return [report] { spectroscopy_wizard_on_worker(report); };
    };
    const int place = widget_still_image_qt::place_grids;
    const int none = widget_still_image_qt::none;
    const std::vector<editing_case> cases = {
        {"measurement started", from_worker([&] { signals().on_measurement_started.emit(); }), none, true},
        // The session makes the measurement editable again.
        {"aborted", from_worker([&] { signals().on_aborted.emit(); }), place, false},
        // The session makes it read-only.
        {"done", from_worker([&] { signals().on_done.emit(); }), none, true},
        {"set-up state 2 by hand",
         from_worker([&] { f.setup().signals_pi().on_state_changed.emit(setup_state::image_capture); }), none, true},
        {"set-up state 3, read-only",
         from_worker([&] { f.setup().signals_pi().on_state_changed.emit(setup_state::spectroscopy_setup); }), none,
         true},
        {"aborted again", from_worker([&] { signals().on_aborted.emit(); }), place, false},
        // The meta state is not followed by itself; the next report applies
        // it. The top-level workflow reports its state again on every
        // set-up report, so any set-up state applies the rule.
        {"read-only set", from_worker([&] { f.setup().meta_state(setup_meta::read_only); }), -1, false},
        {"set-up state 1 by hand",
         from_worker([&] { f.setup().signals_pi().on_state_changed.emit(setup_state::stage_move); }), none, true},
        {"editable set again", from_worker([&] { f.setup().meta_state(setup_meta::editable); }), -1, true},
        {"set-up state 3",
         from_worker([&] { f.setup().signals_pi().on_state_changed.emit(setup_state::spectroscopy_setup); }), place,
         false},
        {"read-only set again", from_worker([&] { f.setup().meta_state(setup_meta::read_only); }), -1, false},
        // A top-level state change applies the rule.
        {"top-level experiment settings", from_worker([&] { f.main_workflow().open_experiment_settings(); }), none,
         true},
    };
    for (const auto mode : {spectroscopy_user_mode::expert, spectroscopy_user_mode::basic}) {
        SCOPED_TRACE(mode == spectroscopy_user_mode::expert ? "expert" : "basic");
        open(session_fixture::kind::new_session);
        init(mode);
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
        auto* stage = spectroscopy_wizard_access::stage_move(*wizard_);
        auto* picture = spectroscopy_wizard_access::picture(*wizard_);
        QTest::mouseClick(inner_button(bar_button(setup_step(mode))), Qt::LeftButton);
        ozu_test::process_pending_events();
        ASSERT_EQ(shown_step(), setup_step(mode));
        ASSERT_EQ(picture_mode(), place);
        for (const editing_case& c : cases) {
            SCOPED_TRACE(c.what);
            c.report();
            ozu_test::process_pending_events();
            EXPECT_EQ(shown_step(), setup_step(mode));
            if (c.mode >= 0) {
                EXPECT_EQ(picture_mode(), c.mode);
            }
            EXPECT_EQ(stage->can_enter(), !c.locked);
            EXPECT_EQ(picture->can_enter(), !c.locked);
            EXPECT_EQ(inner_button(bar_button(stage))->isEnabled(), !c.locked);
            EXPECT_EQ(inner_button(bar_button(picture))->isEnabled(), !c.locked);
        }

        // The decision holds on the way back to the set-up step, over the
        // step's own entry.
        f.setup().meta_state(setup_meta::read_only);
        f.setup().signals_pi().on_state_changed.emit(setup_state::spectroscopy_setup);
        ozu_test::process_pending_events();
        QTest::mouseClick(inner_button(bar_button(spectroscopy_wizard_access::definition(*wizard_))), Qt::LeftButton);
        ozu_test::process_pending_events();
        QTest::mouseClick(inner_button(bar_button(setup_step(mode))), Qt::LeftButton);
        ozu_test::process_pending_events();
        EXPECT_EQ(shown_step(), setup_step(mode));
        EXPECT_EQ(picture_mode(), none);
    }
}

TEST_F(SpectroscopyWizardTest, CancelAbortsTheSetUpAndShowsItsFirstStepThatTheWizardHas) {
    struct cancel_case {
        const char* what;
        session_fixture::kind kind;
        workflow_wizard_step_qt* (*expected)(workflow_wizard_spectroscopy_qt&);
    };
    for (const cancel_case& c :
         {cancel_case{"new experiment", session_fixture::kind::new_session, &spectroscopy_wizard_access::stage_move},
          // Offline analysis has no stage step.
          cancel_case{"offline analysis", session_fixture::kind::offline, &spectroscopy_wizard_access::definition}}) {
        SCOPED_TRACE(c.what);
        open(c.kind);
        init(spectroscopy_user_mode::expert);
        fixture_->setup().goto_setup_spectroscopy();
        ozu_test::process_pending_events();
        ASSERT_EQ(shown_step(), spectroscopy_wizard_access::expert(*wizard_));
        // Cancel is hidden in this wizard; a programmatic cancel reaches it.
        wizard_->cancel();
        ozu_test::process_pending_events();
        EXPECT_EQ(fixture_->setup().state(), setup_state::define_measurement);
        EXPECT_EQ(shown_step(), c.expected(*wizard_));
        // TearDown checks that no other exception report came.
    }
}

TEST_F(SpectroscopyWizardTest, AWizardDestroyedWhileTheWorkflowsReportStaysQuiet) {
    auto signals = automated().signals_pi();
    auto setup_signals = fixture_->setup().signals_pi();
    // The emitter reports in turn a grid, a point list and the set-up state
    // 3, as long as it has budget, so that the GUI thread is never buried
    // under hand-offs.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> budget{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            if (rounds.load() < budget.load()) {
                const int round = rounds.load();
                if (round % 3 < 2)
                    signals.on_grid_selected.emit(static_cast<std::uint64_t>(round % 3));
                else
                    setup_signals.on_state_changed.emit(setup_state::spectroscopy_setup);
                ++rounds;
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int made = 0; made < 8; ++made) {
        auto wizard = std::make_unique<workflow_wizard_spectroscopy_qt>(window_.get());
        wizard->init(fixture_->session(), image_area_, params_bar_);
        budget += 20;
        QCoreApplication::processEvents();
        // Reports are queued for it and more are on their way; they must
        // find it gone.
        budget += 20;
        wizard.reset();
        QCoreApplication::processEvents();
        // The destroyed page took the image area with it; a new one for the
        // next wizard.
        if (image_area_.isNull()) image_area_ = new widget_image_area_qt(window_.get());
    }
    EXPECT_TRUE(ozu_test::process_events_until([&] { return rounds.load() == budget.load(); }));
    stop = true;
    emitter.join();
    ozu_test::process_pending_events();
    EXPECT_EQ(rounds.load(), 8 * 40);
}

}  // namespace

namespace {

class SpectroscopyWizardAloneTest : public ozu_test::widget_test {};

TEST_F(SpectroscopyWizardAloneTest, IsMadeWithAParentAndNamedWithoutASessionOrAStep) {
    QWidget window;
    auto* wizard = new workflow_wizard_spectroscopy_qt(&window);
    EXPECT_EQ(wizard->parentWidget(), &window);
    EXPECT_EQ(wizard->name(), "Measurement");
    EXPECT_EQ(wizard->step_count(), 0u);
    EXPECT_EQ(wizard->current_step(), nullptr);
    // Made, and hidden until a set-up step hands it out.
    QWidget* page = spectroscopy_wizard_access::measurement(*wizard);
    EXPECT_EQ(page->parentWidget(), wizard);
    EXPECT_FALSE(page->isVisibleTo(wizard));
    window.show();
    ozu_test::process_pending_events();
    EXPECT_FALSE(page->isVisible());
}

}  // namespace
