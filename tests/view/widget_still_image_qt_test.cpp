// The experiment picture: its markers, the clicks that edit grids through
// the still-image model, the shaded area and the crosshair, and the hooks
// arriving from worker threads.

#include "view/widget_still_image_qt.h"

#include <gtest/gtest.h>

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneHoverEvent>
#include <QImage>
#include <QLayout>
#include <QPen>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "application/stored_picture_coordinates.h"
#include "kvoqt/ui/marker_colors.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/cameras.h"
#include "simulator/world.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::spec_map_grid_item;
using kelvora::my_ozu::view::widget_still_image_qt;
using still_view_info = spectroscopy::spectroscopy_measurement_info;
using still_view_grids = kelvora::kvostd::workflow::automated_spec_workflow::grid_list;
using still_view_meta = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;
using fixture_kind = ozu_test::session_fixture::kind;

// The value `selected_grid()` is expected to return while no grid is selected. Every bit is set,
// so it cannot be mistaken for index 0, which is a real grid.
constexpr std::uint64_t still_view_no_grid = ~std::uint64_t{0};

// A grid of `width` x `height` metres around the origin; placed on the
// picture at the centre when a scale is given.
std::shared_ptr<still_view_info> still_view_grid(int status, double width, double height,
                                                 std::optional<QPointF> centre = std::nullopt,
                                                 double meter_per_pixel_x = 1e-6, double meter_per_pixel_y = 1e-6) {
    auto record = std::make_shared<still_view_info>();
    record->status = status;
    // The corners lie half a side either way of the origin: a width of 50e-6 runs from -25e-6 to
    // 25e-6. At 1e-6 metres per pixel the marker is then 50 pixels wide.
    spectroscopy::grid_placement grid;
    grid.start = {-width / 2.0, -height / 2.0};
    grid.end = {width / 2.0, height / 2.0};
    grid.x_point_count = 2;
    grid.y_point_count = 2;
    record->placement = grid;
    // Without a centre `image_position` stays unset, which is what sends a marker to the lattice.
    // The scales come before the centre in the braces, so swapping the pairs would still compile.
    if (centre)
        record->image_position =
            spectroscopy::image_position{meter_per_pixel_x, meter_per_pixel_y, centre->x(), centre->y(), 0.0, 0.0};
    return record;
}

// A record that has a place on the picture but whose placement is a list of points, not a grid.
// The marker test expects an empty rectangle for it, so a place alone does not give a marker its
// size.
std::shared_ptr<still_view_info> still_view_position_list() {
    auto record = std::make_shared<still_view_info>();
    record->placement = spectroscopy::position_list{{0.0, 0.0, 0.0}, {1e-5, 0.0, 0.0}};
    record->image_position = spectroscopy::image_position{1e-6, 1e-6, 300.0, 200.0, 0.0, 0.0};
    return record;
}

// Gives "red,green,blue,alpha" in 8-bit values, for example "49,54,59,128". Comparing these texts
// makes a failure readable and leaves out how a QColor stores its components, which its own `==`
// takes into account.
std::string still_view_color_text(const QColor& c) {
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha());
}

// The cantilever stored at the stage origin in the per-user configuration:
// with the stage referenced, the camera and stage count as calibrated. The
// process-wide configuration is set up once, before the first manager that
// needs it.
void still_view_configuration_once() {
    // Static, so the folder lasts until the process ends, not just until the first caller returns.
    // The lambda below can use it without a capture for the same reason.
    static ozu_test::temp_dir folder;
    static std::once_flag once;
    // A second call returns without storing anything again, so each test that needs the
    // configuration can ask for it, whatever order the tests run in.
    std::call_once(once, [] {
        ozu_test::store_picture_coordinates(
            folder.path(),
            kelvora::kvostd::core::system_key::from_string("3b9e4c72-81d5-4f06-a2c3-6d1f0e8b7a95"));
    });
}

// The measurement step of a new session, reached as the top-level
// workflow's own tests reach it: both calibrations complete, then the
// spectroscopy step.
void still_view_enter_idle_spectroscopy(ozu_test::session_fixture& fixture) {
    // The order matters: the stage is referenced and the camera calibration awaited first, then
    // the three cantilever values are set, and only then is the spectroscopy step asked for. The
    // ASSERT macros leave the function on failure, which is why it returns void.
    auto& manager = fixture.manager();
    fixture.main_workflow().set_hardware_setup((fixture.data_home() / "hardware").wstring(), 0);
    fixture.setup().goto_setup_spectroscopy();
    // Referencing the stage lets the stored cantilever position count as a calibration. That
    // result arrives through events, so it is polled for and not read straight away.
    fixture.instrument()->world.stage_reference_search();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return manager.camera_stage_calibration().calibrated(); }));
    // These three values stand in for measured results and complete the cantilever side. They are
    // set directly so that no thermal tune or deflection run is needed.
    manager.thermal_tune().results().spring_constant_sader_.set_value(0.2, true);
    manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
    manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
    // The workflow need not be in the new state when this returns, so the wait below runs events
    // until `idle_spectroscopy` is reported.
    fixture.main_workflow().prepare_spectroscopy();
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return fixture.state() == kelvora::my_ozu::application::my_ozu_workflow_common::state::idle_spectroscopy;
    }));
}

// --- The view alone ---------------------------------------------------------

class StillImageViewTest : public ozu_test::widget_test {};

// Builds a view with no session and no picture and checks it as constructed. Nothing is shown and
// no events are run, so all of this has to be in place when the constructor returns.
TEST_F(StillImageViewTest, ANewViewShowsThePlaceholderOnTheDefaultScene) {
    widget_still_image_qt view;
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 1280, 960));
    EXPECT_EQ(view.current_interaction_mode(), widget_still_image_qt::none);
    EXPECT_EQ(view.objectName(), QStringLiteral("widget_still_image_qt"));
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(view.sizePolicy(), QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum));
    // The height follows the 4:3 shape of the default scene: 400 * 960 / 1280 = 300.
    EXPECT_EQ(view.heightForWidth(400), 300);
    ASSERT_NE(view.layout(), nullptr);
    EXPECT_EQ(view.layout()->objectName(), QStringLiteral("verticalLayout_2"));
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::Antialiasing));
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::SmoothPixmapTransform));

    ASSERT_NE(view.placeholder_frame(), nullptr);
    // The frame is inset by 100 on each side of the 1280 x 960 scene, which leaves 1080 x 760. The
    // diagonals join its corners, from (100, 100) to (1180, 860) and across.
    EXPECT_EQ(view.placeholder_frame()->rect(), QRectF(100, 100, 1080, 760));
    EXPECT_EQ(view.placeholder_frame()->brush().style(), Qt::NoBrush);
    EXPECT_EQ(view.placeholder_diagonal(0)->line(), QLineF(100, 100, 1180, 860));
    EXPECT_EQ(view.placeholder_diagonal(1)->line(), QLineF(1180, 100, 100, 860));
    const QPen pens[] = {view.placeholder_frame()->pen(), view.placeholder_diagonal(0)->pen(),
                         view.placeholder_diagonal(1)->pen()};
    for (const QPen& pen : pens) {
        EXPECT_EQ(pen.color(), QColor(Qt::black));
        EXPECT_EQ(pen.widthF(), 2.0);
        EXPECT_EQ(pen.style(), Qt::SolidLine);
        EXPECT_EQ(pen.capStyle(), Qt::SquareCap);
        EXPECT_EQ(pen.joinStyle(), Qt::BevelJoin);
    }
    // The mask, the crosshair and the markers do not exist until a hook asks for them, so code
    // using these accessors has to expect null or an empty list.
    EXPECT_EQ(view.mask_item(), nullptr);
    EXPECT_EQ(view.crosshair_item(), nullptr);
    EXPECT_TRUE(view.grid_items().empty());
    EXPECT_TRUE(view.experiment_area().isNull());
}

// Sets up markers on a bare scene, without a view, so the results depend on `set_grid` alone. The
// table goes through the ways a rectangle is found and the colours of each tested status; hovering
// and the number's rectangle follow.
TEST_F(StillImageViewTest, AMarkerTakesItsPlaceSizeAndColoursFromItsGrid) {
    const QColor blue = ui::marker_color_blue, orange = ui::marker_color_orange, green = ui::marker_color_green,
                 pink = ui::marker_color_pink, yellow = ui::marker_color_yellow;
    struct marker_case {
        const char* name;
        std::shared_ptr<still_view_info> grid;  // null: a fresh item
        // Position of the grid in its list. For a grid without a place it also picks the lattice
        // cell: with 2 columns, index 3 is column 1, row 1, at (640 + 30, 480 + 30).
        std::uint64_t index;
        bool selected;
        // Cells in one row of the lattice. It has no effect on the rows that carry a centre and a
        // scale.
        std::uint64_t columns;
        // In scene coordinates; an empty one means that the marker covers nothing and cannot be
        // hit.
        QRectF rectangle;
        QColor inner, outer;
    };
    const QPointF centre(300, 200);
    // With a scale, the size is metres over metres per pixel, around the centre: 50 x 30 at (300,
    // 200) starts at (275, 185). Each side is at least 16 pixels, so a 5 pixel grid starts at 300
    // - 8 = 292. A zero scale in x gives 16 for that side only; the height keeps its 30. Being
    // selected changes the inner colour to yellow and overrides the one for the status.
    const std::vector<marker_case> cases = {
        {"fresh", nullptr, 0, false, 1, QRectF(), orange, orange},
        // Without a place on the picture: a lattice of 30 pixels from the scene's centre.
        {"lattice 0", still_view_grid(0, 5e-6, 5e-6), 0, false, 2, QRectF(640, 480, 16, 16), blue, orange},
        {"lattice 1", still_view_grid(0, 5e-6, 5e-6), 1, false, 2, QRectF(670, 480, 16, 16), blue, orange},
        {"lattice 2", still_view_grid(0, 5e-6, 5e-6), 2, false, 2, QRectF(640, 510, 16, 16), blue, orange},
        {"lattice 3", still_view_grid(0, 5e-6, 5e-6), 3, false, 2, QRectF(670, 510, 16, 16), blue, orange},
        {"scaled", still_view_grid(0, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), blue, orange},
        {"smaller than a marker", still_view_grid(0, 5e-6, 5e-6, centre), 0, false, 1, QRectF(292, 192, 16, 16),
         blue, orange},
        {"no scale in x", still_view_grid(0, 50e-6, 30e-6, centre, 0.0), 0, false, 1, QRectF(292, 185, 16, 30), blue,
         orange},
        {"position list", still_view_position_list(), 0, false, 1, QRectF(), orange, orange},
        {"selected", still_view_grid(2, 50e-6, 30e-6, centre), 0, true, 1, QRectF(275, 185, 50, 30), yellow, orange},
        {"status 1", still_view_grid(1, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), orange, blue},
        {"status 2", still_view_grid(2, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), green, pink},
        {"status 3", still_view_grid(3, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), pink, green},
        {"status 4", still_view_grid(4, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), pink, green},
        {"status 7", still_view_grid(7, 50e-6, 30e-6, centre), 0, false, 1, QRectF(275, 185, 50, 30), orange, orange},
    };
    // The scene owns the items added to it and deletes them at the end of the test. They pile up
    // over the loop, many on the same rectangle.
    QGraphicsScene scene(0, 0, 1280, 960);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* item = new spec_map_grid_item();
        scene.addItem(item);
        // The fresh row skips the call, so it shows the colours and the empty rectangle a marker
        // is constructed with.
        if (c.grid) item->set_grid(c.grid, c.index, c.selected, c.columns);
        EXPECT_EQ(item->boundingRect(), c.rectangle);
        // The item is not moved: its place is in the rectangle itself. Local and scene coordinates
        // are therefore the same, and the rectangle can be used directly in the `itemAt` lookup
        // below.
        EXPECT_EQ(item->pos(), QPointF(0, 0));
        EXPECT_EQ(still_view_color_text(item->inner_color()), still_view_color_text(c.inner));
        EXPECT_EQ(still_view_color_text(item->outer_color()), still_view_color_text(c.outer));
        // This is the base value of QGraphicsItem, so the type number does not tell a marker from
        // a plain item. The tests further down use `dynamic_cast` to find markers.
        EXPECT_EQ(item->type(), 1);
        if (!c.rectangle.isEmpty()) {
            EXPECT_TRUE(item->acceptHoverEvents());
            // Among items of equal height the one added last is on top, so the lookup finds this
            // row's marker even where earlier rows left theirs on the same spot.
            EXPECT_EQ(scene.itemAt(c.rectangle.center(), QTransform()), item);
        }
    }

    // The pointer over a marker paints it magenta inside; leaving restores it.
    auto* hovered = new spec_map_grid_item();
    scene.addItem(hovered);
    hovered->set_grid(still_view_grid(2, 50e-6, 30e-6, QPointF(900, 700)), 0, false, 1);
    // The event is handed to the item through the scene, so neither a view nor a real pointer is
    // needed.
    QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
    scene.sendEvent(hovered, &enter);
    EXPECT_EQ(still_view_color_text(hovered->inner_color()), still_view_color_text(ui::marker_color_magenta));
    // Hovering changes the inner colour only; the outer one still shows status 2.
    EXPECT_EQ(still_view_color_text(hovered->outer_color()), still_view_color_text(pink));
    QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
    scene.sendEvent(hovered, &leave);
    EXPECT_EQ(still_view_color_text(hovered->inner_color()), still_view_color_text(green));

    // The two-digit number of the tenth grid starts 4 pixels further left.
    const QRectF inner(100, 100, 48, 28);
    // The argument is the index, so 8 is the ninth grid with a one-digit number. The text starts 9
    // pixels in and ends 1 before the right edge: 109 + 38 = 147, against 148 for the inner
    // rectangle.
    EXPECT_EQ(spec_map_grid_item::label_rectangle(8, inner), QRectF(109, 101, 38, 26));
    // Index 9 shows a two-digit number. Its rectangle grows to the left only: 105 + 42 is again
    // 147.
    EXPECT_EQ(spec_map_grid_item::label_rectangle(9, inner), QRectF(105, 101, 42, 26));
}

// Follows the mask and then the crosshair through being made, updated and taken away. The hooks
// are called on the view's own thread, where they take effect at once, so the checks need no event
// processing.
TEST_F(StillImageViewTest, TheAreaShadesTheRestOfThePictureAndTheCrosshairMarksTheCantilever) {
    widget_still_image_qt view;
    std::vector<std::string> lines;
    const auto records = ozu_test::everything_logged_while([&] {
        // Each number is cut to a whole one, then the left and top move in by 4: 10.7 becomes 14
        // and 20.2 becomes 24. Width and height lose the same 4: 300.9 becomes 296 and 200.5
        // becomes 196. The same area is sent twice to reach both ways of setting the mask, making
        // it and updating its pixmap.
        view.on_experiment_area_changed(cv::Rect_<double>(10.7, 20.2, 300.9, 200.5));
        view.on_experiment_area_changed(cv::Rect_<double>(10.7, 20.2, 300.9, 200.5));
    });
    EXPECT_EQ(ozu_test::messages(records, "widget_still_image_qt", log_level::debug),
              (std::vector<std::string>{"measurement_image_area() measureable_area_ = 14, 24, 296, 196",
                                        "measurement_image_area() image_mask_ make new first time",
                                        "measurement_image_area() measureable_area_ = 14, 24, 296, 196",
                                        "measurement_image_area() image_mask_ update pixmap"}));
    // The right and bottom edges stay where the area put them.
    EXPECT_EQ(view.experiment_area(), QRect(14, 24, 296, 196));
    ASSERT_NE(view.mask_item(), nullptr);
    // Above the crosshair, which has 1, and above the first marker of a list, which has 1 as well.
    EXPECT_EQ(view.mask_item()->zValue(), 2.0);
    EXPECT_TRUE(view.mask_item()->isVisible());
    // With this mode the item is hit only where its pixmap is not transparent. Clicks in the clear
    // part reach the markers beneath; a bounding rectangle shape would swallow them all.
    EXPECT_EQ(view.mask_item()->shapeMode(), QGraphicsPixmapItem::MaskShape);
    const QImage mask = view.mask_item()->pixmap().toImage();
    // The mask is as large as the whole scene, not just the bands, so its pixels can be looked up
    // by scene position.
    EXPECT_EQ(mask.size(), QSize(1280, 960));
    struct pixel_case {
        const char* name;
        QPoint at;
        QColor expected;
    };
    // About half opaque, 128 of 255, so the picture still shows through the bands.
    const QColor shade(49, 54, 59, 128);
    const QColor clear(0, 0, 0, 0);
    // The clear part covers x 14 to 309 and y 24 to 219: the last column is 14 + 296 - 1. The rows
    // on 309 and 310, and on 219 and 220, pin both edges to the pixel.
    const pixel_case pixels[] = {
        {"above", {100, 5}, shade},         {"below", {100, 900}, shade},   {"left", {5, 100}, shade},
        {"right", {1000, 100}, shade},      {"inside", {100, 100}, clear},  {"inside, top left", {14, 24}, clear},
        {"inside, bottom right", {309, 219}, clear}, {"just right", {310, 100}, shade},
        {"just below", {100, 220}, shade},
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.name);
        // The pixmap keeps premultiplied pixels: reading them back may round by one.
        const QColor got = mask.pixelColor(p.at);
        EXPECT_LE(ozu_test::color_distance(got, p.expected), 2.0)
            << still_view_color_text(got) << " for " << still_view_color_text(p.expected);
    }

    struct width_case {
        double input;
        bool shaded;
    };
    // A width of 12 leaves 8 after the inset and gives no mask; 13 leaves 9 and gives one. The
    // first row also removes the mask left from above, and the return to 12 removes a newly made
    // one.
    for (const auto& c : {width_case{12, false}, width_case{13, true}, width_case{12, false}}) {
        SCOPED_TRACE(c.input);
        view.on_experiment_area_changed(cv::Rect_<double>(10, 10, c.input, 100));
        // The area is kept even when it is too narrow to be shaded, so it cannot be used to tell
        // whether a mask exists.
        EXPECT_EQ(view.experiment_area().width(), static_cast<int>(c.input) - 4);
        EXPECT_EQ(view.mask_item() != nullptr, c.shaded);
        if (view.mask_item() != nullptr) {
            EXPECT_EQ(view.mask_item()->zValue(), 2.0);
        }
    }

    view.on_cantilever_position_changed({300.0, 200.0});
    ASSERT_NE(view.crosshair_item(), nullptr);
    // Kept to show below that a second position moves this same item. The pointer must not be used
    // once the crosshair has been removed.
    const QGraphicsPixmapItem* crosshair = view.crosshair_item();
    EXPECT_FALSE(crosshair->pixmap().isNull());
    EXPECT_EQ(crosshair->zValue(), 1.0);
    // The pixmap's middle, not its top left corner, has to lie on the position.
    EXPECT_EQ(crosshair->sceneBoundingRect().center(), QPointF(300, 200));
    view.on_cantilever_position_changed({500.0, 100.0});
    EXPECT_EQ(view.crosshair_item(), crosshair);
    EXPECT_EQ(crosshair->sceneBoundingRect().center(), QPointF(500, 100));
    // Negative coordinates mean that there is no position to mark, so the crosshair goes
    // altogether instead of being drawn outside the picture.
    view.on_cantilever_position_changed({-1.0, -1.0});
    EXPECT_EQ(view.crosshair_item(), nullptr);
    // A null accessor alone would not show an item that was forgotten but still drawn, so the
    // scene itself is searched for a pixmap at the crosshair's height.
    for (QGraphicsItem* item : view.scene()->items())
        EXPECT_FALSE(dynamic_cast<QGraphicsPixmapItem*>(item) != nullptr && item->zValue() == 1.0);
}

// Sends a picture, a null pointer and a picture without pixels in turn. Only the first may change
// the scene's rectangle.
TEST_F(StillImageViewTest, APictureSetsTheSceneAndAnEmptyOneShowsNone) {
    widget_still_image_qt view;
    // `cv::Mat` takes rows before columns, so 1944, 2592 is a picture 2592 wide and 1944 high.
    const auto picture = kelvora::kvostd::util::experiment_image::create(
        cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(10, 20, 30)), {}, {0.0, 0.0}, {6e-3, 4.5e-3});
    view.on_experiment_image_changed(picture);
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 2592, 1944));
    EXPECT_TRUE(view.has_image());
    EXPECT_EQ(view.pixmap().size(), QSize(2592, 1944));
    view.on_experiment_image_changed(nullptr);
    EXPECT_FALSE(view.has_image());
    // One without pixels shows none and leaves the scene as it was.
    view.on_experiment_image_changed(
        kelvora::kvostd::util::experiment_image::create(cv::Mat(), {}, {0.0, 0.0}, {1e-3, 1e-3}));
    EXPECT_FALSE(view.has_image());
    // Checked after both the null and the empty picture: neither brings back the default 1280 x
    // 960, so positions on the scene keep their meaning.
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 2592, 1944));
}

// A hook called off the view's thread queues its work for that thread. The view is held by a
// pointer so that it can be destroyed while such work is still waiting.
TEST_F(StillImageViewTest, HooksFromWorkerThreadsChangeTheSceneOnlyOnceEventsRun) {
    auto view = std::make_unique<widget_still_image_qt>();
    std::thread worker([&] {
        view->on_experiment_area_changed(cv::Rect_<double>(10, 10, 300, 200));
        view->on_cantilever_position_changed({300.0, 200.0});
    });
    // Once joined, both hooks have returned. The null checks after it therefore show that the work
    // was put off, not that the worker had yet to get there.
    worker.join();
    EXPECT_EQ(view->mask_item(), nullptr);
    EXPECT_EQ(view->crosshair_item(), nullptr);
    // Waiting for the crosshair is enough: its task was queued after the one for the area, so the
    // mask is there by the time it appears.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return view->crosshair_item() != nullptr; }));
    EXPECT_NE(view->mask_item(), nullptr);
    EXPECT_EQ(view->experiment_area(), QRect(14, 14, 296, 196));

    // Tasks still queued when the view goes do nothing.
    std::thread late([&] {
        view->on_cantilever_position_removed();
        view->on_experiment_area_changed(cv::Rect_<double>(0, 0, 500, 500));
        view->on_experiment_image_changed(nullptr);
        view->on_grids_changed();
    });
    // Joined before the reset, so all four tasks are queued while the view still exists and no
    // hook is running when it goes.
    late.join();
    view.reset();
    // Any task that still held on to the view would run here, after its end.
    ozu_test::process_pending_events();
}

// --- Over a session ---------------------------------------------------------

class StillImageSessionTest : public ozu_test::widget_test {
protected:
    // The session has to exist before the view is attached to it, and the view is shown because
    // clicks need a laid-out viewport. A test calls this first, since the other helpers use both
    // pointers without checking them.
    void open(fixture_kind kind) {
        fixture_ = std::make_unique<ozu_test::session_fixture>(kind);
        view_ = std::make_unique<widget_still_image_qt>();
        view_->init(fixture_->session());
        // The same 4:3 shape as the default scene.
        view_->resize(800, 600);
        ASSERT_TRUE(ozu_test::show_and_activate(*view_));
        // Grids may be added anywhere on the scene.
        fixture_->automated().measurement_image_area({0, 0, 1280, 960});
    }
    // The view goes first because `init` tied it to the fixture's session, which has to outlive
    // it. The base class is torn down last, once no widget of the test is left.
    void TearDown() override {
        view_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    // Two grids: 50 x 30 pixels at (300, 200), 40 x 40 at (700, 500).
    std::shared_ptr<still_view_grids> set_two_grids() {
        // The order is the index: 0 is the grid at (300, 200), covering x 275 to 325 and y 185 to
        // 215, and 1 covers x 680 to 720 and y 480 to 520. The returned list lets a test hold on
        // to the records.
        auto list = std::make_shared<still_view_grids>();
        list->push_back(still_view_grid(0, 50e-6, 30e-6, QPointF(300, 200)));
        list->push_back(still_view_grid(0, 40e-6, 40e-6, QPointF(700, 500)));
        fixture_->automated().spec_maps(list);
        return list;
    }

    // A missing list counts as no grids.
    std::size_t grid_count() {
        const auto list = fixture_->automated().spec_maps();
        return list ? list->size() : 0u;
    }

    // Turns a scene point into a press and a release on the viewport, the widget that receives a
    // graphics view's mouse events. `release_offset` is in viewport pixels, not scene units, and
    // moves only the release.
    void click(Qt::MouseButton button, QPointF scene_point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPoint release_offset = QPoint()) {
        QWidget* target = view_->viewport();
        // This gives a whole viewport pixel, so the scene point actually hit can differ slightly
        // from the one asked for. Tests that check coordinates have to allow for it.
        const QPoint at = view_->mapFromScene(scene_point);
        // Control is sent as a key press and also as a modifier of the mouse events, so it counts
        // as held whichever of the two is looked at. Other modifiers go with the mouse events
        // only.
        if (modifiers.testFlag(Qt::ControlModifier)) QTest::keyPress(target, Qt::Key_Control, Qt::ControlModifier);
        QTest::mousePress(target, button, modifiers, at);
        QTest::mouseRelease(target, button, modifiers, at + release_offset);
        if (modifiers.testFlag(Qt::ControlModifier)) QTest::keyRelease(target, Qt::Key_Control, Qt::NoModifier);
        // Lets work queued by the click finish, so callers can check the result straight away.
        ozu_test::process_pending_events();
    }

    // Declared before the view, so that without `TearDown` the view would still be destroyed
    // first.
    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<widget_still_image_qt> view_;
};

// The view goes while a workflow thread keeps changing the grids: no hook
// may reach it once its destructor has begun, and no queued task runs.
TEST_F(StillImageSessionTest, AViewDestroyedWhileAWorkflowThreadEmitsIsLeftAlone) {
    open(fixture_kind::offline);
    auto list = set_two_grids();
    std::atomic<bool> stop{false};
    std::atomic<int> emitted{0};
    // The thread uses the fixture and the list by reference, so it has to be joined before
    // `TearDown` releases the fixture.
    std::thread workflow_thread([&] {
        while (!stop.load()) {
            fixture_->automated().spec_maps(list);
            ++emitted;
        }
    });
    while (emitted.load() < 20) std::this_thread::yield();
    // By now the thread has emitted at least 20 times, so the view is destroyed in the middle of a
    // steady stream and not before the thread got going.
    view_.reset();
    // Taken after the reset: the next 20 emissions are then known to reach a session whose view is
    // gone.
    const int at_reset = emitted.load();
    while (emitted.load() < at_reset + 20) std::this_thread::yield();
    stop = true;
    workflow_thread.join();
    // Runs what was queued for the view before it went. There is nothing to compare at the end;
    // the test passes by getting here without touching the destroyed view.
    ozu_test::process_pending_events();
}

// Sets lists from the test's own thread, where the view refreshes before the call returns, so the
// checks follow without event processing.
TEST_F(StillImageSessionTest, InOfflineAnalysisEveryRefreshRebuildsTheMarkers) {
    open(fixture_kind::offline);
    // The imported grid and position list, shown when the view was shown.
    ASSERT_EQ(view_->grid_items().size(), 2u);
    // The imported grid has no place on the picture and is drawn in the first lattice cell, at the
    // scene's centre.
    EXPECT_EQ(view_->grid_items()[0]->boundingRect(), QRectF(640, 480, 16, 16));
    EXPECT_TRUE(view_->grid_items()[1]->boundingRect().isEmpty());

    auto list = std::make_shared<still_view_grids>();
    // Statuses 0, 1 and 2 with centres at x 200, 400 and 600, so each marker can be told from the
    // others.
    for (int i = 0; i < 3; ++i) list->push_back(still_view_grid(i, 50e-6, 30e-6, QPointF(200 + 200 * i, 300)));
    fixture_->automated().spec_maps(list);
    ASSERT_EQ(view_->grid_items().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The height is the index plus one, so later grids lie over earlier ones.
        EXPECT_EQ(view_->grid_items()[i]->zValue(), static_cast<double>(i + 1));
        EXPECT_EQ(view_->grid_items()[i]->index(), i);
        // The marker refers to the very record in the list, not to a copy.
        EXPECT_EQ(view_->grid_items()[i]->grid(), (*list)[i]);
        EXPECT_EQ(view_->grid_items()[i]->scene(), view_->scene());
    }
    // The pointer rests on the first marker; the next refresh replaces it
    // with one in its status colour.
    QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
    view_->scene()->sendEvent(view_->grid_items()[0], &enter);
    ASSERT_EQ(still_view_color_text(view_->grid_items()[0]->inner_color()),
              still_view_color_text(ui::marker_color_magenta));
    // The same list as before: a refresh rebuilds the markers even if nothing in it changed.
    // Pointers to markers taken before such a call must not be used afterwards.
    fixture_->automated().spec_maps(list);
    ASSERT_EQ(view_->grid_items().size(), 3u);
    EXPECT_EQ(still_view_color_text(view_->grid_items()[0]->inner_color()),
              still_view_color_text(ui::marker_color_blue));

    // Counts what the scene really holds. Old markers left behind by the rebuild would not show in
    // `grid_items()`.
    std::size_t markers_in_scene = 0;
    for (QGraphicsItem* item : view_->scene()->items())
        if (dynamic_cast<spec_map_grid_item*>(item) != nullptr) ++markers_in_scene;
    EXPECT_EQ(markers_in_scene, 3u);

    fixture_->automated().spec_maps(std::make_shared<still_view_grids>());
    EXPECT_TRUE(view_->grid_items().empty());
    for (QGraphicsItem* item : view_->scene()->items()) EXPECT_EQ(dynamic_cast<spec_map_grid_item*>(item), nullptr);
}

// Each row sets grids, edit state, selection and mode afresh, makes one click, and then compares
// the model. What a plain left click does in mode 1 depends on all of these: it selects when
// read-only, adds when editable with nothing selected, and otherwise changes the selection.
TEST_F(StillImageSessionTest, ClicksSelectAddAndRemoveGridsAsModeAndSetUpAllow) {
    open(fixture_kind::offline);
    const QPointF first(300, 200);
    const QPointF second(700, 500);
    // Clear of both markers, so a click here lands on the picture.
    const QPointF empty(1000, 800);
    struct click_case {
        const char* name;
        // Chooses between the `editable` and `read_only` meta state of the set-up.
        bool editable;
        // Passed to `set_interaction_mode` as a plain number. In these rows grids are added and
        // removed in mode 1 only.
        int mode;
        // Empty means that the selection is cleared before the click.
        std::optional<std::uint64_t> selected_before;
        Qt::MouseButton button;
        QPointF at;
        Qt::KeyboardModifiers modifiers;
        QPoint release_offset;
        std::uint64_t selected_after;  // all ones: none
        std::size_t count_after;
        // Whether the first record ends with status 4. The count alone would not tell which grid
        // was taken out.
        bool first_removed;
        std::vector<std::string> logged;  // by the model, among its debug lines
    };
    // A release 3 pixels to the side is no click, while (2, -2) still is. That offset adds up to
    // 4, so the limit is not on the sum of both axes. An editable picture with nothing selected
    // adds a grid even when the click lands on a marker; with a selection, the same click selects
    // that marker.
    const std::vector<click_case> cases = {
        {"released 3 pixels away: no click", false, 1, {}, Qt::LeftButton, first, Qt::NoModifier, {3, 0},
         still_view_no_grid, 2, false, {}},
        {"released 2 pixels away: a click", false, 1, {}, Qt::LeftButton, first, Qt::NoModifier, {2, -2}, 0, 2, false,
         {}},
        {"read-only: left on a marker selects", false, 1, {}, Qt::LeftButton, second, Qt::NoModifier, {}, 1, 2, false,
         {}},
        {"read-only: left on the picture adds nothing", false, 1, {}, Qt::LeftButton, empty, Qt::NoModifier, {},
         still_view_no_grid, 2, false, {"add_grid() Is in read only mode"}},
        {"editable, selected: left on the picture unselects", true, 1, 1, Qt::LeftButton, empty, Qt::NoModifier, {},
         still_view_no_grid, 2, false, {}},
        {"editable, none selected: left on a marker adds", true, 1, {}, Qt::LeftButton, first, Qt::NoModifier, {},
         still_view_no_grid, 3, false, {}},
        {"editable, selected: left on a marker selects it", true, 1, 1, Qt::LeftButton, first, Qt::NoModifier, {}, 0,
         2, false, {}},
        {"editable, mode 0: left on the picture adds nothing", true, 0, {}, Qt::LeftButton, empty, Qt::NoModifier, {},
         still_view_no_grid, 2, false, {}},
        {"mode 1: right on a marker removes it", true, 1, {}, Qt::RightButton, first, Qt::NoModifier, {},
         still_view_no_grid, 1, true, {}},
        {"mode 1: right on the picture removes nothing", true, 1, {}, Qt::RightButton, empty, Qt::NoModifier, {},
         still_view_no_grid, 2, false, {}},
        {"mode 0: right never removes", true, 0, {}, Qt::RightButton, first, Qt::NoModifier, {}, still_view_no_grid,
         2, false, {}},
        {"mode 2: right never removes", true, 2, {}, Qt::RightButton, first, Qt::NoModifier, {}, still_view_no_grid,
         2, false, {}},
        {"mode 0: ctrl + left selects", true, 0, {}, Qt::LeftButton, second, Qt::ControlModifier, {}, 1, 2, false,
         {}},
        {"mode 1: ctrl + left selects", true, 1, 0, Qt::LeftButton, second, Qt::ControlModifier, {}, 1, 2, false, {}},
        {"mode 2: ctrl + left selects", false, 2, {}, Qt::LeftButton, second, Qt::ControlModifier, {}, 1, 2, false,
         {}},
        {"ctrl + left on the picture unselects", false, 1, 1, Qt::LeftButton, empty, Qt::ControlModifier, {},
         still_view_no_grid, 2, false, {}},
        {"shift + left does nothing", true, 1, 1, Qt::LeftButton, first, Qt::ShiftModifier, {}, 1, 2, false, {}},
        {"middle does nothing", true, 1, {}, Qt::MiddleButton, empty, Qt::NoModifier, {}, still_view_no_grid, 2,
         false, {}},
    };
    auto& automated = fixture_->automated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New records for each row, since an earlier click may have added a grid, removed one or
        // changed a status.
        const auto list = set_two_grids();
        // Held here because a removal takes the record out of the list, and its status is still
        // read after that.
        const auto first_record = (*list)[0];
        fixture_->setup().meta_state(c.editable ? still_view_meta::editable : still_view_meta::read_only);
        // Done once the new list is in place, so that the index refers to this row's grids.
        if (c.selected_before)
            automated.select_grid(*c.selected_before);
        else
            automated.unselect_grid();
        view_->set_interaction_mode(c.mode);
        ASSERT_EQ(view_->grid_items().size(), 2u);

        // Only the click is recorded; lines logged while setting up the row cannot satisfy the
        // expectation.
        const auto records =
            ozu_test::everything_logged_while([&] { click(c.button, c.at, c.modifiers, c.release_offset); });
        EXPECT_EQ(automated.selected_grid(), c.selected_after);
        EXPECT_EQ(grid_count(), c.count_after);
        EXPECT_EQ(first_record->status == 4, c.first_removed);
        const auto lines = ozu_test::messages(records, "still_image", log_level::debug);
        // The expected lines have to be among those logged. Others may come with them, so an empty
        // list checks nothing.
        for (const auto& expected : c.logged)
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        if (c.count_after == 3) {
            // Added where the pointer was, unrounded.
            const auto added = automated.spec_maps()->back();
            ASSERT_TRUE(added->image_position);
            // A tolerance of one pixel, because the click went through a whole viewport pixel.
            EXPECT_NEAR(added->image_position->center_x_on_image, first.x(), 1.0);
            EXPECT_NEAR(added->image_position->center_y_on_image, first.y(), 1.0);
        }
    }
}

TEST_F(StillImageSessionTest, TheShadedBandsHideTheFirstMarkerFromClicks) {
    open(fixture_kind::offline);
    fixture_->setup().meta_state(still_view_meta::editable);
    view_->set_interaction_mode(widget_still_image_qt::none);
    // The area's top edge ends up at y = 200: the first marker's upper half
    // (y 185 to 200) lies on the shaded band.
    view_->on_experiment_area_changed(cv::Rect_<double>(0, 196, 1280, 764));
    set_two_grids();
    ASSERT_NE(view_->mask_item(), nullptr);
    // Below the mask's 2, so the mask is met first wherever it is not transparent. A marker with a
    // greater height would be hit through the band.
    ASSERT_EQ(view_->grid_items()[0]->zValue(), 1.0);

    struct band_case {
        const char* name;
        QPointF at;
        std::uint64_t selected_after;
    };
    // The marker spans y 185 to 215, so 190 and 210 are both on it, one on each side of the edge
    // at 200.
    const band_case cases[] = {
        {"on the band: no grid, so the selection goes", QPointF(300, 190), still_view_no_grid},
        {"through the clear part: the marker", QPointF(300, 210), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second grid is selected first, so both outcomes, none and the first grid, differ
        // from where the row starts.
        fixture_->automated().select_grid(1);
        click(Qt::LeftButton, c.at);
        EXPECT_EQ(fixture_->automated().selected_grid(), c.selected_after);
    }
}

// The move is observed through the model's debug line, not through the stage itself.
TEST_F(StillImageSessionTest, PickingAPositionMovesTheStageToTheWholePixel) {
    open(fixture_kind::new_session);
    view_->set_interaction_mode(widget_still_image_qt::pick_position);
    // Fractions in both coordinates, so that cutting to whole pixels has something to cut.
    const QPointF at(400.4, 300.6);
    const auto records = ozu_test::everything_logged_while([&] { click(Qt::LeftButton, at); });
    const auto lines = ozu_test::messages(records, "still_image", log_level::debug);
    // Maps the point to the viewport and back, which gives the position the view worked out from
    // the click. Using `at` directly could be off by one once the fraction is cut.
    const QPointF scene_point = view_->mapToScene(view_->mapFromScene(at));
    const std::string expected = "move_to_position() x:" + std::to_string(static_cast<int>(scene_point.x())) + "  y:";
    // Looks for lines that begin with the expected text and wants exactly one, so a click that
    // moved twice would fail. The text stops at "y:", so the y value is not compared.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(expected, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(StillImageSessionTest, OutsideTheMeasurementStepsTheMarkersAreOnlyHidden) {
    // Has to come before `open`, which creates the fixture and with it the manager that reads the
    // configuration.
    still_view_configuration_once();
    open(fixture_kind::new_session);
    // On the welcome screen no markers are made.
    auto list = set_two_grids();
    EXPECT_TRUE(view_->grid_items().empty());

    still_view_enter_idle_spectroscopy(*fixture_);
    // The list is set again to cause a refresh now that the workflow is in a measurement step.
    fixture_->automated().spec_maps(list);
    // A copy of the pointers, compared later with the view's own list to show that the items were
    // kept and not made anew.
    const std::vector<spec_map_grid_item*> shown = view_->grid_items();
    ASSERT_EQ(shown.size(), 2u);
    for (auto* item : shown) EXPECT_TRUE(item->isVisible());

    fixture_->main_workflow().open_experiment_settings();
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return fixture_->state() == kelvora::my_ozu::application::my_ozu_workflow_common::state::idle_experiment_settings;
    }));
    // A refresh in this state hides the markers but leaves the items alone, unlike in offline
    // analysis, where each one is replaced.
    fixture_->automated().spec_maps(list);
    EXPECT_EQ(view_->grid_items(), shown);
    for (auto* item : shown) {
        EXPECT_FALSE(item->isVisible());
        // Hidden items stay in the scene, so the saved pointers are still good to use here.
        EXPECT_EQ(item->scene(), view_->scene());
    }
}

// An overview picture of the simulated sample with markers of every state,
// the shaded area and the crosshair; saved for a look by eye.
TEST_F(StillImageSessionTest, ThePictureShowsMarkersShadingAndCrosshairOverTheSample) {
    open(fixture_kind::offline);
    namespace wc = kelvora::simulator::cameras;
    namespace sim = kelvora::simulator::instrument;
    // The stage at the far end of its travel in y: the holder's bright mark
    // shows near the picture's top, above the area.
    auto now = std::chrono::steady_clock::time_point{};
    // The world reads its time from `now`, so time passes only when the test moves it on. That
    // keeps the rendered picture the same on every run.
    sim::world world(3, sim::default_sample(), [&] { return now; });
    world.stage_append(1, 12.5e-3, false);
    world.stage_commit();
    // Ten simulated seconds let the move finish; without them the stage would still be at its
    // start when the camera renders.
    now += std::chrono::seconds(10);
    ASSERT_TRUE(world.stage_last_position_reached());
    auto scene = std::make_shared<wc::camera_scene>(world, [] { return 60.0; });
    const auto optics = wc::default_optics(wc::camera_view::overview);
    wc::world_camera_source camera(scene, wc::camera_view::overview, optics);
    cv::Mat frame(960, 1280, CV_8UC3);
    camera.render({0, {}}, frame);
    cv::Mat rgb;
    // The frame has OpenCV's blue-first order, and the channels are swapped before the picture is
    // made from it.
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    // The height is 0.75 of the field's width, as 960 is of 1280, so both axes have the same
    // scale.
    fixture_->automated().experiment_image(kelvora::kvostd::util::experiment_image::create(
        rgb, {}, {0.0, 0.0}, {optics.field_width, optics.field_width * 0.75}));
    ASSERT_TRUE(view_->has_image());

    struct marker {
        int status;
        QPointF centre;
        QColor inner;
    };
    // The last marker has status 0 like the first but is expected in yellow, since it is the one
    // selected below.
    const std::vector<marker> markers = {
        {0, {300, 300}, ui::marker_color_blue},   {1, {500, 300}, ui::marker_color_orange},
        {2, {700, 300}, ui::marker_color_green},  {3, {900, 300}, ui::marker_color_pink},
        {0, {600, 600}, ui::marker_color_yellow},
    };
    auto list = std::make_shared<still_view_grids>();
    for (const auto& m : markers) list->push_back(still_view_grid(m.status, 80e-6, 80e-6, m.centre));
    // The list goes in before the selection, since index 4 has to exist by then.
    fixture_->automated().spec_maps(list);
    fixture_->automated().select_grid(4);
    auto& correlation = fixture_->manager().cantilever_stage_correlation().properties();
    // Inset, the area runs from 154 to 1130 in x and to 810 in y. The markers, 80 pixels square,
    // lie well inside, so shading does not alter their colours. The values go in through the
    // workflow's properties, so the path from the session to the view is covered too.
    correlation.possible_experiment_area.set_value(cv::Rect_<double>(150, 150, 980, 660), true);
    correlation.image_cantilever_position.set_value({640.0, 480.0}, true);
    ozu_test::process_pending_events();
    ASSERT_EQ(view_->grid_items().size(), markers.size());
    ASSERT_NE(view_->mask_item(), nullptr);
    ASSERT_NE(view_->crosshair_item(), nullptr);

    // Taken while the mask is showing, because it serves as the shaded side of the comparison at
    // the end.
    const QImage picture = ozu_test::save_picture(*view_, "widget_still_image_qt");
    const std::vector<QColor> candidates = {ui::marker_color_blue, ui::marker_color_orange, ui::marker_color_green,
                                            ui::marker_color_pink, ui::marker_color_yellow};
    // Removes a candidate's own transparency, so that only its colour decides which one is
    // nearest.
    auto opaque = [](QColor c) {
        c.setAlpha(255);
        return c;
    };
    for (const auto& m : markers) {
        SCOPED_TRACE(still_view_color_text(m.inner));
        // What is seen may be blended with the sample underneath, so the check asks which marker
        // colour is nearest, not for an equal one.
        const QColor seen = picture.pixelColor(view_->mapFromScene(m.centre));
        QColor nearest = candidates.front();
        for (const auto& c : candidates)
            if (ozu_test::color_distance(opaque(c), seen) < ozu_test::color_distance(opaque(nearest), seen)) nearest = c;
        EXPECT_EQ(still_view_color_text(nearest), still_view_color_text(m.inner)) << still_view_color_text(seen);
    }

    // The brightest point of the band above the area (the sample is mostly
    // dark; the mark lies there), with and without the shading.
    view_->mask_item()->setVisible(false);
    // A second picture of the same view, differing by the hidden mask, so one pixel position can
    // be compared in both.
    const QImage unshaded = view_->grab().toImage();
    QPoint band = view_->mapFromScene(QPointF(640, 60));
    // Searches scene rows 10 to 140, above the area's edge at 154, and leaves out 10 pixels at
    // either side. Comparing with the best point so far ends on the brightest one.
    for (int y = view_->mapFromScene(QPointF(0, 10)).y(); y < view_->mapFromScene(QPointF(0, 140)).y(); ++y)
        for (int x = 10; x < unshaded.width() - 10; ++x)
            if (unshaded.pixelColor(x, y).lightness() > unshaded.pixelColor(band).lightness()) band = QPoint(x, y);
    const QColor shaded = picture.pixelColor(band);
    const QColor bare = unshaded.pixelColor(band);
    // The shade has a lightness of 54 and covers about half, so a grey of 200 drops to roughly
    // 127. Greys below about 94 would lose less than 20, and dark ones would even get lighter,
    // hence the search for the brightest point.
    EXPECT_LT(shaded.lightness() + 20, bare.lightness())
        << still_view_color_text(shaded) << " against " << still_view_color_text(bare);
}

}  // namespace
