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

namespace {

// Two decimals, as any label of the program; more only to tell ends apart.
constexpr int border_label_precision = 2;
// The most the number texts show (format_number's own limit).
constexpr int border_label_most_precision = 16;

}  // namespace

QVector<double> qcp_ticker_border::createTickVector(double /*tick_step*/, const QCPRange& range) {
    use_prefix(labelled_ ? prefix_rule_(range.lower, range.upper) : kvostd::util::up::automatic);
    precision_ = border_label_precision;
    while (range.lower != range.upper && precision_ < border_label_most_precision &&
           label_text(range.lower, precision_) == label_text(range.upper, precision_))
        ++precision_;
    return {range.lower, range.upper};
}

QString qcp_ticker_border::getTickLabel(double tick, const QLocale& /*locale*/, QChar /*format_char*/,
                                        int /*precision*/) {
    // A blank keeps the room a number takes, so the plot beside the scale
    // keeps its size whether the scale shows numbers or not.
    if (!labelled_) return QStringLiteral(" ");
    return QString::fromStdString(label_text(tick, precision_));
}

void qcp_ticker_border::use_prefix(kvostd::util::up::unit_prefix prefix) {
    if (prefix == unit_prefix_) return;
    unit_prefix_ = prefix;
    prefix_changed_.emit(prefix);
}

std::string qcp_ticker_border::label_text(double tick, int precision) const {
    return ui::sci_value(tick, unit_, precision).number_text(unit_prefix_);
}

}  // namespace kelvora::kvoqt::plot::details
