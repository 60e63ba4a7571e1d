#pragma once

// The ticker of the height map's x and y axes: exactly two ticks, at the
// first and the last grid coordinate, each kept inside the visible range, so
// that the axis names the extent of the measured grid and nothing else. The
// labels show the number alone in the one SI prefix both ticks share.
//
// Used on the GUI thread only, like the axis it serves.

#include <string>

#include "kvoqt/plot/qcustomplot_include.h"
#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvoqt::plot {

class heightmap_ticker_qt : public QCPAxisTicker {
public:
    // The grid's first and last coordinate, in either order.
    void set_data_range(double lower, double upper);
    double data_lower() const { return data_lower_; }
    double data_upper() const { return data_upper_; }

    const std::string& unit() const { return unit_; }
    void set_unit(const std::string& unit) { unit_ = unit; }
    kvostd::util::up::unit_prefix unit_prefix() const { return unit_prefix_; }

    QVector<double> createTickVector(double tick_step, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;

private:
    double data_lower_ = 0.0;
    double data_upper_ = 0.0;
    std::string unit_;
    kvostd::util::up::unit_prefix unit_prefix_ = kvostd::util::up::automatic;
};

}  // namespace kelvora::kvoqt::plot
