/*
 * Keeps the first and last tick labels of an axis inside its extent by replacing QCustomPlot's
 * label offsets. The axis passes the pixel positions of its range's ends to the painter on each
 * range change; while a label is placed, the painter compares the tick's position with them.
 */
#include "kvoqt/plot/qcp_axis.h"

#include <algorithm>
#include <cmath>

namespace kelvora::kvoqt::plot::details {

namespace {

// QCustomPlot's fuzzy equality of pixel positions.
bool fuzzy_equal(double a, double b) { return std::min(std::fabs(a), std::fabs(b)) >= std::fabs(a - b) * 1e12; }

}  // namespace

qcp_axis_painter::qcp_axis_painter(QCustomPlot* parent_plot) : elided_axis_painter(parent_plot) {}

qcp_axis_painter::~qcp_axis_painter() = default;

void qcp_axis_painter::placeTickLabel(QCPPainter* painter, double position, int distance_to_axis,
                                      const QString& text, QSize* tick_labels_size) {
    // Stored before the base call, which asks getTickLabelDrawOffset for the offset; that method
    // gets only the label's data and not its position.
    position_ = position;
    elided_axis_painter::placeTickLabel(painter, position, distance_to_axis, text, tick_labels_size);
}

QPointF qcp_axis_painter::getTickLabelDrawOffset(const TickLabelData& label_data) const {
    const double w = label_data.totalBounds.width();
    const double h = label_data.totalBounds.height();
    const bool at_lower = fuzzy_equal(position_, lower_end_pixel_);
    const bool at_upper = fuzzy_equal(position_, upper_end_pixel_);
    switch (type) {
        case QCPAxis::atLeft:
            return {-h - 1, at_upper ? w : 0.0};
        case QCPAxis::atRight:
            return {0.0, at_upper ? w : 0.0};
        case QCPAxis::atBottom:
            // A 40 pixel wide label at an upper end of 300 is drawn from 260 to 300.
            return {at_upper && !at_lower ? -w : 0.0, 0.0};
        case QCPAxis::atTop:
            return {0.0, 0.0};
    }
    return {0.0, 0.0};
}

qcp_axis::qcp_axis(QCPAxisRect* axis_rect, AxisType type) : QCPAxis(axis_rect, type) {
    // The base constructor has already made a painter, which would leak if the pointer were only
    // overwritten.
    delete mAxisPainter;
    painter_ = new qcp_axis_painter(axis_rect->parentPlot());
    mAxisPainter = painter_;
    connect(this, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
        painter_->set_end_pixels(coordToPixel(range.lower), coordToPixel(range.upper));
    });
}

// QCPAxis deletes the painter.
qcp_axis::~qcp_axis() = default;

}  // namespace kelvora::kvoqt::plot::details
