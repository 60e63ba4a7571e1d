#pragma once

// The ticker of the force-curve plot's two axes: QCustomPlot places the
// ticks, and all labels of an axis share one SI prefix, the one most tick
// values would choose, so that 1.5e-9 m reads "1.5" under an axis titled in
// nm. When the prefix changes the owner plot rebuilds its axis titles; the
// labels show the number alone, with at most three fraction digits.
//
// Used on the GUI thread only, like the axis it serves.

#include <string>

#include "kvoqt/plot/qcustomplot_include.h"
#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvoqt::plot {

class plot_qt;

class xy_line_axis_ticker_qt : public QCPAxisTicker {
public:
    // `owner` is told when the prefix changes; not owned.
    explicit xy_line_axis_ticker_qt(plot_qt* owner);

    const std::string& unit() const { return unit_; }
    void set_unit(const std::string& unit) { unit_ = unit; }
    kvostd::util::up::unit_prefix unit_prefix() const { return unit_prefix_; }

    QVector<double> createTickVector(double tick_step, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;

private:
    std::string unit_;
    kvostd::util::up::unit_prefix unit_prefix_ = kvostd::util::up::automatic;
    plot_qt* owner_;
};

}  // namespace kelvora::kvoqt::plot
