#include "kvoqt/plot/qcp_ticker_border.h"

#include <vector>

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/ui/sci_value.h"

namespace kelvora::kvoqt::plot::details {

qcp_ticker_border::qcp_ticker_border()
    : prefix_rule_([](double lower, double upper) { return common_prefix(std::vector<double>{lower, upper}); }) {}

tolvo::sigslot_connection qcp_ticker_border::connect_prefix_changed(
    std::function<void(kvostd::util::up::unit_prefix)> function) {
    return prefix_changed_.connect(std::move(function));
}

QVector<double> qcp_ticker_border::createTickVector(double /*tick_step*/, const QCPRange& range) {
    const kvostd::util::up::unit_prefix prefix = prefix_rule_(range.lower, range.upper);
    if (prefix != unit_prefix_) {
        unit_prefix_ = prefix;
        prefix_changed_.emit(prefix);
    }
    return {range.lower, range.upper};
}

QString qcp_ticker_border::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                        int /*precision*/) {
    return QString::fromStdString(ui::sci_value(tick, unit_, 2).number_text(unit_prefix_));
}

}  // namespace kelvora::kvoqt::plot::details
