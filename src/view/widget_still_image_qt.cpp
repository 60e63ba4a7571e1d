/*
 * Keeps the graphics scene in step with the still-image model and turns mouse clicks into
 * operations on that model. The model's hooks capture their arguments, queue a closure for the GUI
 * thread and end in private functions that refresh the markers, the picture, the mask or the
 * crosshair. A new picture sets the scene rectangle, from which the mask takes its band sizes, so
 * the picture goes first and the mask is redrawn after it. Clicks travel the other way: a press is
 * remembered, its release is compared with it, and the marker underneath together with the
 * interaction mode selects the operation. The click handlers change no scene item themselves;
 * markers are replaced when update_grid_items runs.
 */
#include "view/widget_still_image_qt.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QStyleOptionGraphicsItem>
#include <QTextOption>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kvoqt/ui/marker_colors.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::my_ozu::view {

namespace {

namespace ui = kvoqt::ui;
namespace util = kvostd::util;

constexpr const char* still_view_logger = "widget_still_image_qt";
// 4:3, the same shape as the 1280 by 960 scene that the constructor sets up.
constexpr double still_view_aspect_ratio = 1.3333333333333333;
// A release this far from its press, in view pixels along either axis, is
// a drag and no click.
constexpr int still_view_click_tolerance = 2;
// The reachable area's left and top edges move in by this much.
constexpr int still_view_area_inset = 4;
// An area this narrow or narrower shades nothing.
constexpr int still_view_smallest_area_width = 8;
// Alpha 128 of 255 is about half opaque, so the picture stays visible under the shaded bands.
const QColor still_view_mask_color(49, 54, 59, 128);
constexpr const char* still_view_crosshair_resource = ":my_ozu/rc/my_ozu/cantilever_crosshair_v3.png";

}  // namespace

// --- spec_map_grid_item ---------------------------------------------------

spec_map_grid_item::spec_map_grid_item()
    : status0_inner_(ui::marker_color_blue),
      status0_outer_(ui::marker_color_orange),
      status1_inner_(ui::marker_color_orange),
      status1_outer_(ui::marker_color_blue),
      status2_inner_(ui::marker_color_green),
      status2_outer_(ui::marker_color_pink),
      status3_inner_(ui::marker_color_pink),
      status3_outer_(ui::marker_color_green),
      selected_color_(ui::marker_color_yellow),
      hover_color_(ui::marker_color_magenta),
      inner_color_(ui::marker_color_orange),
      outer_color_(ui::marker_color_orange),
      outer_brush_(Qt::SolidPattern),
      inner_brush_(Qt::SolidPattern),
      saved_inner_color_(ui::marker_color_orange) {}

spec_map_grid_item::~spec_map_grid_item() = default;

// Takes over the grid and works out the marker's rectangle and colours from it. A null grid or one
// with a position list returns before anything is stored, so the item keeps its zero-sized
// rectangle.
void spec_map_grid_item::set_grid(grid_type grid, std::uint64_t index, bool selected, std::uint64_t columns) {
    if (!grid || !std::holds_alternative<kvostd::spectroscopy::grid_placement>(grid->placement)) return;
    // The scene finds items by their boundingRect, which is built from the members changed below.
    // It has to be told before they change, or it would go on using the old rectangle.
    prepareGeometryChange();
    index_ = index;
    grid_ = std::move(grid);
    const auto& placement = std::get<kvostd::spectroscopy::grid_placement>(grid_->placement);

    // Size on the picture is the physical span divided by the picture's scale: 10 micrometres at
    // 0.1 micrometres per pixel give 100 pixels, while 1 micrometre gives 10 and is raised to the
    // minimum of 16. Without picture information, or with a scale that is not positive, the side
    // stays at the minimum.
    double width = minimum_side;
    double height = minimum_side;
    const auto& on_picture = grid_->image_position;
    if (on_picture) {
        if (on_picture->meter_per_pixel_x > 0.0)
            width = std::abs(placement.end.x - placement.start.x) / on_picture->meter_per_pixel_x;
        if (on_picture->meter_per_pixel_y > 0.0)
            height = std::abs(placement.end.y - placement.start.y) / on_picture->meter_per_pixel_y;
    }
    width_ = width < minimum_side ? minimum_side : width;
    height_ = height < minimum_side ? minimum_side : height;

    // The stored position is the grid's centre, whereas the rectangle needs its top left corner.
    // The enlarged size is used here, so a marker raised to the minimum still sits centred on its
    // grid.
    if (on_picture) {
        x_ = on_picture->center_x_on_image - width_ / 2.0;
        y_ = on_picture->center_y_on_image - height_ / 2.0;
    } else {
        // Grids without a place fill rows to the right and downwards from the scene's centre. With
        // 3 columns, index 5 is column 2 of row 1, which in a 1280 by 960 scene gives (60 + 640,
        // 30 + 480) = (700, 510). Zero columns count as one, which avoids a division by zero.
        const QRectF area = scene() != nullptr ? scene()->sceneRect() : QRectF();
        const std::uint64_t per_row = columns == 0 ? 1 : columns;
        x_ = static_cast<double>(index % per_row) * lattice_step + area.width() / 2.0;
        y_ = static_cast<double>(index / per_row) * lattice_step + area.height() / 2.0;
    }

    // Selection overrides the status colours. Otherwise the status picks a pair, with 3 and 4
    // sharing one, and an unlisted status gets orange for both rim and fill.
    if (selected) {
        inner_color_ = selected_color_;
        saved_inner_color_ = selected_color_;
        outer_color_ = ui::marker_color_orange;
    } else {
        switch (grid_->status) {
            case 0:
                inner_color_ = status0_inner_;
                outer_color_ = status0_outer_;
                break;
            case 1:
                inner_color_ = status1_inner_;
                outer_color_ = status1_outer_;
                break;
            case 2:
                inner_color_ = status2_inner_;
                outer_color_ = status2_outer_;
                break;
            case 3:
            case 4:
                inner_color_ = status3_inner_;
                outer_color_ = status3_outer_;
                break;
            default:
                inner_color_ = ui::marker_color_orange;
                outer_color_ = ui::marker_color_orange;
                break;
        }
    }

    setVisible(true);
    setAcceptHoverEvents(true);
    setFlags(flags() | ItemIsSelectable | ItemIsFocusable | ItemIgnoresParentOpacity);
    setFlag(ItemStacksBehindParent, false);
    update();
}

QRectF spec_map_grid_item::boundingRect() const { return QRectF(x_, y_, width_, height_); }

// Both rectangles end 1 pixel before the inner right edge, since 9 + (w - 10) and 5 + (w - 6) are
// both w - 1; only the left start differs. Index 8 shows "9" and starts at 9, index 9 shows "10"
// and starts at 5. Three-digit numbers use the second case too.
QRectF spec_map_grid_item::label_rectangle(std::uint64_t index, const QRectF& inner) {
    if (index + 1 < 10) return QRectF(inner.x() + 9, inner.y() + 1, inner.width() - 10, inner.height() - 2);
    return QRectF(inner.x() + 5, inner.y() + 1, inner.width() - 6, inner.height() - 2);
}

void spec_map_grid_item::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* /*widget*/) {
    // Replaces the current clip instead of narrowing it. Without an option, or with an empty
    // exposed rectangle, the clip is left as it was.
    if (option != nullptr && !option->exposedRect.isEmpty()) painter->setClipRect(option->exposedRect, Qt::ReplaceClip);
    const QRectF outer(x_, y_, width_, height_);
    const QRectF inner(x_ + 1, y_ + 1, width_ - 2, height_ - 2);
    const QPen remembered = painter->pen();
    outer_brush_ = QBrush(outer_color_, Qt::SolidPattern);
    inner_brush_ = QBrush(inner_color_, Qt::SolidPattern);
    painter->setOpacity(0.65);
    painter->setPen(Qt::NoPen);
    // The inner fill is one pixel smaller on each side, which leaves the outer colour as the rim.
    // Both are painted at 65 percent opacity, so the outer colour also shines through the inner
    // one a little.
    painter->fillRect(outer, outer_brush_);
    painter->fillRect(inner, inner_brush_);
    QFont font = painter->font();
    // The size is in scene units, so the number grows and shrinks with the picture when the view
    // is scaled.
    font.setPixelSize(8);
    painter->setFont(font);
    painter->setPen(remembered);
    painter->drawText(label_rectangle(index_, inner), QString::number(index_ + 1), QTextOption());
}

void spec_map_grid_item::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
    // Save first, then overwrite: hoverLeaveEvent restores what is saved here, be it the status
    // colour or the selection colour. The base class handler requests the repaint that makes the
    // change visible.
    saved_inner_color_ = inner_color_;
    inner_color_ = hover_color_;
    QGraphicsItem::hoverEnterEvent(event);
}

void spec_map_grid_item::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
    inner_color_ = saved_inner_color_;
    QGraphicsItem::hoverLeaveEvent(event);
}

QVariant spec_map_grid_item::itemChange(GraphicsItemChange change, const QVariant& value) {
    return QGraphicsItem::itemChange(change, value);
}

// --- widget_still_image_qt ------------------------------------------------

widget_still_image_qt::widget_still_image_qt(QWidget* parent)
    : kvoqt::ui::graphics_view_base_qt(parent, still_view_aspect_ratio) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_still_image_qt"));
    resize(20, 20);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* inner_layout = new QVBoxLayout();
    inner_layout->setObjectName(QStringLiteral("verticalLayout"));
    outer_layout->addLayout(inner_layout);
    setWindowTitle(QStringLiteral("Form"));

    // The placeholder is a crossed-out frame, 100 pixels in from each side of this scene: 1280 -
    // 1180 and 960 - 860 are both 100.
    scene()->setSceneRect(0, 0, 1280, 960);
    // Qt 5.15 ignores the separate high-quality antialiasing hint and warns
    // about it; plain antialiasing gives the same drawing.
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QPen pen(QBrush(Qt::black, Qt::SolidPattern), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    placeholder_frame_ = scene()->addRect(QRectF(QPointF(100, 100), QPointF(1180, 860)), pen);
    placeholder_diagonals_[0] = scene()->addLine(100, 100, 1180, 860, pen);
    placeholder_diagonals_[1] = scene()->addLine(1180, 100, 100, 860, pen);
}

widget_still_image_qt::~widget_still_image_qt() {
    // First: the model goes after the view, and a hook arriving in between
    // would reach a view that is no longer there.
    release_connections();
    current_grid_.reset();
    // The scene deletes the items.
    grid_items_.clear();
}

void widget_still_image_qt::on_grids_changed() {
    // The closure holds a QPointer and not the bare this, because the view may be destroyed before
    // the closure runs; the pointer is null by then. Testing it on the GUI thread, where the view
    // is also destroyed, means the view cannot vanish between test and call. No grid data is
    // captured: update_grid_items reads the model's list when it runs, so a late call still shows
    // the current state.
    QPointer<widget_still_image_qt> view(this);
    util::run_in_ui_thread([view] {
        if (view) view->update_grid_items();
    });
}

void widget_still_image_qt::on_experiment_image_changed(const experiment_image_type& image) {
    QPointer<widget_still_image_qt> view(this);
    util::run_in_ui_thread([view, image] {
        if (!view) return;
        // This order matters: the picture sets the scene rectangle and the pixmap, and
        // update_area_mask reads both to size the mask.
        view->show_experiment_image(image);
        view->update_area_mask();
    });
}

void widget_still_image_qt::on_cantilever_position_changed(kvostd::math::point_xy_template<double> position) {
    QPointer<widget_still_image_qt> view(this);
    util::run_in_ui_thread([view, position] {
        if (view) view->show_cantilever_crosshair(position.x, position.y);
    });
}

void widget_still_image_qt::on_experiment_area_changed(cv::Rect_<double> area) {
    QPointer<widget_still_image_qt> view(this);
    util::run_in_ui_thread([view, area] {
        if (!view) return;
        // Truncated toward zero; only the left and top edges move in, so the
        // right and bottom edges stay where they were.
        view->experiment_area_ = QRect(static_cast<int>(area.x) + still_view_area_inset,
                                       static_cast<int>(area.y) + still_view_area_inset,
                                       static_cast<int>(area.width) - still_view_area_inset,
                                       static_cast<int>(area.height) - still_view_area_inset);
        // With an area at (10.7, 20.2) sized 200.9 by 100.5 the stored rectangle is (14, 24) sized
        // 196 by 96. Its right edge is 14 + 196 = 210, the same as 10 + 200 before the inset.
        view->update_area_mask();
    });
}

void widget_still_image_qt::on_cantilever_position_removed() {
    QPointer<widget_still_image_qt> view(this);
    util::run_in_ui_thread([view] {
        if (view) view->remove_cantilever_crosshair();
    });
}

void widget_still_image_qt::showEvent(QShowEvent* event) {
    graphics_view_base_qt::showEvent(event);
    on_grids_changed();
}

// Brings the markers in line with the model's list by building them anew, so no marker has to be
// matched to its former grid. A null list leaves the present markers untouched.
void widget_still_image_qt::update_grid_items() {
    const auto list = grids();
    if (!list) return;
    // A copy of the pointers: the workflow may change its list meanwhile.
    const still_image::grid_list grids_now = *list;
    const std::uint64_t count = grids_now.size();
    const std::uint64_t selected = selected_grid();
    // The smallest square lattice that holds all grids: 5 grids have a root of about 2.24 and get
    // 3 columns, filling rows of 3 and 2.
    const auto columns = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(count))));

    // Outside measurement mode the markers are only hidden; they stay in the scene until the next
    // rebuild or the end of the view.
    if (!is_measurement_mode()) {
        for (auto* item : grid_items_) item->hide();
    } else {
        for (auto* item : grid_items_) {
            // removeItem hands ownership back to the caller, which is why the delete has to
            // follow. Pointers obtained from grid_items earlier are invalid from here on.
            scene()->removeItem(item);
            delete item;
        }
        grid_items_.clear();
        for (std::uint64_t i = 0; i < count; ++i) grid_items_.push_back(new spec_map_grid_item());
        for (std::uint64_t i = 0; i < count; ++i) {
            current_grid_ = grids_now[i];
            auto* item = grid_items_[i];
            scene()->addItem(item);
            // A selected index outside the list matches no marker, so none is drawn as selected.
            item->set_grid(current_grid_, i, i == selected, columns);
            item->setZValue(static_cast<double>(i + 1));
        }
    }
    scene()->setSceneRect(scene()->sceneRect());
    viewport()->update();
}

void widget_still_image_qt::update_area_mask() {
    util::log(util::log_level::debug, still_view_logger,
              fmt::format("measurement_image_area() measureable_area_ = {}, {}, {}, {}", experiment_area_.x(),
                          experiment_area_.y(), experiment_area_.width(), experiment_area_.height()));
    // The width compared here already has the inset taken off: a reported width of 12 is stored as
    // 8 and shades nothing. An old mask is removed, and the null pointer lets a later, wider area
    // create a new one.
    if (experiment_area_.width() <= still_view_smallest_area_width) {
        if (mask_item_ != nullptr) {
            scene()->removeItem(mask_item_);
            delete mask_item_;
            mask_item_ = nullptr;
        }
        return;
    }

    const QRectF scene_area = scene()->sceneRect();
    const int scene_width = static_cast<int>(scene_area.width());
    const int scene_height = static_cast<int>(scene_area.height());
    // An empty picture has no pixels to shade: the mask then covers the
    // scene, as it does before any picture exists.
    QPixmap mask = has_image() ? pixmap() : QPixmap(scene_width, scene_height);
    // Filling the copy leaves the displayed picture as it is, because a pixmap detaches from its
    // shared data when it is changed.
    mask.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the pixmap before
        // the pixmap is handed to the scene.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(still_view_mask_color, Qt::SolidPattern));
        const QRect& area = experiment_area_;
        // Four bands frame the reachable area without overlapping, as an overlap would look darker
        // with a translucent colour. For a 1280 by 960 scene and an area at (100, 50) sized 800 by
        // 600, the top band is 50 high, the bottom one starts at y 650 and is 310 high, the left
        // one is 100 wide, and the right one starts at x 900 and is 380 wide.
        painter.drawRect(QRect(0, 0, scene_width, area.y()));
        painter.drawRect(QRect(0, area.y() + area.height(), scene_width, scene_height - area.y() - area.height()));
        painter.drawRect(QRect(0, area.y(), area.x(), area.height()));
        painter.drawRect(QRect(area.x() + area.width(), area.y(), scene_width - area.x() - area.width(), area.height()));
    }

    if (mask_item_ == nullptr) {
        util::log(util::log_level::debug, still_view_logger, "measurement_image_area() image_mask_ make new first time");
        mask_item_ = scene()->addPixmap(mask);
    } else {
        util::log(util::log_level::debug, still_view_logger, "measurement_image_area() image_mask_ update pixmap");
        mask_item_->setPixmap(mask);
    }
    mask_item_->setVisible(true);
    mask_item_->setZValue(2);
}

void widget_still_image_qt::show_cantilever_crosshair(double x, double y) {
    // The pair (-1, -1) stands for no position and takes the crosshair away. One coordinate of -1
    // alone is an ordinary position.
    if (x == -1.0 && y == -1.0) {
        remove_cantilever_crosshair();
        return;
    }
    if (crosshair_item_ == nullptr) {
        crosshair_item_ = scene()->addPixmap(QPixmap(QString::fromLatin1(still_view_crosshair_resource)));
        crosshair_item_->setZValue(1);
    }
    const QPixmap& picture = crosshair_item_->pixmap();
    // The item's position is its top left corner, so half the picture size is taken off: a 40 by
    // 40 picture for (400, 300) goes to (380, 280).
    crosshair_item_->setPos(x - picture.width() / 2.0, y - picture.height() / 2.0);
}

void widget_still_image_qt::remove_cantilever_crosshair() {
    if (crosshair_item_ == nullptr) return;
    scene()->removeItem(crosshair_item_);
    delete crosshair_item_;
    crosshair_item_ = nullptr;
}

// Shows the frame and makes the scene exactly as large, so that scene coordinates are picture
// pixels. Without a usable frame the pixmap is cleared and the scene keeps its previous size.
// Fitting comes last because it depends on the new contents.
void widget_still_image_qt::show_experiment_image(const experiment_image_type& image) {
    // A picture without pixels would shrink the scene to nothing.
    if (image && !image->frame().empty()) {
        const cv::Mat& frame = image->frame();
        scene()->setSceneRect(0, 0, frame.cols, frame.rows);
        set_image(frame);
    } else {
        set_pixmap(QPixmap());
    }
    fit_in_view();
}

spec_map_grid_item* widget_still_image_qt::grid_item_at(const QPointF& scene_position) const {
    // Only the topmost item counts: a marker covered by something else that is hit at this point
    // is not found.
    QGraphicsItem* top = scene()->itemAt(scene_position, transform());
    // Type 1 is also what any item without a type of its own reports.
    if (top == nullptr || top->type() != 1) return nullptr;
    return dynamic_cast<spec_map_grid_item*>(top);
}

// Only notes where a possible click starts. The base class is not called, so scene items receive
// no press from here. The three accepted combinations are the ones mouseReleaseEvent acts on.
void widget_still_image_qt::mousePressEvent(QMouseEvent* event) {
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    const Qt::MouseButton button = event->button();
    const bool plain = modifiers == Qt::NoModifier;
    if ((button == Qt::LeftButton && plain) || (button == Qt::RightButton && plain) ||
        (button == Qt::LeftButton && modifiers == Qt::ControlModifier))
        press_position_ = event->pos();
}

void widget_still_image_qt::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint release = event->pos();
    // A move of 2 pixels is still a click, 3 pixels along one axis are not. The comparison is made
    // before mapping to the scene, so the tolerance does not depend on the zoom.
    if (std::abs(release.x() - press_position_.x()) > still_view_click_tolerance ||
        std::abs(release.y() - press_position_.y()) > still_view_click_tolerance)
        return;
    const QPointF position = mapToScene(release);
    // The marker belongs to the scene and is deleted when the markers are rebuilt. Read its index
    // before calling a model operation and do not use the pointer afterwards.
    spec_map_grid_item* grid = grid_item_at(position);
    press_position_ = QPoint(0, 0);

    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    const Qt::MouseButton button = event->button();
    // The model's operations may refuse by throwing (a workflow that is not
    // idle): that must not unwind through Qt's event handling.
    try {
        if (button == Qt::LeftButton && modifiers == Qt::NoModifier) {
            // The order of these cases decides what a plain click means. Picking a position
            // ignores markers. Otherwise a marker is selected if a selection exists or the setup
            // is read-only, and a click beside the markers drops an existing selection. Only a
            // click that none of these takes can place a grid, so while a grid is selected in an
            // editable setup, a click on an empty spot unselects and does not add.
            if (interaction_mode_ == pick_position) {
                // Cuts the position down to a whole picture pixel: (12.9, 7.2) becomes (12, 7).
                // Placing a grid keeps the fraction.
                move_to_position(std::trunc(position.x()), std::trunc(position.y()));
            } else if (grid != nullptr && (has_selected_grid() || is_setup_read_only())) {
                select_grid(grid->index());
            } else if (grid == nullptr && has_selected_grid() && !is_setup_read_only()) {
                unselect_grid();
            } else if (interaction_mode_ == place_grids) {
                add_grid(position.x(), position.y());
            }
        } else if (button == Qt::RightButton && modifiers == Qt::NoModifier) {
            if (interaction_mode_ == place_grids && grid != nullptr) remove_grid(grid->index());
        } else if (button == Qt::LeftButton && modifiers == Qt::ControlModifier) {
            // Control and click selects or unselects in every interaction mode, without asking
            // whether a selection exists.
            if (grid != nullptr)
                select_grid(grid->index());
            else
                unselect_grid();
        }
    } catch (const std::exception& error) {
        util::log(util::log_level::error, still_view_logger,
                  std::string("mouseReleaseEvent() the click was refused: ") + error.what());
    }
}

}  // namespace kelvora::my_ozu::view
