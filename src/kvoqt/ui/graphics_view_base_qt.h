#pragma once

// The image view of the program (experiment picture, live video, laser
// views): a QGraphicsView with a scene of its own whose bottom item shows one
// picture, a fixed aspect ratio for layouts, a fit of the scene into the
// view, and wheel zoom and panning through graphics_view_zoom_qt.
//
// The scene takes the picture's size; a picture of another size refits the
// view, one of the same size keeps the operator's zoom and position. The
// view fits itself on its first resize only; later resizes scale with the
// width. Subclasses draw their own items into scene(). GUI thread only.

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPixmap>

#include <opencv2/core/mat.hpp>

class QGraphicsPixmapItem;

namespace kelvora::kvoqt::ui {

class graphics_view_zoom_qt;

class graphics_view_base_qt : public QGraphicsView {
    Q_OBJECT

public:
    // `aspect_ratio` is width / height: 4/3 for the camera views, 1 for the
    // laser views.
    graphics_view_base_qt(QWidget* parent, double aspect_ratio);
    ~graphics_view_base_qt() override;

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

    // 8-bit pixels in red, green, blue order. Anything else, like an empty
    // matrix, shows no picture; a non-empty one of another type is logged.
    // The pixels are copied, so the matrix may go at once.
    void set_image(const cv::Mat& image);
    void set_pixmap(const QPixmap& pixmap);
    // The picture shown; without one an uninitialised pixmap of the scene's
    // size.
    QPixmap pixmap() const;
    bool has_image() const;

    void fit_in_view();
    // For later fits; does not fit now.
    void set_aspect_ratio_mode(Qt::AspectRatioMode mode) { aspect_ratio_mode_ = mode; }
    void set_zoom_enabled(bool enabled);
    graphics_view_zoom_qt* zoom() const { return zoom_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // After every picture update.
    virtual void do_on_image_changed() {}

private:
    QGraphicsPixmapItem* pixmap_item_ = nullptr;
    QGraphicsScene scene_;
    double height_per_width_;
    graphics_view_zoom_qt* zoom_;
    Qt::AspectRatioMode aspect_ratio_mode_ = Qt::KeepAspectRatioByExpanding;
    // The scene rectangle has been set from a picture. Until then the scene
    // grows with its items, and its rectangle would already match a new
    // picture's size before it is compared.
    bool scene_rect_from_picture_ = false;
};

}  // namespace kelvora::kvoqt::ui
