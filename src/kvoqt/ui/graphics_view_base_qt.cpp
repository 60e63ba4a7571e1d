/*
 * Shows one picture in a graphics scene. set_image wraps a matrix and passes it to set_pixmap,
 * which keeps a single pixmap item and refits the view only when the picture's size changes, so a
 * stream of equal-sized frames leaves the zoom alone.
 */
#include "kvoqt/ui/graphics_view_base_qt.h"

#include <QGraphicsPixmapItem>
#include <QImage>
#include <QResizeEvent>

#include <string>

#include "kvoqt/ui/graphics_view_zoom_qt.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::ui {

namespace {
constexpr const char* graphics_view_base_logger = "graphics_view_base_qt";
}

graphics_view_base_qt::graphics_view_base_qt(QWidget* parent, double aspect_ratio)
    : QGraphicsView(parent), height_per_width_(1.0 / aspect_ratio) {
    // Before the scene is set, so the zoom does not centre anything yet.
    zoom_ = new graphics_view_zoom_qt(this);
    setScene(&scene_);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(false);
}

graphics_view_base_qt::~graphics_view_base_qt() {
    // The zoom filters the viewport's events; it goes before the scene.
    delete zoom_;
    zoom_ = nullptr;
}

// An aspect ratio of 2.0 is stored as 0.5, so a width of 800 gives a height of 400.
int graphics_view_base_qt::heightForWidth(int width) const { return static_cast<int>(width * height_per_width_); }

// The stored factor is zero only for an infinite aspect ratio, which thus switches the coupling
// off.
bool graphics_view_base_qt::hasHeightForWidth() const { return height_per_width_ != 0.0; }

void graphics_view_base_qt::set_image(const cv::Mat& image) {
    QPixmap pixmap;
    if (!image.empty()) {
        // The channels are taken in the order red, green, blue; a matrix in BGR order would show
        // red and blue exchanged.
        if (image.dims == 2 && image.type() == CV_8UC3) {
            // The real row stride: rows of odd widths are not 4-byte aligned,
            // and a region of interest keeps the stride of its parent.
            const QImage wrapped(image.data, image.cols, image.rows, static_cast<int>(image.step[0]),
                                 QImage::Format_RGB888);
            // The QImage only borrows the matrix's memory; fromImage makes the pixmap's own
            // pixels, so the matrix may go afterwards.
            pixmap = QPixmap::fromImage(wrapped);
        } else {
            kvostd::util::log(kvostd::util::log_level::warning, graphics_view_base_logger,
                              "set_image(): not an 8-bit three-channel picture (type " + std::to_string(image.type()) +
                                  ", " + std::to_string(image.dims) + " dimensions); nothing shown");
        }
    }
    // An empty or refused matrix arrives here as a null pixmap and clears the picture shown.
    set_pixmap(pixmap);
}

void graphics_view_base_qt::set_pixmap(const QPixmap& pixmap) {
    if (pixmap_item_ == nullptr) {
        pixmap_item_ = scene_.addPixmap(pixmap);
        fit_in_view();
    } else {
        pixmap_item_->setPixmap(pixmap);
    }
    const QRectF rect = scene_.sceneRect();
    // Until a rectangle is set explicitly the scene derives one from its items, so a matching size
    // counts only once the flag is set. Then a second 640 x 480 frame skips the refit, and a null
    // pixmap keeps the old rectangle.
    const bool same_size = scene_rect_from_picture_ && static_cast<int>(rect.width()) == pixmap.width() &&
                           static_cast<int>(rect.height()) == pixmap.height();
    if (!pixmap.isNull() && !same_size) {
        scene_.setSceneRect(0, 0, pixmap.width(), pixmap.height());
        scene_rect_from_picture_ = true;
        fit_in_view();
    }
    pixmap_item_->setZValue(0);
    pixmap_item_->update();
    update();
    // Called last, when the item and the scene rectangle already match the new picture; it also
    // runs for a null pixmap.
    do_on_image_changed();
}

QPixmap graphics_view_base_qt::pixmap() const {
    if (pixmap_item_ != nullptr) return pixmap_item_->pixmap();
    const QRectF rect = scene_.sceneRect();
    return QPixmap(static_cast<int>(rect.width()), static_cast<int>(rect.height()));
}

bool graphics_view_base_qt::has_image() const { return pixmap_item_ != nullptr && !pixmap_item_->pixmap().isNull(); }

void graphics_view_base_qt::fit_in_view() { fitInView(scene_.sceneRect(), aspect_ratio_mode_); }

void graphics_view_base_qt::set_zoom_enabled(bool enabled) { zoom_->set_enabled(enabled); }

void graphics_view_base_qt::resizeEvent(QResizeEvent* event) {
    // Qt reports an old size of (-1, -1) for the first resize; later ones do not refit, which
    // would discard the zoom.
    if (event->oldSize() == QSize(-1, -1)) fit_in_view();
    QGraphicsView::resizeEvent(event);
}

}  // namespace kelvora::kvoqt::ui
