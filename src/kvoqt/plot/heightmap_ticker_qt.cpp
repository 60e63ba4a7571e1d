/*
 * Places one axis's two end ticks and writes their labels. createTickVector also stores the prefix
 * that getTickLabel reads, so ticks have to be made before labels.
 */
#include "kvoqt/plot/heightmap_ticker_qt.h"

#include <algorithm>

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::plot {

namespace {
// Digits after the point of a tick label.
constexpr int label_precision = 2;
}  // namespace

void heightmap_ticker_qt::set_data_range(double lower, double upper) {
    data_lower_ = std::min(lower, upper);
    data_upper_ = std::max(lower, upper);
}

QVector<double> heightmap_ticker_qt::createTickVector(double /*tick_step*/, const QCPRange& range) {
    // With a grid from 0 to 50 and a view from -10 to 30, the ticks stand at 0 and 30.
    const QVector<double> ticks{std::max(range.lower, data_lower_), std::min(data_upper_, range.upper)};
    unit_prefix_ = common_prefix(ticks);
    return ticks;
}

QString heightmap_ticker_qt::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                          int /*precision*/) {
    return QString::fromStdString(ui::sci_value(tick, unit_, label_precision).number_text(unit_prefix_));
}

}  // namespace kelvora::kvoqt::plot
