// The laser alignment page and its information widget over the laser
// alignment workflow on the simulated scan head: the readout as the world's
// laser moves, the workflow started and aborted by the pages' visibility,
// and the container for the camera view.

#include "kvoqt/spm/widget_laser_alignment_qt.h"

#include <gtest/gtest.h>

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kvoqt/spm/widget_information_laser_aligement_qt.h"
#include "kvoqt/spm/widget_laser_position_qt.h"
#include "kvoqt/spm/widget_laser_working_point_qt.h"
#include "kvoqt/ui/laser_view_pens.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "support/eventually.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace sim = kelvora::simulator::instrument;
namespace ui = kelvora::kvoqt::ui;
namespace wf = kelvora::kvostd::workflow;

// The scan head on a time line that the workflow's 100 ms pauses leave
// alone (each costs a millisecond of real time), the workflow over it and
// its update count.
struct laser_alignment_rig {
    laser_alignment_rig()
        : steps(time),
          workflow(std::make_unique<wf::laser_align_workflow>(*steps.scan_head, *steps.cantilever)),
          counted(workflow->signals_pi().updated.connect([this] { ++updates; })) {}
    ~laser_alignment_rig() {
        pages.clear();
        counted.disconnect();
        workflow.reset();
    }

    spm::widget_laser_alignment_qt& add_page() {
        pages.push_back(std::make_unique<spm::widget_laser_alignment_qt>());
        pages.back()->init(workflow.get());
        return *pages.back();
    }
    // True once the workflow has published `n` more readings.
    bool readings_follow(int n) {
        const int from = updates.load();
        return ozu_test::eventually([&] { return updates.load() >= from + n; });
    }

    std::shared_ptr<ozu_test::wait_driven_time_source> time = std::make_shared<ozu_test::wait_driven_time_source>();
    ozu_test::cantilever_step_rig steps;
    std::unique_ptr<wf::laser_align_workflow> workflow;
    std::atomic<int> updates{0};
    tolvo::sigslot_connection counted;
    std::vector<std::unique_ptr<spm::widget_laser_alignment_qt>> pages;
};

// The moving items: the bar's blue marker and the detector's spot.
QGraphicsRectItem* laser_page_marker(QGraphicsView* bar) {
    for (QGraphicsItem* item : bar->scene()->items())
        if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item);
            rect && rect->brush() == ui::working_point_brush_blue)
            return rect;
    return nullptr;
}
QGraphicsEllipseItem* laser_page_spot(QGraphicsView* detector) {
    for (QGraphicsItem* item : detector->scene()->items())
        if (auto* spot = qgraphicsitem_cast<QGraphicsEllipseItem*>(item)) return spot;
    return nullptr;
}

QColor laser_page_pixel(QWidget& window, const QImage& picture, QGraphicsView* view, const QPointF& scene_point) {
    return picture.pixelColor(view->viewport()->mapTo(&window, view->mapFromScene(scene_point)));
}

class LaserAlignmentFormTest : public ozu_test::widget_test {};

TEST_F(LaserAlignmentFormTest, ThePageShowsTheDetectorReadingsAsTheSpotMoves) {
    laser_alignment_rig rig;
    auto& page = rig.add_page();
    auto* information = page.information_widget();
    ASSERT_NE(information, nullptr);
    auto* signal_label = page.findChild<QLabel*>("qlabel_laser_working_point_value_");
    auto* normal_label = page.findChild<QLabel*>("qlabel_normale_deflection_value_");
    auto* lateral_label = page.findChild<QLabel*>("qlabel_lateral_deflection_value_");
    auto* bar = page.findChild<spm::widget_laser_working_point_qt*>("qgraphics_view_laser_working_point_");
    auto* detector = information->laser_position();
    ASSERT_TRUE(signal_label && normal_label && lateral_label && bar && detector);
    QGraphicsRectItem* marker = laser_page_marker(bar);
    QGraphicsEllipseItem* spot = laser_page_spot(detector);
    ASSERT_TRUE(marker && spot);

    // Bound before the first reading: the properties' values of now.
    EXPECT_EQ(signal_label->text(), QStringLiteral("0%"));
    EXPECT_FALSE(rig.workflow->running());
    // The information widget where the main window would put it.
    QWidget area;
    auto* area_layout = new QHBoxLayout(&area);
    area_layout->addWidget(information);
    information->show();
    area.resize(619, 418);
    ASSERT_TRUE(ozu_test::show_and_activate(area));
    page.resize(309, 463);
    page.show();
    EXPECT_TRUE(rig.workflow->running());
    ASSERT_TRUE(ozu_test::show_and_activate(page));

    const struct {
        const char* name;
        sim::laser_state laser;
        const char* signal;
        const char* normal;
        const char* lateral;
        bool on_detector;
    } cases[] = {
        {"aligned", {true, 0.85, 0.02, -0.03}, "85%", "-3%", "2%", true},
        {"half way right, a quarter up", {true, 0.62, 0.5, 0.25}, "62%", "25%", "50%", true},
        {"beyond the detector sideways", {true, 0.4, 1.5, 0.1}, "Laser not on Detector.", "10%", "150%", false},
        {"back on the detector", {true, 0.7, -0.3, 0.2}, "70%", "20%", "-30%", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.steps.world.set_laser(c.laser);
        const double marker_left = 5.0 * c.laser.power * 100.0 + 3.0;
        const QPointF spot_at(c.laser.spot_lateral * 100.0 * 2.5, -c.laser.spot_normal * 100.0 * 2.5);
        const QBrush spot_brush = c.on_detector ? ui::laser_spot_brush_green : ui::laser_spot_brush_red;
        const auto shown = [&] {
            return signal_label->text() == QString::fromUtf8(c.signal) &&
                   normal_label->text() == QString::fromUtf8(c.normal) &&
                   lateral_label->text() == QString::fromUtf8(c.lateral) &&
                   std::abs(marker->pos().x() - marker_left) < 1e-9 && std::abs(spot->pos().x() - spot_at.x()) < 1e-9 &&
                   std::abs(spot->pos().y() - spot_at.y()) < 1e-9 && spot->brush() == spot_brush;
        };
        ASSERT_TRUE(ozu_test::process_events_until(shown, ozu_test::eventually_limit))
            << signal_label->text().toStdString() << " / " << normal_label->text().toStdString() << " / "
            << lateral_label->text().toStdString() << ", marker at " << marker->pos().x() << ", spot at "
            << spot->pos().x() << ", " << spot->pos().y();
        // And stays so while the readings go on.
        ASSERT_TRUE(rig.readings_follow(3));
        ozu_test::process_pending_events();
        EXPECT_TRUE(shown());

        if (c.on_detector && c.laser.spot_lateral == 0.5) {
            // For a look by eye, with the marker and the spot where the
            // readings put them.
            const QImage page_picture = ozu_test::save_picture(page, "widget_laser_alignment_qt");
            EXPECT_TRUE(ozu_test::colors_near(laser_page_pixel(page, page_picture, bar, {marker_left + 2.5, 25.0}),
                                              QColor(Qt::darkBlue)));
            EXPECT_TRUE(
                ozu_test::colors_near(laser_page_pixel(page, page_picture, bar, {150.0, 25.0}), QColor(Qt::darkGreen)));
            const QImage area_picture = ozu_test::save_picture(area, "widget_information_laser_aligement_qt");
            EXPECT_TRUE(
                ozu_test::colors_near(laser_page_pixel(area, area_picture, detector, spot_at), QColor(Qt::darkGreen)));
        }
    }

    // Gone while the workflow reads on: its readings reach nothing.
    rig.pages.clear();
    ASSERT_TRUE(rig.readings_follow(3));
    ozu_test::process_pending_events();
    EXPECT_TRUE(rig.workflow->running());
}

TEST_F(LaserAlignmentFormTest, TheWorkflowReadsWhileAnyPageIsVisible) {
    laser_alignment_rig rig;
    auto& first = rig.add_page();
    auto& second = rig.add_page();
    first.move(0, 0);
    second.move(400, 0);

    ASSERT_TRUE(ozu_test::show_and_activate(first));
    EXPECT_TRUE(rig.workflow->running());
    ASSERT_TRUE(ozu_test::show_and_activate(second));
    ASSERT_TRUE(rig.readings_follow(1));

    // Another page still shows: the readings go on (an abort would end them
    // after the cycle under way).
    first.hide();
    ASSERT_TRUE(rig.readings_follow(3));
    EXPECT_TRUE(rig.workflow->running());

    // The last one goes: the workflow stops, and starts with the next page
    // shown.
    second.hide();
    ASSERT_TRUE(ozu_test::eventually([&] { return !rig.workflow->running(); }));
    first.show();
    EXPECT_TRUE(rig.workflow->running());
    ASSERT_TRUE(rig.readings_follow(2));
    first.hide();
    ASSERT_TRUE(ozu_test::eventually([&] { return !rig.workflow->running(); }));

    // A page destroyed while shown is not counted: hiding the other one
    // stops the workflow.
    first.show();
    second.show();
    rig.pages.front().reset();
    ASSERT_TRUE(rig.workflow->running());
    second.hide();
    EXPECT_TRUE(ozu_test::eventually([&] { return !rig.workflow->running(); }));
}

TEST_F(LaserAlignmentFormTest, TheCameraContainerShowsAViewAndLetsItGoUntouched) {
    spm::widget_information_laser_aligement_qt information;
    auto* container = information.findChild<QWidget*>("camera_view_");
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->isHidden());
    EXPECT_NE(information.laser_position(), nullptr);
    ASSERT_TRUE(ozu_test::show_and_activate(information));
    EXPECT_FALSE(container->isVisible());

    QPointer<QLabel> view = new QLabel(QStringLiteral("camera"));
    view->hide();
    information.set_widget(view);
    EXPECT_TRUE(container->isVisible());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->parentWidget(), container);
    EXPECT_EQ(container->layout()->count(), 1);

    // Emptied: the view stays alive, visible and the container's child; the
    // container stays shown.
    information.set_widget(nullptr);
    ozu_test::process_pending_events();
    EXPECT_EQ(container->layout()->count(), 0);
    ASSERT_FALSE(view.isNull());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->parentWidget(), container);
    EXPECT_TRUE(container->isVisible());

    // Another view takes the place.
    QLabel other(QStringLiteral("other camera"));
    information.set_widget(&other);
    EXPECT_EQ(container->layout()->count(), 1);
    EXPECT_EQ(container->layout()->itemAt(0)->widget(), &other);
    information.set_widget(nullptr);
    other.setParent(nullptr);
}

}  // namespace
