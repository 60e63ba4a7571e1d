#include "kvoqt/plot/histogram_axis_qt.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::plot {

histogram_x_axis_painter_qt::histogram_x_axis_painter_qt(QCustomPlot* parent_plot)
    : QCPAxisPainterPrivate(parent_plot) {}

QPointF histogram_x_axis_painter_qt::getTickLabelDrawOffset(const TickLabelData& /*label_data*/) const {
    return {0.0, 0.0};
}

histogram_x_axis_qt::histogram_x_axis_qt(QCPAxisRect* axis_rect, AxisType type) : QCPAxis(axis_rect, type) {
    delete mAxisPainter;
    painter_ = new histogram_x_axis_painter_qt(axis_rect->parentPlot());
    mAxisPainter = painter_;
}

// QCPAxis deletes the painter.
histogram_x_axis_qt::~histogram_x_axis_qt() = default;

histogram_x_axis_ticker_qt::histogram_x_axis_ticker_qt(std::function<void()> prefix_changed)
    : prefix_changed_(std::move(prefix_changed)) {}

double histogram_x_axis_ticker_qt::getTickStep(const QCPRange& range) {
    const double bins_in_view = std::floor(range.size() / bin_width_);
    const double per_tick = std::max(1.0, std::ceil(bins_in_view / std::max(1, mTickCount)));
    return cleanMantissa(per_tick * bin_width_);
}

QVector<double> histogram_x_axis_ticker_qt::createTickVector(double tick_step, const QCPRange& range) {
    QVector<double> ticks = logarithmic_ ? tick_positions_ : QCPAxisTicker::createTickVector(tick_step, range);
    QVector<double> values = ticks;
    if (logarithmic_)
        std::transform(values.begin(), values.end(), values.begin(), [](double t) { return std::pow(10.0, t); });
    const auto prefix = common_prefix(values);
    if (prefix != unit_prefix_) {
        unit_prefix_ = prefix;
        if (prefix_changed_) prefix_changed_();
    }
    return ticks;
}

QString histogram_x_axis_ticker_qt::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                                 int /*precision*/) {
    const double value = logarithmic_ ? std::pow(10.0, tick) : tick;
    return QString::fromStdString(ui::sci_value(value, unit_, logarithmic_ ? 4 : 2).number_text(unit_prefix_));
}

QVector<double> histogram_y_axis_ticker_qt::createTickVector(double tick_step, const QCPRange& range) {
    QVector<double> ticks;
    // A step that does not advance would never end the loop.
    if (!(tick_step > 0.0)) return ticks;
    for (double c = std::max(range.lower, 0.0); c < range.upper; c += tick_step) {
        const double whole = std::trunc(c);
        if (ticks.isEmpty() || ticks.back() != whole) ticks.push_back(whole);
    }
    return ticks;
}

QString histogram_y_axis_ticker_qt::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                                 int /*precision*/) {
    return QString::number(static_cast<long long>(tick));
}

}  // namespace kelvora::kvoqt::plot
