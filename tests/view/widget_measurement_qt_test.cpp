// The measurement page: its form, where each setter puts its widget, the two
// arrangements of the histograms and colour maps, and the width the imaging
// container may take.

#include "view/widget_measurement_qt.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QStackedWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/plot_factory_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/plot_view_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "support/qt_harness.h"
#include "view/analysis_results_qt.h"
#include "view/colormaps_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/measurement_curves.h"

namespace {

using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_measurement_qt;

// GoogleTest builds a new fixture for each test, so an arrangement or a size set in one test does
// not carry over to the next.
class MeasurementPageTest : public ozu_test::widget_test {
protected:
    // Searches the page's descendants at any depth by object name and gives null when there is
    // none. The page itself is not among them, so its own row in the form test is handled apart.
    QWidget* child(const char* name) const { return page_.findChild<QWidget*>(QString::fromLatin1(name)); }
    // Null stands for two cases, a missing container and a container without a layout.
    QLayout* layout_of(const char* name) const {
        QWidget* container = child(name);
        return container ? container->layout() : nullptr;
    }

    // Climbs the parent chain beginning with the widget itself, so a widget counts as inside
    // itself. With a null container the loop ends at the top and the answer is false.
    static bool inside(const QWidget* widget, const QWidget* container) {
        for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
            if (w == container) return true;
        return false;
    }

    // How many times the widget is an item of some layout of the page.
    int layout_places(const QWidget* widget) const {
        // Counts layout items and not parents, because a widget can be a child of a container
        // without being in its layout. Spacers and nested layouts give a null widget, so the
        // argument must not be null or they would be counted too.
        int places = 0;
        for (const QLayout* layout : page_.findChildren<QLayout*>())
            for (int i = 0; i < layout->count(); ++i)
                if (layout->itemAt(i)->widget() == widget) ++places;
        return places;
    }

    widget_measurement_qt page_;
};

// Fixes the object names, the nesting and the limits of the form. The other tests find the
// containers by these same names, so a renamed container breaks them as well.
TEST_F(MeasurementPageTest, FormHasItsContainersLayoutsAndSizes) {
    EXPECT_EQ(page_.objectName(), QStringLiteral("widget_measurement_qt"));
    EXPECT_EQ(page_.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(page_.size(), QSize(1101, 771));
    EXPECT_EQ(page_.minimumSize(), QSize(10, 10));

    // One row for each container: its layout, the direction of that layout, and the container it
    // sits in. A null parent marks the page itself, which is checked for its layout but not for a
    // place or spacing.
    const struct {
        const char* container;
        const char* layout;
        QBoxLayout::Direction direction;
        const char* parent;
    } containers[] = {
        {"widget_measurement_qt", "verticalLayout", QBoxLayout::TopToBottom, nullptr},
        {"container_top_", "horizontalLayout_main_area_", QBoxLayout::LeftToRight, "widget_measurement_qt"},
        {"container_imaging_area_", "verticalLayout_image_area_", QBoxLayout::TopToBottom, "container_top_"},
        {"container_right_", "verticalLayout_2", QBoxLayout::TopToBottom, "container_top_"},
        {"force_curve_", "horizontalLayout_3", QBoxLayout::LeftToRight, "container_right_"},
        {"container_histrogram_", "horizontalLayout_histograms", QBoxLayout::LeftToRight, "container_right_"},
        {"histograms_", "horizontalLayout_4", QBoxLayout::LeftToRight, "container_histrogram_"},
        {"histogram1_", "horizontalLayout", QBoxLayout::LeftToRight, "histograms_"},
        {"histogram2_", "horizontalLayout_2", QBoxLayout::LeftToRight, "histograms_"},
        {"container_bottom_", "horizontalLayout_maps_", QBoxLayout::LeftToRight, "widget_measurement_qt"},
        {"container_measurement_results_", "verticalLayout_4", QBoxLayout::TopToBottom, "container_bottom_"},
        {"container_graphs_bottom_right_", "verticalLayout_3", QBoxLayout::TopToBottom, "container_bottom_"},
    };
    for (const auto& c : containers) {
        SCOPED_TRACE(c.container);
        // The page cannot be found by a search among its own descendants, so its row takes the
        // address directly.
        QWidget* container = c.parent ? child(c.container) : &page_;
        ASSERT_NE(container, nullptr);
        auto* layout = qobject_cast<QBoxLayout*>(container->layout());
        // Ends the whole test, since the checks below go through this pointer. The cast also gives
        // null for a layout that is not a box layout, such as a grid.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->objectName(), QString::fromLatin1(c.layout));
        EXPECT_EQ(layout->direction(), c.direction);
        if (c.parent) {
            EXPECT_EQ(container->parentWidget()->objectName(), QString::fromLatin1(c.parent));
            // Being a child is not enough to be laid out: indexOf gives -1 for a widget that the
            // parent's layout does not hold.
            EXPECT_GE(container->parentWidget()->layout()->indexOf(container), 0);
            EXPECT_EQ(layout->spacing(), 0);
        }
    }
    // The sizing test further down counts on this top margin of 4: it fixes the row's height at
    // 404 to leave 400 for the containers in it.
    EXPECT_EQ(layout_of("container_top_")->contentsMargins(), QMargins(0, 4, 0, 0));
    EXPECT_EQ(layout_of("container_bottom_")->contentsMargins(), QMargins(0, 0, 0, 0));

    // Minimums that let the page fit the main window's main area at 1280 x 800.
    EXPECT_EQ(child("container_imaging_area_")->minimumSize(), QSize(320, 240));
    EXPECT_EQ(child("container_imaging_area_")->maximumSize(), QSize(1000, 1000));
    // The minimum width of 400 is what limits the picture on a narrow page: with 1000 in all, 600
    // is left for the imaging container.
    EXPECT_EQ(child("container_right_")->minimumSize(), QSize(400, 240));
    // Minimum and maximum width are both 400, so the results keep that width however wide the page
    // gets, and only their height can vary, up to 520.
    EXPECT_EQ(child("container_measurement_results_")->minimumSize(), QSize(400, 0));
    EXPECT_EQ(child("container_measurement_results_")->maximumSize(), QSize(400, 520));
    EXPECT_EQ(child("container_bottom_")->minimumHeight(), 0);
    EXPECT_EQ(child("container_bottom_")->maximumHeight(), 600);
    EXPECT_EQ(child("histogram1_")->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(child("force_curve_")->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
}

// The widgets that others own and fill, as plain stand-ins, set on the page.
struct measurement_page_widgets {
    // Calls each setter once and neither arrangement, so a test that builds this sees where the
    // setters alone put the widgets.
    explicit measurement_page_widgets(widget_measurement_qt& page) {
        area = new widget_image_area_qt(&owner);
        results = new QWidget(&owner);
        force_curve = new QWidget(&owner);
        histogram1 = new QWidget(&owner);
        histogram2 = new QWidget(&owner);
        colormaps = new QWidget(&owner);
        page.set_image_area(area);
        page.set_measurement_results(results);
        page.set_force_curve(force_curve);
        page.set_histograms(histogram1, histogram2);
        page.set_colormaps(colormaps);
    }

    // Where they were made; the page takes them over.
    QWidget owner;
    // Plain pointers, because the Qt parent owns each widget: first the owner above, then whatever
    // the page puts it into.
    widget_image_area_qt* area;
    QWidget* results;
    QWidget* force_curve;
    QWidget* histogram1;
    QWidget* histogram2;
    QWidget* colormaps;
};

// Checks the parent chain as well as the layouts, then lends the image area to another page and
// takes it back.
TEST_F(MeasurementPageTest, EachSetterPutsItsWidgetIntoItsContainer) {
    measurement_page_widgets widgets(page_);
    const struct {
        const char* name;
        QWidget* widget;
        const char* container;
    } places[] = {
        {"image area", widgets.area, "container_imaging_area_"},
        {"results", widgets.results, "container_measurement_results_"},
        {"force curve", widgets.force_curve, "force_curve_"},
        {"first histogram", widgets.histogram1, "histogram1_"},
        {"second histogram", widgets.histogram2, "histogram2_"},
        {"colour maps", widgets.colormaps, "container_graphs_bottom_right_"},
    };
    // The count of exactly one catches a widget added twice, and one that is a child of the right
    // container but in no layout.
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(inside(p.widget, child(p.container)));
        EXPECT_EQ(layout_places(p.widget), 1);
    }
    EXPECT_EQ(page_.image_area(), widgets.area);

    // Another page shows the image area, then this page takes it back; again
    // while it is here changes nothing.
    page_.show();
    QWidget other;
    auto* other_layout = new QVBoxLayout(&other);
    // Adding the widget to a layout of another window gives it a new parent, and Qt takes it out
    // of the layout it was in. The two checks below confirm that the first page has lost it.
    other_layout->addWidget(widgets.area);
    // Hidden on purpose, so that the isHidden check in the loop shows that set_image_area makes
    // the widget visible again.
    widgets.area->hide();
    EXPECT_FALSE(inside(widgets.area, child("container_imaging_area_")));
    EXPECT_EQ(layout_places(widgets.area), 0);
    // The first round takes the image area back from the other page. The second sets it while it
    // is already here and must not add a second layout item.
    for (int i = 0; i < 2; ++i) {
        page_.set_image_area(widgets.area);
        EXPECT_TRUE(inside(widgets.area, child("container_imaging_area_")));
        EXPECT_EQ(layout_places(widgets.area), 1);
        EXPECT_FALSE(widgets.area->isHidden());
        EXPECT_EQ(other_layout->count(), 0);
    }
    EXPECT_EQ(page_.image_area(), widgets.area);
}

// Walks through both arrangements in a row on one page, since each call has to work from whatever
// the call before it left behind.
TEST_F(MeasurementPageTest, ArrangementsMoveTheHistogramsAndShowOrHideTheMaps) {
    measurement_page_widgets widgets(page_);
    page_.resize(1400, 1000);
    page_.show();
    QWidget* histograms = child("histograms_");
    QLayout* under_force_curve = layout_of("container_histrogram_");
    QLayout* bottom_right = layout_of("container_graphs_bottom_right_");
    // The order matters: the steps go from the setters' placement to each arrangement, switch back
    // and forth, and call each arrangement twice in succession, where the second call must change
    // nothing.
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool with_maps;
    } steps[] = {
        {"without", [&] { page_.arrange_without_maps(); }, false},
        {"with", [&] { page_.arrange_with_maps(); }, true},
        {"without again", [&] { page_.arrange_without_maps(); }, false},
        {"with again", [&] { page_.arrange_with_maps(); }, true},
        {"with twice", [&] { page_.arrange_with_maps(); }, true},
        {"without", [&] { page_.arrange_without_maps(); }, false},
        {"without twice", [&] { page_.arrange_without_maps(); }, false},
        {"with at last", [&] { page_.arrange_with_maps(); }, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.arrange();
        ozu_test::process_pending_events();
        // With maps, the histograms stand under the force curve and the maps take the bottom
        // right. Without maps, the histograms move to the bottom right and the maps are hidden and
        // held by no layout.
        if (s.with_maps) {
            EXPECT_GE(under_force_curve->indexOf(histograms), 0);
            EXPECT_GE(bottom_right->indexOf(widgets.colormaps), 0);
            EXPECT_TRUE(widgets.colormaps->isVisible());
            EXPECT_EQ(layout_places(widgets.colormaps), 1);
        } else {
            EXPECT_EQ(under_force_curve->count(), 0);
            EXPECT_GE(bottom_right->indexOf(histograms), 0);
            EXPECT_TRUE(widgets.colormaps->isHidden());
            EXPECT_EQ(layout_places(widgets.colormaps), 0);
        }
        // Whichever of the two stands here, the other must have left, and a spacer left behind
        // would be counted too.
        EXPECT_EQ(bottom_right->count(), 1);
        EXPECT_TRUE(histograms->isVisible());
        // The cast gives every element the same pointer type, without which the compiler could not
        // deduce the type of the braced list.
        for (const QWidget* w : {histograms, widgets.histogram1, widgets.histogram2, widgets.results,
                                 widgets.force_curve, static_cast<QWidget*>(widgets.area)})
            EXPECT_EQ(layout_places(w), 1) << w->objectName().toStdString();
        // The first histogram is not moved itself: it travels inside its container, which must not
        // lose it on the way.
        EXPECT_TRUE(inside(widgets.histogram1, histograms));
    }
}

// Sets only the results, so both arrangements run with no image area, plots or colour maps to
// place.
TEST_F(MeasurementPageTest, ArrangementsSkipWhatIsNotSet) {
    QWidget owner;
    auto* results = new QWidget(&owner);
    page_.set_measurement_results(results);
    page_.show();
    page_.arrange_with_maps();
    page_.arrange_without_maps();
    page_.arrange_with_maps();
    EXPECT_EQ(layout_places(results), 1);
    // The last call was the one with maps. As there are none to place, the bottom right must stay
    // empty.
    EXPECT_EQ(layout_of("container_graphs_bottom_right_")->count(), 0);
    EXPECT_GE(layout_of("container_histrogram_")->indexOf(child("histograms_")), 0)
        << "the form's histograms stay where the form put them";
}

// The width limit of the imaging container has two sources: the file list while that is shown, and
// the height of the top row once the experiment view has taken its place.
TEST_F(MeasurementPageTest, ImagingContainerIsNoWiderThanTheFileListOrAFourThirdsPicture) {
    measurement_page_widgets widgets(page_);
    QWidget* container = child("container_imaging_area_");
    page_.arrange_with_maps();
    page_.resize(1400, 1000);
    page_.show();
    ozu_test::process_pending_events();
    // The limit of 350 belongs to the file list, so the check below would mean little if another
    // view were showing.
    ASSERT_TRUE(widgets.area->file_list()->isVisible());
    EXPECT_EQ(container->maximumWidth(), 350) << "the file list's minimum width";

    widgets.area->show_experiment_view();
    // The picture takes a 4:3 width of the top row's height; a page too
    // narrow for that beside the plots' minimum (400) makes it lower instead,
    // so that it is not cut at its sides.
    const struct {
        const char* name;
        // Differs from row to row, because setting a widget to the size it already has sends no
        // resize event.
        int page_width;
        int row_height;
        // The width is 4/3 of the row's height without its fraction: 400 gives 533 and 601 gives
        // 801. On the page 1000 wide only 1000 - 400 = 600 remain, and 600 * 3/4 makes the picture
        // 450 high instead of 601.
        QSize size;
    } rows[] = {
        {"400 high", 1401, 400, {533, 400}},
        {"300 high", 1402, 300, {400, 300}},
        {"601 high", 1403, 601, {801, 601}},
        {"601 high on a narrow page", 1000, 601, {600, 450}},
    };
    QWidget* top = child("container_top_");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Above the row's top margin.
        top->setFixedHeight(r.row_height + 4);
        // Any resize of the page measures the container again (the page is
        // 1400 wide at first).
        page_.resize(r.page_width, page_.height());
        ozu_test::process_pending_events();
        EXPECT_EQ(container->maximumWidth(), r.size.width());
        // Checks the size really taken besides the limit, since only this shows that on the narrow
        // page the container is lower than its row.
        EXPECT_EQ(container->size(), r.size);
        // For the first row this is 1401 - 533 = 868, for the narrow page exactly the minimum of
        // 400. Any gap or side margin in the top row would break the sum.
        EXPECT_EQ(child("container_right_")->width(), r.page_width - r.size.width()) << "the plots take the rest";
    }
}


// The page as the spectroscopy wizard fills it, on the offline session with
// the 4 x 4 grid selected and its curves loaded: plots made by the factory
// from the workflow's providers, and the colour maps.
class MeasurementPagePictureTest : public ozu_test::widget_test {
protected:
    // The order counts: the session comes first because the plots take its workflow's providers,
    // and the curves are read last, when the plots are in place to receive them.
    void SetUp() override {
        widget_test::SetUp();
        session_.emplace(ozu_test::session_fixture::kind::offline);
        ozu_test::configure_for_analysis(*session_);
        auto& flow = session_->automated();
        const kelvora::kvoqt::plot::plot_factory_qt factory;
        using plot_type = kelvora::kvoqt::plot::plot_factory_qt::plot_type;
        page_ = std::make_unique<widget_measurement_qt>();
        // Created as a child of the page, so it is deleted with it. The plots and the colour maps
        // all share this one bar.
        bar_ = new kelvora::kvoqt::ui::widget_params_bar_qt(page_.get());
        area_ = new widget_image_area_qt;
        // The pointer is released from its owner because the page's widget tree takes the plot
        // over at set_force_curve. The two histograms below go the same way.
        force_curve_ = factory.create(plot_type::provider_plot, &flow.data_provider_xy(), &flow.data_provider_scalar(),
                                      bar_)
                           .release();
        histogram1_ = factory.create(plot_type::histogram, &flow.data_provider_aggregation(), bar_).release();
        histogram2_ = factory.create(plot_type::histogram, &flow.data_provider_aggregation(), bar_).release();
        colormaps_ = new kelvora::my_ozu::view::colormaps_qt;
        colormaps_->set_workflow(flow, bar_);
        results_ = new kelvora::my_ozu::view::analysis_results_qt;
        results_->set_application(&session_->session());
        page_->set_measurement_results(results_);
        page_->set_image_area(area_);
        page_->set_force_curve(force_curve_);
        page_->set_histograms(histogram1_, histogram2_);
        page_->set_colormaps(colormaps_);
        // The bar is placed in no layout here, so if it were shown it would lie over the other
        // widgets and get into the pictures.
        bar_->hide();
        page_->resize(1400, 1000);
        page_->show();

        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no picture is
        // judged without curves. The line is selected only after the curves have been read.
        ASSERT_TRUE(ozu_test::read_grid_curves(*session_));
        flow.data_provider_scalar().select_line(5);
    }

    // The reverse of SetUp: the page goes first, because its plots and colour maps were built on
    // providers of the session's workflow.
    void TearDown() override {
        page_.reset();
        session_.reset();
        widget_test::TearDown();
    }

    // Whether some pixel of the rectangle (in page coordinates) is near the
    // colour.
    // How many clearly different colours the rectangle shows, up to `enough`.
    static int color_count(const QImage& picture, const QRect& area, int enough) {
        // Keeps a sampled colour only if it is not near any colour kept so far, so slightly
        // different shades of one colour count once.
        std::vector<QColor> distinct;
        // Reads every second pixel in both directions, about a quarter of them, which is enough to
        // tell a filled panel from a blank one. QRect's bottom and right are the last pixels
        // inside, hence the comparison with <=.
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) {
                const QColor c = picture.pixelColor(x, y);
                bool known = false;
                for (const QColor& d : distinct) known = known || ozu_test::colors_near(c, d, 60.0);
                if (!known) distinct.push_back(c);
                if (static_cast<int>(distinct.size()) >= enough) return enough;
            }
        return static_cast<int>(distinct.size());
    }

    // Unlike the count above it looks at every pixel, because a thin curve could fall between the
    // samples. It stops at the first match.
    static bool shows_color(const QImage& picture, const QRect& area, const QColor& color) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (ozu_test::colors_near(picture.pixelColor(x, y), color, 40.0)) return true;
        return false;
    }

    // Reads the position at the time of the call, so it follows the widgets when an arrangement
    // moves them. The result is in page coordinates, the ones the pictures of the page are
    // searched in.
    QRect rect_of(const char* name) const {
        auto* w = page_->findChild<QWidget*>(QString::fromLatin1(name));
        return QRect(w->mapTo(page_.get(), QPoint(0, 0)), w->size());
    }

    // Optional, so that SetUp decides when the session is built and TearDown can end it after the
    // page.
    std::optional<ozu_test::session_fixture> session_;
    std::unique_ptr<widget_measurement_qt> page_;
    // This and the pointers below own nothing. The widgets belong to the page once they are set,
    // and the pointers are no longer valid after TearDown has reset it.
    kelvora::kvoqt::ui::widget_params_bar_qt* bar_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    QWidget* force_curve_ = nullptr;
    QWidget* histogram1_ = nullptr;
    QWidget* histogram2_ = nullptr;
    kelvora::my_ozu::view::colormaps_qt* colormaps_ = nullptr;
    kelvora::my_ozu::view::analysis_results_qt* results_ = nullptr;
};

TEST_F(MeasurementPagePictureTest, WithAndWithoutMaps) {
    const QColor force_curve_blue(0x28, 0x6e, 0xff);
    const QColor histogram_orange(0xed, 0x72, 0x25);
    QImage with;
    page_->arrange_with_maps();
    // The plots draw what their providers hand over on the GUI thread.
    EXPECT_TRUE(ozu_test::process_events_until([&] {
        with = ozu_test::save_picture(*page_, "widget_measurement_qt_with_maps");
        return shows_color(with, rect_of("force_curve_"), force_curve_blue);
    })) << "no force curve";
    EXPECT_GE(color_count(with, rect_of("container_measurement_results_"), 3), 3) << "the results panel is blank";
    for (const char* name : {"plot_view_qt_map_0", "plot_view_qt_map_1"}) {
        SCOPED_TRACE(name);
        auto* view = page_->findChild<kelvora::kvoqt::ui::plot_view_qt*>(QString::fromLatin1(name));
        // Null if the view holds some other kind of plot, which ends the test before the map is
        // used.
        auto* map = dynamic_cast<kelvora::kvoqt::plot::heightmap_qt*>(view->plot());
        ASSERT_NE(map, nullptr);
        // A map in a single flat colour would not show differing values from the curves, so at
        // least two cell colours are asked for.
        EXPECT_GE(ozu_test::map_cell_colors(with, *page_, *map), 2u);
    }

    QImage without;
    page_->arrange_without_maps();
    // Searches the bottom right, where this arrangement puts the histograms, so bars still drawn
    // under the force curve would not satisfy it.
    EXPECT_TRUE(ozu_test::process_events_until([&] {
        without = ozu_test::save_picture(*page_, "widget_measurement_qt_without_maps");
        return shows_color(without, rect_of("container_graphs_bottom_right_"), histogram_orange);
    })) << "no histogram bars beside the results";
    EXPECT_TRUE(colormaps_->isHidden());
}

}  // namespace
