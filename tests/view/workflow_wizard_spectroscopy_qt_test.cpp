// The spectroscopy wizard on an imported experiment (a 4 x 4 grid and a
// list of 3 positions): the set-up step of the session's user mode with the
// measurement page as its information widget, the page holding the plots,
// results and maps the wizard made, the arrangement that follows the grid
// selection from any thread, the grid's curves reaching every view, and a
// wizard destroyed while the workflow keeps selecting.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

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
#include "kvostd/workflow/automated_spec_workflow.h"
#include "support/qt_harness.h"
#include "view/analysis_results_qt.h"
#include "view/colormaps_qt.h"
#include "view/measurement_curves.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_spec_control_qt.h"
#include "view/wizard_step_spectroscopy_setup_expert_qt.h"
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"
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
};

}  // namespace kelvora::my_ozu::view

namespace {

using kelvora::kvoqt::ui::plot_view_qt;
using kelvora::kvoqt::ui::widget_params_bar_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt;
using spectroscopy_wizard_access = kelvora::my_ozu::view::workflow_wizard_spectroscopy_test_access;
using spectroscopy_user_mode = kelvora::my_ozu::application::session_properties::user_mode;
using ozu_test::session_fixture;

QWidget* spectroscopy_wizard_child(const QWidget& parent, const char* name) {
    auto* found = parent.findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void spectroscopy_wizard_on_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

// The offline session with its analysis set up, and a window like the main
// window's: the image area and the parameters bar beside the wizard.
class SpectroscopyWizardTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        fixture_.emplace(session_fixture::kind::offline);
        ozu_test::configure_for_analysis(*fixture_);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        image_area_ = new widget_image_area_qt(window_.get());
        params_bar_ = new widget_params_bar_qt(window_.get());
        params_bar_->set_height_reference(window_.get());
        wizard_ = new workflow_wizard_spectroscopy_qt(window_.get());
        layout->addWidget(image_area_);
        layout->addWidget(wizard_);
        layout->addWidget(params_bar_);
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

TEST_F(SpectroscopyWizardTest, TheUserModesSetUpStepShowsTheMeasurementPageWithEveryViewInItsPlace) {
    struct mode_case {
        const char* what;
        spectroscopy_user_mode::type mode;
        bool expert;
    };
    for (const mode_case& c : {mode_case{"basic", spectroscopy_user_mode::basic, false},
                               mode_case{"expert", spectroscopy_user_mode::expert, true}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        init(c.mode);
        auto* used =
            c.expert ? spectroscopy_wizard_access::expert(*wizard_) : spectroscopy_wizard_access::simple(*wizard_);
        auto* unused =
            c.expert ? spectroscopy_wizard_access::simple(*wizard_) : spectroscopy_wizard_access::expert(*wizard_);

        // The main window asks before the wizard is shown.
        ASSERT_EQ(wizard_->current_step(), used);
        EXPECT_EQ(wizard_->step_count(), 1u);
        EXPECT_EQ(used->title(), "Setup");
        EXPECT_EQ(used->description(), "");
        // In the frame's content area; one step shows neither bar nor buttons.
        EXPECT_EQ(used->widget()->parentWidget(), spectroscopy_wizard_child(*wizard_, "qwidget_content_"));
        EXPECT_TRUE(used->widget()->isVisibleTo(wizard_));
        EXPECT_TRUE(spectroscopy_wizard_child(*wizard_, "qwidget_step_access_frame_")->isHidden());
        EXPECT_TRUE(spectroscopy_wizard_child(*wizard_, "qwidget_wizard_controls_")->isHidden());
        EXPECT_EQ(static_cast<QWidget*>(spectroscopy_wizard_access::spec_control(*wizard_))->parentWidget(),
                  used->widget());
        // The other step stays uninitialised and out of the wizard.
        EXPECT_EQ(unused->information_widget(), nullptr);
        EXPECT_EQ(unused->widget()->parentWidget(), nullptr);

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

TEST_F(SpectroscopyWizardTest, TheGridSelectionFromAnyThreadChoosesThePagesArrangement) {
    // A selection made before init decides the first arrangement.
    automated().select_grid(1);
    init();
    EXPECT_EQ(current_arrangement(), arrangement::without_maps);

    struct selection_case {
        const char* what;
        std::function<void()> select;
        arrangement expected;
    };
    auto& workflow = automated();
    const std::vector<selection_case> cases = {
        {"the grid", [&] { workflow.select_grid(0); }, arrangement::with_maps},
        {"unselected after the grid", [&] { workflow.unselect_grid(); }, arrangement::with_maps},
        {"the point list", [&] { workflow.select_grid(1); }, arrangement::without_maps},
        {"unselected after the list", [&] { workflow.unselect_grid(); }, arrangement::without_maps},
        {"the grid again", [&] { workflow.select_grid(0); }, arrangement::with_maps},
        // A report whose index no longer fits the list arranges nothing.
        {"an index past the list", [&] { workflow.signals_pi().on_grid_selected.emit(7); }, arrangement::with_maps},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.what);
        spectroscopy_wizard_on_worker(c.select);
        ozu_test::process_pending_events();
        EXPECT_EQ(current_arrangement(), c.expected);
    }
}

TEST_F(SpectroscopyWizardTest, TheLoadedGridReachesEveryViewOfTheInformationWidget) {
    init();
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

TEST_F(SpectroscopyWizardTest, AWizardDestroyedWhileTheWorkflowSelectsGridsStaysQuiet) {
    auto signals = automated().signals_pi();
    // The emitter selects as long as it has budget, so that the GUI thread
    // is never buried under hand-offs.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> budget{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            if (rounds.load() < budget.load()) {
                signals.on_grid_selected.emit(static_cast<std::uint64_t>(rounds.load() % 2));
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
        // Selections are queued for it and more are on their way; they must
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
