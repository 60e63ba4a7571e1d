#pragma once

// The experiment picture of the main window, on which the operator places,
// selects and removes grids, or picks a point for the stage to move to.
//
// It is at once the graphics view that shows the picture and the view side
// of the still-image model: the model tells it through the hooks when grids,
// picture, reachable area or cantilever position change, and the view calls
// the model's operations when the operator clicks. Each grid is a numbered
// marker coloured by its measurement status; the part of the picture the
// stage cannot reach is shaded; a crosshair marks the cantilever.
//
// The hooks run on the emitting workflow's thread: each copies its arguments
// and posts its work to the GUI thread, where it runs only while the view
// still exists. Everything else runs on the GUI thread.
//
// Stacking, bottom to top: placeholder and picture (z 0), crosshair and
// marker 1 (z 1), mask and marker 2 (z 2), markers 3 and up. Items of equal
// z stack in the order they were added. The mask keeps the mask shape of a
// pixmap item, so a click through its clear part reaches a marker and a click
// on a shaded band hits the mask, which counts as no grid.

#include <QColor>
#include <QGraphicsItem>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

#include "application/still_image.h"
#include "kvoqt/ui/graphics_view_base_qt.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;

namespace kelvora::my_ozu::view {

// One grid on the experiment picture: a filled rectangle with a 1-pixel rim
// and the grid's number. Its rectangle is in scene (picture pixel)
// coordinates while the item itself stays at (0, 0). A position list has no
// rectangle: its item is neither drawn nor hit.
class spec_map_grid_item : public QGraphicsItem {
public:
    using grid_type = std::shared_ptr<kvostd::spectroscopy::spectroscopy_measurement_info>;

    // The smallest marker side, in picture pixels: a grid smaller than that
    // on the picture would be too small to click.
    static constexpr double minimum_side = 16.0;
    // Distance of the markers of grids without a place on the picture.
    static constexpr double lattice_step = 30.0;

    spec_map_grid_item();
    ~spec_map_grid_item() override;

    // Add the item to its scene first: grids without picture information lie
    // on a lattice from the scene's centre.
    void set_grid(grid_type grid, std::uint64_t index, bool selected, std::uint64_t columns);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override { return 1; }

    std::uint64_t index() const { return index_; }
    const grid_type& grid() const { return grid_; }
    QColor inner_color() const { return inner_color_; }
    QColor outer_color() const { return outer_color_; }

    // Where paint writes the number index + 1 inside the inner rectangle: a
    // two-digit number starts further left so that it stays centred.
    static QRectF label_rectangle(std::uint64_t index, const QRectF& inner);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    const QColor status0_inner_;
    const QColor status0_outer_;
    const QColor status1_inner_;
    const QColor status1_outer_;
    const QColor status2_inner_;
    const QColor status2_outer_;
    const QColor status3_inner_;
    const QColor status3_outer_;
    const QColor selected_color_;
    const QColor hover_color_;
    std::uint64_t index_ = 0;
    grid_type grid_;
    double x_ = 0.0;
    double y_ = 0.0;
    double width_ = 0.0;
    double height_ = 0.0;
    QColor inner_color_;
    QColor outer_color_;
    QBrush outer_brush_;
    QBrush inner_brush_;
    QColor saved_inner_color_;
};

class widget_still_image_qt : public kvoqt::ui::graphics_view_base_qt, public application::still_image {
    Q_OBJECT

public:
    enum interaction_mode : int { none = 0, place_grids = 1, pick_position = 2 };

    explicit widget_still_image_qt(QWidget* parent = nullptr);
    ~widget_still_image_qt() override;

    widget_still_image_qt(const widget_still_image_qt&) = delete;
    widget_still_image_qt& operator=(const widget_still_image_qt&) = delete;

    // The wizard steps choose what a plain left click does.
    void set_interaction_mode(int mode) { interaction_mode_ = mode; }
    int current_interaction_mode() const { return interaction_mode_; }

    // The hooks of the model; any thread.
    void on_grids_changed() override;
    void on_experiment_image_changed(const experiment_image_type& image) override;
    void on_cantilever_position_changed(kvostd::math::point_xy_template<double> position) override;
    void on_experiment_area_changed(cv::Rect_<double> area) override;
    void on_cantilever_position_removed() override;

    // What the scene shows, for the windows that embed the view and their
    // tests. The items belong to the scene.
    const std::vector<spec_map_grid_item*>& grid_items() const { return grid_items_; }
    QGraphicsPixmapItem* mask_item() const { return mask_item_; }
    QGraphicsPixmapItem* crosshair_item() const { return crosshair_item_; }
    QGraphicsRectItem* placeholder_frame() const { return placeholder_frame_; }
    QGraphicsLineItem* placeholder_diagonal(int which) const { return placeholder_diagonals_[which == 0 ? 0 : 1]; }
    QRect experiment_area() const { return experiment_area_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void update_grid_items();
    void update_area_mask();
    void show_cantilever_crosshair(double x, double y);
    void remove_cantilever_crosshair();
    void show_experiment_image(const experiment_image_type& image);
    // The marker under a scene position, or null.
    spec_map_grid_item* grid_item_at(const QPointF& scene_position) const;

    QGraphicsPixmapItem* crosshair_item_ = nullptr;
    QGraphicsRectItem* placeholder_frame_ = nullptr;
    QGraphicsLineItem* placeholder_diagonals_[2] = {nullptr, nullptr};
    QRect experiment_area_;
    QGraphicsPixmapItem* mask_item_ = nullptr;
    int interaction_mode_ = none;
    QPoint press_position_;
    std::vector<spec_map_grid_item*> grid_items_;
    spec_map_grid_item::grid_type current_grid_;
};

}  // namespace kelvora::my_ozu::view
