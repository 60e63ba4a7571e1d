#pragma once

// The ticker of a colour scale: exactly two ticks, at the ends of the range,
// labelled with numbers alone in one prefix that the axis title carries
// ("1" and "4" for 1 mN to 4 mN, titled "mN"). The prefix is chosen from the
// two ends each time the ticks are made; a new one is announced on the
// prefix-changed signal, on the thread that draws. The labels carry two
// decimals, or as many more as it takes to tell two different ends apart
// (982.70 kPa to 982.78 kPa reads 0.9827 and 0.9828 MPa, not 0.98 twice).
//
// A scale that has no range to show (a map without values) is set
// unlabelled: blank labels, and no prefix (the automatic one, announced
// like any other), until it is labelled again.

#include <functional>
#include <string>

#include "kvoqt/plot/qcustomplot_include.h"
#include "kvostd/util/unit_prefix.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::plot::details {

class qcp_ticker_border : public QCPAxisTicker {
public:
    using prefix_rule = std::function<kvostd::util::up::unit_prefix(double lower, double upper)>;

    qcp_ticker_border();

    const std::string& unit() const { return unit_; }
    void set_unit(const std::string& unit) { unit_ = unit; }
    kvostd::util::up::unit_prefix unit_prefix() const { return unit_prefix_; }
    bool labelled() const { return labelled_; }
    // Takes effect when the axis next makes its ticks.
    void set_labelled(bool labelled) { labelled_ = labelled; }

    tolvo::sigslot_connection connect_prefix_changed(std::function<void(kvostd::util::up::unit_prefix)> function);

    QVector<double> createTickVector(double tick_step, const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override;

private:
    void use_prefix(kvostd::util::up::unit_prefix prefix);
    std::string label_text(double tick, int precision) const;

    std::string unit_;
    // Decimals of the labels of the range the ticks were last made for.
    int precision_ = 2;
    bool labelled_ = true;
    kvostd::util::up::unit_prefix unit_prefix_ = kvostd::util::up::automatic;
    tolvo::sigslot_unorderedslots::signal<void(kvostd::util::up::unit_prefix)> prefix_changed_;
    prefix_rule prefix_rule_;
};

}  // namespace kelvora::kvoqt::plot::details
