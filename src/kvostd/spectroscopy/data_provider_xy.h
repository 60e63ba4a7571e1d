#pragma once

// Turns the raw lines of a data set into force curves: tip-sample separation
// (m) against tilt-free force (N), one curve per line and phase.
//
// Each phase pairs an x channel (the z position) with a y channel (the
// deflection); the workflow configures forward and backward, the pause
// phases stay without curves. For a line the deflection is converted to
// force:
//     deflection in "V"   force = deflection * k * (s * 0.1)
//     deflection in "m"   force = deflection * k
//     anything else       taken as force already
// with k the spring constant and s the deflection sensitivity in the
// controller's unit (ten times m/V, so s * 0.1 is m/V), and the pair
// goes through the tilt correction (calculator_to_tss), which cuts the curve
// at its force maximum, removes the baseline tilt and subtracts the
// cantilever deflection from the position.
//
// The backward phase is stored in time order, starting in contact at its
// force maximum. Its samples are reversed before the tilt correction, so it
// too runs from the free cantilever into the sample and is cut at its
// maximum: without that the cut would keep the whole retract, and the
// calculators would look for a contact point on a curve that leaves contact.
// The curve is published in that order; drawn, it is the same line.
//
// Curves are published on one signal per reason:
//   curve_changed_    a line's data were written with notification. The
//                     pair is computed when the notification of its x
//                     channel finds both channels updated, so a producer
//                     writes y before x; the two "updated" flags are shared
//                     by every phase and line, which makes each phase's
//                     curve computed once per line.
//   curve_selected_   the data set selected a line (also after
//                     data_completed_, which re-selects the current line)
//   curve_completed_  the data set announced a line as complete
// The published x line carries the x channel's scaling, the y line the
// deflection's minimum and range with the unit "N". reset_ and
// data_completed_ repeat the data set's; a reset also forgets the fitted
// baselines, so changed tilt settings apply from then on. A changed spring
// constant or deflection sensitivity emits reset_ too.
//
// curve() computes the same pair on request (for providers that evaluate
// every curve); its lines carry min 0, range 0 and the units only. A phase
// without both channels gives two empty lines with never-set scalings.
//
// A line whose position or deflection holds no samples (not acquired yet)
// gives a curve with empty values, wherever it is published or exported.
//
// export_csv writes the current line's curves on the worker
// "data_provider_xy": per configured phase a separation and a force column,
// reported as the progress item "Exporting XY Data to CSV". A data set
// without lines writes no file. What an export throws is logged under
// "data_provider_xy" and the worker goes on.
//
// Threads: the handlers run on the thread that emits the data set's signals,
// curve() and line_count() on their caller's, exports on the worker. One
// mutex serialises every computation (the force conversion, the tilt
// correction and the copying of its results) and the update flags. Signals
// are emitted after it is released, so a slot may call curve(), line_count()
// or select_line(). No slot runs while the mutex is held, so a caller may
// hold a lock of its own around curve() even when its slots take that lock.
// The data set is read under its own discipline: a line is read only after
// it was announced and is not rewritten meanwhile.
//
// A line that the deflection buffer lacks throws from the force conversion:
// out of a handler into the data set's emitting call, out of curve() to its
// caller. The data set must outlive the provider.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/calculator_to_tss.h"
#include "kvostd/spectroscopy/calculators_properties.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_xy : util::non_copyable {
public:
    struct channel {
        data_set::phase phase_ = data_set::phase::forward;
        data_set::signal signal_ = data_set::signal::deflection;

        friend bool operator==(const channel&, const channel&) = default;
    };

    // Names the signal a computed curve is published on.
    enum class signal_type : std::int32_t {
        changed = 0,
        selected = 1,
        completed = 2,
    };

    using data_line_physical = data_buffer::data_line_physical;
    using curve_signal = tolvo::sigslot_unorderedslots::signal<void(
        std::size_t line, data_line_physical x, data_line_physical y, channel x_channel, channel y_channel)>;
    using plain_signal = tolvo::sigslot_unorderedslots::signal<void()>;

    curve_signal curve_changed_;
    plain_signal reset_;
    curve_signal curve_selected_;
    curve_signal curve_completed_;
    plain_signal data_completed_;

    // Connects to the data set at once.
    explicit data_provider_xy(data_set& set);
    ~data_provider_xy();

    // The first channel given for a phase stays.
    void add_x_channel(channel c);
    void add_y_channel(channel c);

    // A value that differs from the one in use makes every curve one of
    // another calibration: the fitted baselines are forgotten and reset_ is
    // emitted, so that nothing computed from the old curves stays.
    void set_spring_constant(double value);
    // In the controller's unit, ten times m/V (deflection_sensitivity_unit.h).
    // As set_spring_constant.
    void set_deflection_sensitivity(double value);
    // The values the force conversion uses now.
    double spring_constant();
    double deflection_sensitivity();

    // The tilt-correction settings, for the analysis set-up view.
    std::vector<std::shared_ptr<calculators_properties>> calculator_properties();

    // Computes the curve of (x channel, y channel) of a line and publishes it
    // on the signal of `type`. Nothing happens while either buffer has no
    // lines; a type outside the enumeration throws "Invalid signal_type"
    // after the computation, and nothing is published.
    void calc_update_line(std::uint64_t line, channel x_channel, channel y_channel, signal_type type);

    // The curve (x, y) of a line of a phase.
    std::pair<data_line_physical, data_line_physical> curve(std::uint64_t line, data_set::phase phase);

    // The lines a consumer may iterate: while the data set is loading, those
    // before the line being written.
    std::uint64_t line_count() const;

    void select_line(std::uint64_t line);

    // Posts the export of the current line's curves to `path` (UTF-8) and
    // returns at once.
    void export_csv(const std::string& path);

private:
    struct computed_curve {
        data_line_physical x;
        data_line_physical y;
    };
    struct corrected_curve {
        std::vector<double> separation;
        std::vector<double> force;
    };

    void connect_data_set();
    void on_line_data_changed(std::size_t line, data_set::phase phase, data_set::signal signal);
    void update_pairs(std::size_t line, data_set::phase phase, data_set::signal signal, signal_type type);
    std::optional<computed_curve> compute_update_line(std::uint64_t line, channel x_channel, channel y_channel);
    void run_export_csv(const std::string& path);
    void set_conversion(double_calculator_property& factor, double value);
    void on_worker_exception(std::exception_ptr failure);

    // All three need mutex_ held. An empty x or y line gives an empty curve.
    std::vector<double> to_force(const data_buffer& y_buffer, std::uint64_t line);
    corrected_curve correct_tilt(const std::vector<double>& x, const std::vector<double>& force, std::uint64_t line,
                                 data_set::phase phase);
    // The curve of a phase in approach orientation, tilt-corrected.
    corrected_curve prepare_curve(data_set::phase phase, std::vector<double> x, std::vector<double> force,
                                  std::uint64_t line);

    data_set& data_set_;
    std::map<data_set::phase, data_set::signal> x_channels_;
    std::map<data_set::phase, data_set::signal> y_channels_;
    calculator_to_tss tss_;
    bool x_updated_ = false;
    bool y_updated_ = false;
    // Guards the maps, tss_ and the flags.
    std::mutex mutex_;
    tolvo::sigslot_scoped_connections connections_;
    // Last: stopped first, while everything its export uses still exists.
    mt::active_thread_object worker_;
};

}  // namespace kelvora::kvostd::spectroscopy
