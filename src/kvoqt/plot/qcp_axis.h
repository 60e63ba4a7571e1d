#pragma once

// An axis whose two end labels stay within the axis's extent: the label at
// the lower end starts at its tick and the one at the upper end ends there,
// instead of both being centred on their ticks and spilling over the ends
// (the height map puts ticks only on its first and last grid coordinate).
// Its title elides as every plot's axis title does.
//
// The axis installs its own painter in place of QCustomPlot's; that painter
// starts from QCustomPlot's painter defaults, so paddings the axis had set
// before are not carried over. The painter goes with the axis.

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/qcustomplot_include.h"

namespace kelvora::kvoqt::plot::details {

class qcp_axis_painter : public elided_axis_painter {
public:
    explicit qcp_axis_painter(QCustomPlot* parent_plot);
    ~qcp_axis_painter() override;

    // Pixel positions of the axis range's ends.
    void set_end_pixels(double lower, double upper) {
        lower_end_pixel_ = lower;
        upper_end_pixel_ = upper;
    }

protected:
    void placeTickLabel(QCPPainter* painter, double position, int distance_to_axis, const QString& text,
                        QSize* tick_labels_size) override;
    QPointF getTickLabelDrawOffset(const TickLabelData& label_data) const override;

    double lower_end_pixel_ = 0.0;
    double upper_end_pixel_ = 0.0;
    double position_ = 0.0;
};

class qcp_axis : public QCPAxis {
    Q_OBJECT

public:
    qcp_axis(QCPAxisRect* axis_rect, AxisType type);
    ~qcp_axis() override;

private:
    qcp_axis_painter* painter_;
};

}  // namespace kelvora::kvoqt::plot::details
