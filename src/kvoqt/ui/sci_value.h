#pragma once

// The value record behind every unit-aware number on the screen: a double in
// base units with limits, a unit text, a display precision and an SI prefix
// that is either fixed or chosen from the value ("automatic", 17).
//
// The record steps itself (arrow keys, wheel), reads typed text back and
// writes its display text ("12.3 mV", "21.46 °C", "5%"). Values outside the
// limits are brought to the nearest limit silently; a record that is not
// real-valued rounds value and limits to integers, halves away from zero.
// Prefixes are the integers of kvostd::util::up::unit_prefix (0 yotta ... 8
// none ... 16 yocto). No Qt and no locking: a record belongs to one thread.

#include <string>
#include <vector>

namespace kelvora::kvoqt::ui {

class sci_value {
public:
    static constexpr int automatic_prefix = 17;
    static constexpr int no_prefix = 8;

    sci_value();
    sci_value(double value, std::string unit, int precision);
    // Copies every setting, then stores the value anew under them.
    sci_value(const sci_value& other);
    sci_value& operator=(const sci_value& other);

    double value() const { return value_; }
    // Limits, rounds and stores; returns what was stored.
    double set_value(double x);
    double default_value() const { return default_value_; }

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    void set_minimum(double minimum);
    void set_maximum(double maximum);

    // Sets the minimum precision too: stepping never shows fewer digits.
    void set_precision(int precision);
    int precision() const { return precision_; }

    // Takes effect with the next set_value.
    void set_real_valued(bool real_valued) { real_valued_ = real_valued; }
    bool real_valued() const { return real_valued_; }

    // 0 and 1 decade steps (1 ten times finer), 2 doubling, 3 steps of 0.1,
    // 4 steps of 1, 5 odd integers; anything else decade steps a hundred
    // times finer.
    void set_step_mode(int mode) { step_mode_ = mode; }
    int step_mode() const { return step_mode_; }

    const std::string& unit() const { return unit_; }
    void set_unit(std::string unit) { unit_ = std::move(unit); }

    int unit_prefix() const { return unit_prefix_; }
    // Refused unless automatic or allowed.
    void set_unit_prefix(int prefix);
    const std::vector<int>& allowed_prefixes() const { return allowed_prefixes_; }
    void set_allowed_prefixes(std::vector<int> prefixes) { allowed_prefixes_ = std::move(prefixes); }
    bool prefix_allowed(int prefix) const;

    // Empty, "%", "°" and "°C" stand without prefix.
    bool takes_prefix() const;

    // The number shown with `current_prefix` stays and now means
    // `new_prefix`: 5 mV read in micro becomes 5 µV.
    void rescale_to_prefix(int new_prefix, int current_prefix);

    double step_size(bool up) const;
    double step_up();
    double step_down();

    // Reads typed text ("2*3 m", "5 µ", "1e-3"); false for unreadable text,
    // which leaves the record as it was. A fixed prefix follows the typed one.
    // True when the typed value differs from the value held, compared before
    // limiting.
    bool parse(const std::string& text);

    std::string to_string() const;
    // The number alone, in `prefix` (17 chooses it), for tick labels.
    std::string number_text(int prefix) const;
    static std::string prefix_text(int prefix);

private:
    double limited(double x) const;
    double step(bool up);

    double value_ = 0.0;
    double default_value_ = 0.0;
    double minimum_;
    double maximum_;
    std::string unit_;
    int precision_ = 2;
    int minimum_precision_ = 2;
    int unit_prefix_ = automatic_prefix;
    std::vector<int> allowed_prefixes_;
    int step_mode_ = 1;
    bool real_valued_ = true;
};

}  // namespace kelvora::kvoqt::ui
