/*
 * Labels the ticks QCustomPlot has placed with numbers in one common prefix. createTickVector has
 * to run before getTickLabel, which formats with the prefix stored there.
 */
#include "kvoqt/plot/xy_line_axis_ticker_qt.h"

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::plot {

namespace {
// Digits after the point of a tick label.
constexpr int ticker_label_precision = 3;
}  // namespace

xy_line_axis_ticker_qt::xy_line_axis_ticker_qt(plot_qt* owner) : owner_(owner) {}

QVector<double> xy_line_axis_ticker_qt::createTickVector(double tick_step, const QCPRange& range) {
    QVector<double> ticks = QCPAxisTicker::createTickVector(tick_step, range);
    const kvostd::util::up::unit_prefix prefix = common_prefix(ticks);
    if (prefix != unit_prefix_) {
        // Stored before the owner is told, because the owner reads unit_prefix() back while it
        // rebuilds its titles; comparing first spares that work when the prefix stays.
        unit_prefix_ = prefix;
        if (owner_ != nullptr) owner_->update_axis_labels();
    }
    return ticks;
}

QString xy_line_axis_ticker_qt::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                             int /*precision*/) {
    return QString::fromStdString(ui::sci_value(tick, unit_, ticker_label_precision).number_text(unit_prefix_));
}

}  // namespace kelvora::kvoqt::plot
