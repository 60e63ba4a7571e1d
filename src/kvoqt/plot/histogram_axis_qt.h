#pragma once

// The histogram's bottom axis and its two tickers.
//
// histogram_x_axis_qt draws every tick label with its left edge at its tick
// (the painter's draw offset is (0, 0)), so that a label begins where its bin
// edge is. Its painter starts from QCustomPlot's painter defaults; paddings
// set before it was installed are gone. The axis owns the painter. Its title
// elides as every plot's axis title does.
//
// histogram_x_axis_ticker_qt: on a linear axis the step is a readable number
// of whole bins (the ticks begin at the tick origin, the first bin's lower
// edge); on a logarithmic axis the ticks are the stored decade edges whatever
// the zoom. Labels show the value alone in the one SI prefix chosen from the
// ticks; a new prefix makes the owner rebuild its titles. The bin width is 1
// until the owner's first build, so the empty plot steps soundly. Labels
// carry 2 decimals (4 on a logarithmic axis); two neighbouring labels that
// would read the same (a step of one 5 mN/m bin shows 0.255 and 0.26 both as
// "0.26") each take one decimal more until they differ, which they do by the
// decimals that their distance needs. Labels that differ from their
// neighbours keep their decimals.
//
// histogram_y_axis_ticker_qt counts in whole numbers from 0, each once.

#include <functional>
#include <string>

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvoqt::plot {

class histogram_x_axis_painter_qt : public details::elided_axis_painter {
public:
    explicit histogram_x_axis_painter_qt(QCustomPlot* parent_plot);

    QPointF getTickLabelDrawOffset(const TickLabelData& label_data) const override;
};

class histogram_x_axis_qt : public QCPAxis {
public:
    histogram_x_axis_qt(QCPAxisRect* axis_rect, AxisType type);
    ~histogram_x_axis_qt() override;

    histogram_x_axis_painter_qt* painter() const { return painter_; }

private:
    histogram_x_axis_painter_qt* painter_;
};

class histogram_x_axis_ticker_qt : public QCPAxisTicker {
public:
    // Called on the drawing thread when the labels' prefix changes.
    explicit histogram_x_axis_ticker_qt(std::function<void()> prefix_changed = {});

    const std::string& unit() const { return unit_; }
    void set_unit(const std::string& unit) { unit_ = unit; }
    kvostd::util::up::unit_prefix unit_prefix() const { return unit_prefix_; }
    double bin_width() const { return bin_width_; }
    void set_bin_width(double width) { bin_width_ = width; }
    const QVector<double>& tick_positions() const { return tick_positions_; }
    void set_tick_positions(const QVector<double>& positions) { tick_positions_ = positions; }
    bool logarithmic() const { return logarithmic_; }
    void set_logarithmic(bool on) { logarithmic_ = on; }

    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tick_step, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale, QChar format_char,
                                       int precision) override;

private:
    QString label(double tick, int decimals) const;

    std::string unit_;
    kvostd::util::up::unit_prefix unit_prefix_ = kvostd::util::up::automatic;
    double bin_width_ = 1.0;
    QVector<double> tick_positions_;
    bool logarithmic_ = false;
    std::function<void()> prefix_changed_;
};

class histogram_y_axis_ticker_qt : public QCPAxisTicker {
public:
    QVector<double> createTickVector(double tick_step, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;
};

}  // namespace kelvora::kvoqt::plot
