/*
 * Gives the histogram's axes their tick steps, positions and labels. On the x axis
 * createTickVector also picks the SI prefix, which label() then uses, so the ticks come before
 * their labels. On a logarithmic axis ticks are exponents, and they are turned back into values
 * wherever a prefix or a text is made.
 */
#include "kvoqt/plot/histogram_axis_qt.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::plot {

namespace {

constexpr int label_decimals_linear = 2;
constexpr int label_decimals_logarithmic = 4;
// Past this the formatter adds no more digits.
constexpr int most_label_decimals = 16;

}  // namespace

histogram_x_axis_painter_qt::histogram_x_axis_painter_qt(QCustomPlot* parent_plot)
    : details::elided_axis_painter(parent_plot) {}

QPointF histogram_x_axis_painter_qt::getTickLabelDrawOffset(const TickLabelData& /*label_data*/) const {
    return {0.0, 0.0};
}

histogram_x_axis_qt::histogram_x_axis_qt(QCPAxisRect* axis_rect, AxisType type) : QCPAxis(axis_rect, type) {
    // The base constructor has already made a painter, and the base destructor deletes only the
    // one mAxisPainter points to, so the first would leak if it were merely replaced.
    delete mAxisPainter;
    painter_ = new histogram_x_axis_painter_qt(axis_rect->parentPlot());
    mAxisPainter = painter_;
}

// QCPAxis deletes the painter.
histogram_x_axis_qt::~histogram_x_axis_qt() = default;

histogram_x_axis_ticker_qt::histogram_x_axis_ticker_qt(std::function<void()> prefix_changed)
    : prefix_changed_(std::move(prefix_changed)) {}

double histogram_x_axis_ticker_qt::getTickStep(const QCPRange& range) {
    // A view of 100 with bins of 5 holds 20 bins; at a tick count of 5 that is 4 bins per tick, a
    // step of 20. Zoomed in below one bin the quotient is 0, and the lower limit of 1 keeps the
    // step above zero.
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
    // The owner's callback replots, and a replot comes back here, so calling it without a change
    // would never end. The new prefix is stored first because the callback reads it for the title.
    if (prefix != unit_prefix_) {
        unit_prefix_ = prefix;
        if (prefix_changed_) prefix_changed_();
    }
    return ticks;
}

QString histogram_x_axis_ticker_qt::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                                 int /*precision*/) {
    return label(tick, logarithmic_ ? label_decimals_logarithmic : label_decimals_linear);
}

QVector<QString> histogram_x_axis_ticker_qt::createLabelVector(const QVector<double>& ticks, const QLocale& locale,
                                                               QChar format_char, int precision) {
    QVector<QString> labels;
    QVector<int> decimals;
    for (double tick : ticks) {
        labels.push_back(getTickLabel(tick, locale, format_char, precision));
        decimals.push_back(logarithmic_ ? label_decimals_logarithmic : label_decimals_linear);
    }
    // Each round gives both labels of every pair that still reads the same
    // one decimal more. Two values d apart differ by the decimals of d, so
    // the rounds end there; equal ticks end at the formatter's limit.
    for (;;) {
        // Marks are collected for the whole row before a label changes, so a label caught in two
        // equal pairs still gains one decimal per round. 1.001, 1.004 and 1.3 start with the first
        // two alike; one round separates them and leaves 1.3 alone.
        QVector<bool> grow(ticks.size(), false);
        bool any = false;
        for (int i = 0; i + 1 < ticks.size(); ++i) {
            if (labels[i] != labels[i + 1]) continue;
            for (int k : {i, i + 1}) {
                if (decimals[k] >= most_label_decimals) continue;
                grow[k] = true;
                any = true;
            }
        }
        if (!any) break;
        for (int k = 0; k < ticks.size(); ++k) {
            if (!grow[k]) continue;
            labels[k] = label(ticks[k], ++decimals[k]);
        }
    }
    return labels;
}

QString histogram_x_axis_ticker_qt::label(double tick, int decimals) const {
    const double value = logarithmic_ ? std::pow(10.0, tick) : tick;
    return QString::fromStdString(ui::sci_value(value, unit_, decimals).number_text(unit_prefix_));
}

QVector<double> histogram_y_axis_ticker_qt::createTickVector(double tick_step, const QCPRange& range) {
    QVector<double> ticks;
    // A step that does not advance would never end the loop.
    if (!(tick_step > 0.0)) return ticks;
    // A step of 0.5 from 0 visits 0, 0.5, 1 and 1.5, which truncate to 0, 0, 1 and 1; the repeats
    // are dropped.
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
