/*
 * Keeps a number inside its limits and governs how it is typed, stepped and printed. Typing,
 * stepping, rescaling, copying and moving a limit all end in set_value, which clamps and rounds
 * through limited(), so settings must be stored before the value. Stepping derives its size from
 * the value held and may move the display precision or a fixed prefix along with it. Text is read
 * and written by shared helpers that are given the record's unit.
 */
#include "kvoqt/ui/sci_value.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kvostd/util/format_value.h"
#include "kvostd/util/parse_value_text.h"
#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvoqt::ui {

namespace up = kvostd::util::up;

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;
// Doubles from here on have no fraction and no 64-bit integer image.
constexpr double integer_limit = 9223372036854775808.0;

// The record's integers and the enumeration share one numbering, so a cast is enough; 17, the
// automatic prefix, passes through the same way.
up::unit_prefix as_prefix(int prefix) { return static_cast<up::unit_prefix>(prefix); }

double factor(int prefix) { return up::prefix_factor(as_prefix(prefix)); }

std::vector<up::unit_prefix> as_prefixes(const std::vector<int>& prefixes) {
    std::vector<up::unit_prefix> result;
    result.reserve(prefixes.size());
    for (int prefix : prefixes) result.push_back(as_prefix(prefix));
    return result;
}

// Whether the integral part is odd; values without a 64-bit image count as
// even.
bool truncates_to_odd(double x) {
    // The negated comparison also catches NaN. Casting such a value, or one beyond 64 bits, to an
    // integer would be undefined behaviour.
    if (!(std::fabs(x) < integer_limit)) return false;
    return static_cast<std::int64_t>(x) % 2 != 0;
}

// A step of about a tenth (power 1) or a whole (power 0) of the value's
// leading decade. A step toward zero from a value that starts with "10"
// takes the next finer decade, so 1.0 steps down to 0.99 and not to 0.9.
double decade_step(double value, int power, bool up, bool real_valued) {
    // The tiny addend keeps log10 finite when the value is zero.
    const double a = std::fabs(value) + machine_epsilon;
    const double d = std::floor(std::log10(a));
    const bool toward_zero = (value > 0 && !up) || (value < 0 && up);
    // The quotient holds the two leading digits. With power 1, 12 steps down by 1, but 10.5 gives
    // 10 here and steps down by 0.1.
    if (toward_zero && std::floor(a / std::pow(10.0, d - 1)) == 10.0) ++power;
    const double r = std::pow(10.0, d - power);
    if (real_valued) return r;
    return std::max(1.0, std::ceil(r));
}

}  // namespace

// The list holds 0 to 16 only; automatic is not in it, which is why set_unit_prefix tests for it
// separately.
sci_value::sci_value() : minimum_(-DBL_MAX), maximum_(DBL_MAX) {
    allowed_prefixes_.reserve(17);
    for (int prefix = 0; prefix < 17; ++prefix) allowed_prefixes_.push_back(prefix);
}

sci_value::sci_value(double value, std::string unit, int precision) : sci_value() {
    default_value_ = value;
    unit_ = std::move(unit);
    precision_ = precision;
    set_value(value);
}

// A copy can differ from its source: if 2.5 was stored and the record was then switched to
// integers, the source still holds 2.5 and the copy holds 3.
sci_value::sci_value(const sci_value& other)
    : value_(other.value_),
      default_value_(other.default_value_),
      minimum_(other.minimum_),
      maximum_(other.maximum_),
      unit_(other.unit_),
      precision_(other.precision_),
      minimum_precision_(other.minimum_precision_),
      unit_prefix_(other.unit_prefix_),
      allowed_prefixes_(other.allowed_prefixes_),
      step_mode_(other.step_mode_),
      real_valued_(other.real_valued_) {
    set_value(other.value_);
}

sci_value& sci_value::operator=(const sci_value& other) {
    if (this == &other) return *this;
    minimum_ = other.minimum_;
    maximum_ = other.maximum_;
    unit_ = other.unit_;
    precision_ = other.precision_;
    minimum_precision_ = other.minimum_precision_;
    step_mode_ = other.step_mode_;
    real_valued_ = other.real_valued_;
    unit_prefix_ = other.unit_prefix_;
    allowed_prefixes_ = other.allowed_prefixes_;
    default_value_ = other.default_value_;
    set_value(other.value_);
    return *this;
}

// In mode 5 an even result moves down to the odd number below: 7.6 rounds to 8 and is stored as 7.
double sci_value::limited(double x) const {
    if (x < minimum_) x = minimum_;
    else if (x > maximum_) x = maximum_;
    if (!real_valued_) {
        x = std::round(x);
        if (step_mode_ == 5 && !truncates_to_odd(x) && std::fabs(x) < integer_limit) x -= 1.0;
    }
    return x;
}

double sci_value::set_value(double x) {
    value_ = limited(x);
    return value_;
}

void sci_value::set_minimum(double minimum) {
    minimum_ = real_valued_ ? minimum : std::round(minimum);
    set_value(value_);
}

// The value held is limited again at once. One that a narrower limit pulled in does not return
// when the limit is widened.
void sci_value::set_maximum(double maximum) {
    maximum_ = real_valued_ ? maximum : std::round(maximum);
    set_value(value_);
}

void sci_value::set_precision(int precision) {
    precision_ = precision;
    minimum_precision_ = precision;
}

bool sci_value::prefix_allowed(int prefix) const {
    return std::find(allowed_prefixes_.begin(), allowed_prefixes_.end(), prefix) != allowed_prefixes_.end();
}

void sci_value::set_unit_prefix(int prefix) {
    if (prefix == automatic_prefix || prefix_allowed(prefix)) unit_prefix_ = prefix;
}

bool sci_value::takes_prefix() const {
    return !(unit_.empty() || unit_ == "%" || unit_ == "\xC2\xB0" || unit_ == "\xC2\xB0" "C");
}

// Only the value changes, not unit_prefix_. Call this before set_unit_prefix: once the fixed
// prefix equals new_prefix, the first test returns and the number is not rescaled.
void sci_value::rescale_to_prefix(int new_prefix, int current_prefix) {
    if (new_prefix == unit_prefix_ || !takes_prefix() || !prefix_allowed(new_prefix)) return;
    set_value(value_ / factor(current_prefix) * factor(new_prefix));
}

double sci_value::step_size(bool up) const {
    switch (step_mode_) {
        case 0:
            return decade_step(value_, 0, up, real_valued_);
        case 1:
            return decade_step(value_, 1, up, real_valued_);
        case 2:
            return up ? value_ : value_ / 2.0;
        case 3:
            // A step that would land exactly on zero is made slightly longer, so a real-valued
            // record goes from 0.1 past zero to about -0.01. Mode 4 does the same with 1.01.
            return (up ? value_ + 0.1 : value_ - 0.1) == 0.0 ? 0.11 : 0.1;
        case 4:
            return (up ? value_ + 1.0 : value_ - 1.0) == 0.0 ? 1.01 : 1.0;
        case 5:
            // Both sizes lead to an odd number: 5 goes to 7 or 3, and a leftover 4 to 7 or 1.
            return truncates_to_odd(value_) ? 2.0 : 3.0;
        default:
            return decade_step(value_, 2, up, real_valued_);
    }
}

double sci_value::step(bool up) {
    const double s = step_size(up);
    if (step_mode_ == 0 || step_mode_ == 1) {
        const double prefix_factor = unit_prefix_ == automatic_prefix ? 1.0 : factor(unit_prefix_);
        const double resolution = prefix_factor * std::pow(10.0, -precision_);
        // A step no larger than the last digit shown needs another digit. With milli fixed and
        // precision 2 the resolution is 1e-5, so 5 mV stepping by 1e-4 keeps its digits.
        if (s <= resolution) {
            // A unit without prefixes cannot show finer digits through the
            // precision alone once a prefix is fixed; the prefix moves instead.
            if (!takes_prefix() && unit_prefix_ != automatic_prefix)
                unit_prefix_ = up::smaller_prefix(as_prefix(unit_prefix_));
            else
                ++precision_;
        } else if (precision_ > minimum_precision_) {
            --precision_;
        }
    }
    return set_value(up ? value_ + s : value_ - s);
}

double sci_value::step_up() { return step(true); }

double sci_value::step_down() { return step(false); }

bool sci_value::parse(const std::string& text) {
    const up::parse_result parsed = up::parse_value_text(text, unit_, as_prefix(unit_prefix_));
    if (!parsed.ok) return false;
    // Compared before set_value overwrites the old value. With a maximum of 10 already held,
    // typing 12 returns true although 10 stays.
    const bool changed = parsed.value != value_;
    set_value(parsed.value);
    if (unit_prefix_ != automatic_prefix) unit_prefix_ = parsed.prefix;
    return changed;
}

std::string sci_value::to_string() const {
    return up::format_value(value_, precision_, as_prefix(unit_prefix_), as_prefixes(allowed_prefixes_), unit_);
}

std::string sci_value::number_text(int prefix) const {
    return up::format_number(value_, precision_, as_prefix(prefix), as_prefixes(allowed_prefixes_), unit_);
}

std::string sci_value::prefix_text(int prefix) { return up::prefix_symbol(as_prefix(prefix)); }

}  // namespace kelvora::kvoqt::ui
