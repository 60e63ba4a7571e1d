// The colour maps view on an imported experiment: its form, the placeholder
// maps, how both maps follow the automated workflow's grid selection and
// data-set sizing (from the workflow's thread too), the independence of the
// two maps' panels, and hand-offs that arrive late.

#include "view/colormaps_qt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QSpacerItem>

#include <atomic>
#include <filesystem>
#include <set>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/plot_parameter_heightmap_qt.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "support/plot_tool_bar_picture.h"
#include "support/qt_harness.h"
#include "view/measurement_curves.h"
#include "view/session_fixture.h"

namespace {

using kelvora::kvoqt::plot::heightmap_qt;
using kelvora::kvoqt::ui::plot_view_qt;
using kelvora::kvoqt::ui::widget_params_bar_qt;
using kelvora::my_ozu::view::colormaps_qt;
namespace spectroscopy = kelvora::kvostd::spectroscopy;

// What a map shows of a grid: cells and the first and last cell centres.
struct colormaps_geometry {
    // Cells along x and y, which geometry() reads back as the colour map's key and value sizes.
    int nx;
    int ny;
    // Ranges run between cell centres, not outer edges, so n cells over x0 .. x1 lie (x1 - x0) /
    // (n - 1) apart.
    double x0;
    double x1;
    double y0;
    double y1;
};

// GoogleTest finds this by argument-dependent lookup, so a failed EXPECT_EQ prints both geometries
// in words instead of raw bytes.
void PrintTo(const colormaps_geometry& g, std::ostream* out) {
    *out << g.nx << " x " << g.ny << " over x " << g.x0 << " .. " << g.x1 << ", y " << g.y0 << " .. " << g.y1;
}

// Compares the doubles exactly, without tolerance: a range has to come back from the map bit for
// bit as the constants below give it.
bool operator==(const colormaps_geometry& a, const colormaps_geometry& b) {
    return a.nx == b.nx && a.ny == b.ny && a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
}

// What both maps show after bind() and before a grid is selected.
constexpr colormaps_geometry colormaps_placeholder{2, 2, -5e-6, 5e-6, -5e-6, 5e-6};
constexpr colormaps_geometry colormaps_imported_grid{4, 4, -25e-6, 25e-6, -15e-6, 15e-6};
// Cells are 1e-5 apart both ways (9e-5 / 9 and 4e-5 / 4). Unequal counts make swapped axes show
// up, which the square grids cannot do.
constexpr colormaps_geometry colormaps_wide_grid{10, 5, 0.0, 9e-5, 0.0, 4e-5};
// Set on the maps by hand, to see whether a signal puts the grid back.
constexpr colormaps_geometry colormaps_scribbled{3, 3, -1e-6, 1e-6, -1e-6, 1e-6};

// Builds a record whose placement alone is filled in, enough for sizing a map. The grid's start
// and end become the centres of the first and last cells, so geometry() on a map that follows this
// record should give g back.
std::shared_ptr<spectroscopy::spectroscopy_measurement_info> colormaps_grid_record(const colormaps_geometry& g) {
    auto record = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    spectroscopy::grid_placement grid;
    grid.start = {g.x0, g.y0};
    grid.end = {g.x1, g.y1};
    grid.x_point_count = static_cast<std::uint32_t>(g.nx);
    grid.y_point_count = static_cast<std::uint32_t>(g.ny);
    record->placement = grid;
    return record;
}

// The view on the offline session, in a window with the params bar its maps
// open their panels in.
class ColormapsTest : public ozu_test::widget_test {
protected:
    // The base fixture comes first, then the session, then the widgets. The view is not bound to
    // the workflow here; each test that needs maps calls bind() itself.
    void SetUp() override {
        widget_test::SetUp();
        session_.emplace(ozu_test::session_fixture::kind::offline);
        ozu_test::configure_for_analysis(*session_);
        window_ = std::make_unique<QWidget>();
        window_->resize(1400, 500);
        auto* layout = new QHBoxLayout(window_.get());
        // The window is the Qt parent of both the view and the bar and deletes them; the fixture's
        // raw pointers only observe.
        view_ = new colormaps_qt(window_.get());
        bar_ = new widget_params_bar_qt(window_.get());
        bar_->set_height_reference(window_.get());
        layout->addWidget(view_);
        layout->addWidget(bar_);
    }

    // Runs SetUp backwards, so a bound view is destroyed while the session's workflow still
    // exists. A view that a test has already deleted or reparented is no longer a child of the
    // window and is not deleted twice.
    void TearDown() override {
        window_.reset();
        session_.reset();
        widget_test::TearDown();
    }

    kelvora::kvostd::workflow::automated_spec_workflow& workflow() { return session_->automated(); }

    // Finds the plot view by its object name, "plot_view_qt_map_0" or "_1". Gives null when that
    // view is missing or holds no heightmap, which is the state before bind().
    heightmap_qt* map(int i) const {
        auto* view = view_->findChild<plot_view_qt*>(QStringLiteral("plot_view_qt_map_%1").arg(i));
        return view ? dynamic_cast<heightmap_qt*>(view->plot()) : nullptr;
    }

    static colormaps_geometry geometry(const heightmap_qt& m) {
        const QCPColorMapData& data = *m.color_map()->data();
        return {data.keySize(), data.valueSize(), data.keyRange().lower, data.keyRange().upper,
                data.valueRange().lower, data.valueRange().upper};
    }

    // A missing map ends this helper, not the calling test, because ASSERT_NE only returns from
    // the function it stands in.
    void expect_both(const colormaps_geometry& expected) {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("map " + std::to_string(i));
            ASSERT_NE(map(i), nullptr);
            EXPECT_EQ(geometry(*map(i)), expected);
        }
    }

    // Needs bind() to have run, as the maps are used without a null check. It changes the maps
    // directly and leaves the workflow alone, so a later change away from 3 x 3 must come from a
    // signal.
    void scribble() {
        for (int i = 0; i < 2; ++i) {
            map(i)->set_map_size(colormaps_scribbled.nx, colormaps_scribbled.ny);
            map(i)->set_map_range(colormaps_scribbled.x0, colormaps_scribbled.x1, colormaps_scribbled.y0,
                                  colormaps_scribbled.y1, kelvora::kvostd::util::unit{});
        }
    }

    // Gives the view its workflow and the bar for its panels, then drains the event queue so that
    // the maps are settled before a test looks at them.
    void bind() {
        view_->set_workflow(workflow(), bar_);
        ozu_test::process_pending_events();
    }

    // The workflow's signals come from its own thread.
    static void from_worker(const std::function<void()>& emit) {
        // The calling GUI thread blocks in join(), so hand-offs queued to it are still waiting on
        // return, and a test has to process events before checking the maps. The emitted work must
        // not wait for the GUI thread itself, or both would hang.
        std::thread worker(emit);
        worker.join();
    }

    // Optional so that SetUp can build it after the base fixture and TearDown can drop it before
    // the base is torn down.
    std::optional<ozu_test::session_fixture> session_;
    std::unique_ptr<QWidget> window_;
    // Belongs to window_ until a test deletes it or takes it over; such tests set it to null
    // afterwards.
    colormaps_qt* view_ = nullptr;
    widget_params_bar_qt* bar_ = nullptr;
};

TEST_F(ColormapsTest, FormHoldsTwoEmptyPlotViewsAroundAFixedSpacer) {
    EXPECT_EQ(view_->objectName(), QStringLiteral("colormaps_qt"));
    EXPECT_EQ(view_->windowTitle(), QStringLiteral("Form"));
    // A view without a parent keeps the form's own size; the fixture's view sits in the window's
    // layout, which resizes it.
    colormaps_qt alone;
    EXPECT_EQ(alone.size(), QSize(900, 450));
    EXPECT_EQ(alone.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(alone.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_FALSE(alone.autoFillBackground());

    auto* layout = alone.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout_2"));
    ASSERT_NE(layout, nullptr);
    // The named layout must be the view's top-level one, not one nested inside it.
    EXPECT_EQ(layout, alone.layout());
    EXPECT_EQ(layout->spacing(), 2);
    EXPECT_EQ(layout->contentsMargins(), QMargins(2, 2, 2, 2));
    // Asserted rather than expected, since itemAt() returns null past the end and the lines below
    // dereference items 0 to 2.
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget()->objectName(), QStringLiteral("plot_view_qt_map_0"));
    EXPECT_EQ(layout->itemAt(2)->widget()->objectName(), QStringLiteral("plot_view_qt_map_1"));
    QSpacerItem* spacer = layout->itemAt(1)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    EXPECT_EQ(spacer->sizeHint(), QSize(10, 20));
    EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    // The form brings only empty plot views; the heightmaps appear once a workflow is set.
    for (auto* view : alone.findChildren<plot_view_qt*>()) EXPECT_EQ(view->plot(), nullptr);
}

// Walks one workflow through a sequence of steps. The steps depend on each other: each starts from
// the selection, list and map geometry left by the one before, so their order matters.
TEST_F(ColormapsTest, BothMapsStartAsPlaceholderAndFollowTheSelectedGrid) {
    bind();
    expect_both(colormaps_placeholder);
    // The title may arrive later than the geometry, so it is waited for instead of checked once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ozu_test::process_events_until([&] { return map(i)->title().contains("Minimum"); }))
            << map(i)->title().toStdString();
    }
    // Were both views to share one map, expect_both() would check the same object twice and prove
    // nothing about the second.
    ASSERT_NE(map(0), map(1));

    const auto imported = workflow().spec_maps();
    // Copies the list but shares its records, so the workflow's current list stays as it is until
    // the copy is handed over.
    auto extended = std::make_shared<std::vector<std::shared_ptr<spectroscopy::spectroscopy_measurement_info>>>(
        *imported);
    // Lands at index 2, behind the imported grid at 0 and the position list at 1.
    extended->push_back(colormaps_grid_record(colormaps_wide_grid));
    const auto signals = workflow().signals_pi();
    struct step {
        const char* name;
        std::function<void()> act;
        colormaps_geometry expected;
    };
    // Selecting a grid resizes both maps, while unselecting or choosing the position list keeps
    // the last grid shown. That is why three different steps in a row expect the imported 4 x 4.
    const step steps[] = {
        {"select the imported grid", [&] { workflow().select_grid(0); }, colormaps_imported_grid},
        {"unselect", [&] { workflow().unselect_grid(); }, colormaps_imported_grid},
        {"select the position list", [&] { workflow().select_grid(1); }, colormaps_imported_grid},
        {"select a 10 x 5 grid of a new list",
         [&] {
             // The longer list has to be in place first, because index 2 does not exist in the
             // imported one.
             workflow().spec_maps(extended);
             workflow().select_grid(2);
         },
         colormaps_wide_grid},
        {"the imported grid selected on the workflow's thread",
         [&] { from_worker([&] { workflow().select_grid(0); }); }, colormaps_imported_grid},
        {"nothing selected, arriving from the workflow's thread",
         [&] { from_worker([&] { workflow().unselect_grid(); }); }, colormaps_imported_grid},
        {"data set sized with the 10 x 5 grid selected",
         [&] {
             workflow().select_grid(2);
             // Lets the selection's own hand-off finish before the scribble. Otherwise it could
             // restore 10 x 5 late and hide whether the resize signal did so. The maps go 10 x 5,
             // then 3 x 3, then back to 10 x 5 by the signal alone.
             ozu_test::process_pending_events();
             scribble();
             from_worker([&] { signals.on_data_set_resized.emit(); });
         },
         colormaps_wide_grid},
        {"data set sized without a selection",
         [&] {
             // With nothing selected there is no grid to size from, so the signal must leave the
             // scribbled 3 x 3 and not bring back the 10 x 5 selected before.
             workflow().unselect_grid();
             scribble();
             from_worker([&] { signals.on_data_set_resized.emit(); });
         },
         colormaps_scribbled},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        ozu_test::process_pending_events();
        expect_both(s.expected);
    }
}

// Covers the gap between a grid index being emitted and the GUI thread using it: the index must be
// looked up again in the list as it is then, and ignored if no record is found there.
TEST_F(ColormapsTest, GridThatLeftTheListBeforeItsHandOffRanChangesNothing) {
    bind();
    const auto signals = workflow().signals_pi();
    using list_type = std::vector<std::shared_ptr<spectroscopy::spectroscopy_measurement_info>>;
    const list_type imported = *workflow().spec_maps();
    list_type with_wide = imported;
    with_wide.push_back(colormaps_grid_record(colormaps_wide_grid));
    // Index 2 still exists here but holds null, so a check of the list's length alone would not be
    // enough.
    list_type wide_emptied = imported;
    wide_emptied.push_back(nullptr);
    struct change {
        const char* name;
        std::shared_ptr<list_type> list_when_run;
        colormaps_geometry expected;
    };
    const change changes[] = {
        {"list unchanged", std::make_shared<list_type>(with_wide), colormaps_wide_grid},
        {"list shortened", std::make_shared<list_type>(imported), colormaps_scribbled},
        {"record emptied", std::make_shared<list_type>(wide_emptied), colormaps_scribbled},
        {"list dropped", nullptr, colormaps_scribbled},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        // Every round starts from the longer list again, as the previous round may have shortened
        // or dropped it; index 2 has to be valid at the moment of emission.
        workflow().spec_maps(std::make_shared<list_type>(with_wide));
        scribble();
        // Checked against the longer list on the workflow's thread; the GUI
        // thread runs the hand-off only after the list changed.
        from_worker([&] { signals.on_grid_selected.emit(2); });
        // The hand-off is queued but has not run, since no events were processed after the worker
        // ended. With the unchanged list it then turns 3 x 3 into 10 x 5; with the others 3 x 3
        // stays.
        workflow().spec_maps(c.list_when_run);
        ozu_test::process_pending_events();
        expect_both(c.expected);
    }
    // The last case leaves the workflow without a list, so the imported records are put back
    // before tear-down.
    workflow().spec_maps(std::make_shared<list_type>(imported));
}

TEST_F(ColormapsTest, EachMapChoosesItsCalculatorInItsOwnPanel) {
    bind();
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    // Both maps share one params bar, so its content is now the panel of map 0, and the choice
    // made there may reach that map only.
    map(0)->show_parameters();
    auto* panel = dynamic_cast<kelvora::kvoqt::ui::plot_parameter_heightmap_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    auto* calculations = panel->findChild<QComboBox*>(QStringLiteral("comboBox_calculations"));
    ASSERT_NE(calculations, nullptr);
    calculations->setCurrentText(QStringLiteral("Young's Modulus E"));
    EXPECT_EQ(map(0)->calculator(), "Young's Modulus E");
    EXPECT_EQ(map(1)->calculator(), "Minimum");
}

TEST_F(ColormapsTest, DestroyedWhileTheWorkflowEmits) {
    const auto signals = workflow().signals_pi();
    // Counted before bind(), so it covers just the slots that others have connected. The count at
    // the end must return to exactly this.
    const std::size_t others = signals.on_grid_selected.connected_slot_count();
    bind();
    workflow().select_grid(0);
    // A bounded number of rounds on either side of the destruction: an
    // endless stream floods the GUI thread with hand-offs faster than a slow
    // machine runs them.
    constexpr int rounds_before = 20;
    constexpr int rounds_during = 200;
    // Set by the GUI thread right before the delete, and waited for by the worker, so that its
    // second batch of emissions can overlap the view's destruction.
    std::atomic<bool> destroying{false};
    std::atomic<bool> done{false};
    const auto emit_round = [&] {
        signals.on_grid_selected.emit(0);
        signals.on_data_set_resized.emit();
    };
    // Emits 20 rounds against the living view, waits for the flag, then 200 more during and after
    // the delete, each round firing both signals.
    std::thread worker([&] {
        for (int i = 0; i < rounds_before; ++i) emit_round();
        while (!destroying) std::this_thread::yield();
        for (int i = 0; i < rounds_during; ++i) emit_round();
        done = true;
    });
    ozu_test::process_pending_events();
    destroying = true;
    // Deleting the view also takes it out of the window's children, so tear-down does not delete
    // it again.
    delete view_;
    view_ = nullptr;
    // Keeps the GUI thread's events running while the worker finishes, so hand-offs queued around
    // the destruction get their turn here.
    const bool finished = ozu_test::process_events_until([&] { return done.load(); });
    // Joined before the assertion, because leaving the test with a joinable std::thread would
    // terminate the whole program.
    worker.join();
    ASSERT_TRUE(finished);
    ozu_test::process_pending_events();
    EXPECT_EQ(signals.on_grid_selected.connected_slot_count(), others) << "the view left a slot behind";
}

// The view alone after the grid's curves were loaded: each map's cells show
// more than one colour, and each map's tool bar its three icons.
TEST_F(ColormapsTest, PictureAfterTheLoadShowsTheGridInColours) {
    bind();
    // The grid's own recorded file: selecting the grid makes the session
    // load it as well.
    const std::filesystem::path curves = session_->experiment_folder() /
        session_->session().current_measurement_name() / session_->automated().spec_maps()->at(0)->kvd_file;
    // The file must exist before the grid is selected, since selecting already loads it.
    ozu_test::write_grid_curves(curves);
    workflow().select_grid(0);
    // Atomic because the calculation may finish on a thread other than the one polling it.
    std::atomic<bool> calculated{false};
    // The maps' own calculation: the forward phase of "Minimum".
    tolvo::sigslot_connection done = workflow().data_provider_scalar().calculation_finished_.connect(
        [&](spectroscopy::data_set::phase p, spectroscopy::data_set::signal, std::string name, void*) {
            if (p == spectroscopy::data_set::phase::forward && name == "Minimum") calculated = true;
        });
    // Started only after the slot is connected, so the finishing signal cannot be missed.
    workflow().read_dataset(curves);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return calculated.load(); }));
    // The calculation's results reach the maps through GUI-thread hand-offs.
    const auto filled = [&](int i) {
        QCPColorMapData& data = *map(i)->color_map()->data();
        // Four columns rule out the 2 x 2 placeholder, the nonzero cell rules out a blank map, and
        // two differing cells in the first column ensure more than one colour to draw.
        return data.keySize() == 4 && data.cell(0, 0) != data.cell(0, 3) && data.cell(0, 0) != 0.0;
    };
    ASSERT_TRUE(ozu_test::process_events_until([&] { return filled(0) && filled(1); }));
    ozu_test::process_pending_events();

    window_->layout()->removeWidget(view_);
    // Ownership moves from the window to the unique_ptr below, which also frees the view if an
    // assertion ends the test early. view_ keeps pointing at it so that map() still works.
    view_->setParent(nullptr);
    std::unique_ptr<colormaps_qt> alone(view_);
    view_ = alone.get();
    alone->resize(900, 450);
    alone->show();
    ozu_test::process_pending_events();
    // With the pointer over each map, its tool bar shows.
    ozu_test::fast_animations fast(10);
    const auto view_of = [&](int i) {
        return alone->findChild<plot_view_qt*>(QStringLiteral("plot_view_qt_map_%1").arg(i));
    };
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ozu_test::fade_in_tool_bar(*view_of(i)));
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*alone, "colormaps_qt_after_load");
    // Two maps of at least 400 pixels each keep the view a little wider.
    EXPECT_EQ(alone->height(), 450);
    EXPECT_GE(alone->width(), 900);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("map " + std::to_string(i));
        EXPECT_GE(ozu_test::map_cell_colors(picture, *alone, *map(i)), 2u);
        EXPECT_TRUE(ozu_test::tool_bar_icons_drawn(picture, *alone, *view_of(i)->tool_bar()));
    }
    // Destroyed here, while the session and its workflow still exist, as the window no longer does
    // this in tear-down.
    alone.reset();
    view_ = nullptr;
}

}  // namespace
