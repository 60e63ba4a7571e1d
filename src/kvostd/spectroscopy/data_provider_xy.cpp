/*
 * Computes force curves from lines of the data set and hands them out along three paths. Signals
 * of the data set lead through update_pairs and calc_update_line to an emission, curve() returns a
 * pair straight to its caller, and the export gathers the current line's pairs into columns on the
 * worker. The paths meet in to_force and prepare_curve, which use the shared tss_ and so run under
 * mutex_. That mutex is not recursive, so it is released before a curve is emitted and before one
 * method calls another that locks it. Channels must be added before lines arrive: a phase lacking
 * either one yields no curve.
 */
#include "kvostd/spectroscopy/data_provider_xy.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/write_columns_csv.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

const char* const data_provider_xy_logger = "data_provider_xy";

}  // namespace

data_provider_xy::data_provider_xy(data_set& set)
    : data_set_(set),
      worker_(data_provider_xy_logger, [this](std::exception_ptr failure) { on_worker_exception(failure); }) {
    // The handlers capture this, so they are connected in the body, once every member including
    // the worker is constructed. From here on a signal of the data set may run one of them.
    connect_data_set();
}

data_provider_xy::~data_provider_xy() {
    // A handler running on another thread finishes before its connection is
    // gone; then the worker is stopped while everything an export uses
    // still exists.
    connections_.clear();
}

void data_provider_xy::connect_data_set() {
    connections_.add(data_set_.line_data_changed_.connect(
        [this](std::size_t line, data_set::phase p, data_set::signal s) { on_line_data_changed(line, p, s); }));
    // Selection and completion bypass the update flags and go straight to update_pairs. The data
    // set emits them for every phase and signal, and the filter in update_pairs reduces that to
    // one curve per fully configured phase.
    connections_.add(data_set_.line_selected_.connect([this](std::size_t line, data_set::phase p, data_set::signal s) {
        update_pairs(line, p, s, signal_type::selected);
    }));
    connections_.add(data_set_.line_completed_.connect([this](std::size_t line, data_set::phase p, data_set::signal s) {
        update_pairs(line, p, s, signal_type::completed);
    }));
    // Subscribers hear of the completion first; the re-selection then sends the current line's
    // curves out on curve_selected_. On a data set with a line count of 0, select_line returns
    // early and no curve follows.
    connections_.add(data_set_.data_completed_.connect([this] {
        data_completed_.emit();
        data_set_.select_line(data_set_.current_line());
    }));
    connections_.add(data_set_.reset_.connect([this] {
        reset_.emit();
        std::lock_guard lock(mutex_);
        tss_.clear_cache();
    }));
}

void data_provider_xy::add_x_channel(channel c) {
    std::lock_guard lock(mutex_);
    x_channels_.emplace(c.phase_, c.signal_);
}

void data_provider_xy::add_y_channel(channel c) {
    std::lock_guard lock(mutex_);
    y_channels_.emplace(c.phase_, c.signal_);
}

void data_provider_xy::set_spring_constant(double value) {
    set_conversion(tss_.spring_constant(), value);
}

void data_provider_xy::set_deflection_sensitivity(double value) {
    set_conversion(tss_.deflection_sensitivity(), value);
}

void data_provider_xy::set_conversion(double_calculator_property& factor, double value) {
    // Compared before the new value is stored, and exactly, without a tolerance. A NaN differs
    // from everything, itself included, so it counts as a change each time.
    const bool changed = factor.get_value() != value;
    factor.set_value(value, true);
    if (!changed) return;
    // Baselines fitted and everything computed from curves of the old
    // conversion would mix two calibrations in one map.
    {
        std::lock_guard lock(mutex_);
        tss_.clear_cache();
    }
    // Emitted after the cache is cleared and the lock released, so a slot that requests curves in
    // response gets baselines fitted with the new factor.
    reset_.emit();
}

double data_provider_xy::spring_constant() { return tss_.spring_constant().get_value(); }

double data_provider_xy::deflection_sensitivity() { return tss_.deflection_sensitivity().get_value(); }

std::vector<std::shared_ptr<calculators_properties>> data_provider_xy::calculator_properties() {
    return tss_.properties();
}

std::vector<double> data_provider_xy::to_force(const data_buffer& y_buffer, std::uint64_t line) {
    std::vector<double> values = y_buffer.compute_physical_line(line);
    // The unit is looked up for this line, not for the buffer as a whole, so each line is
    // converted by the unit it carries itself.
    const std::int32_t kind = y_buffer.physical(line).unit_.type_;
    if (kind == util::unit::volt) {
        const double k = tss_.spring_constant().get_value();
        // s is in the controller's unit: s * 0.1 is m/V.
        const double s = tss_.deflection_sensitivity().get_value();
        // With k = 0.2 and s = 1e-6, s * 0.1 is 1e-7 m/V and the factor 2e-8 N/V, so a deflection
        // of 2 V becomes 4e-8 N. For a line in metres only k applies: 3e-8 m gives 6e-9 N.
        const double factor = k * (s * 0.1);
        for (double& v : values) v *= factor;
    } else if (kind == util::unit::meter) {
        const double k = tss_.spring_constant().get_value();
        for (double& v : values) v *= k;
    }
    return values;
}

data_provider_xy::corrected_curve data_provider_xy::correct_tilt(const std::vector<double>& x,
                                                                 const std::vector<double>& force, std::uint64_t line,
                                                                 data_set::phase phase) {
    // The calculator keeps its previous results for an empty curve; those
    // belong to another line and must not be handed out as this one's.
    if (x.empty() || force.empty()) return {};
    // The results stay inside tss_ until the next correction replaces them, so the caller's lock
    // has to span this call and the copying of both results below.
    tss_.tilt_correction(x, force, line, phase);
    return {tss_.separation(), tss_.force()};
}

data_provider_xy::corrected_curve data_provider_xy::prepare_curve(data_set::phase phase, std::vector<double> x,
                                                                  std::vector<double> force, std::uint64_t line) {
    // Both vectors are turned together so that sample i of one still belongs to sample i of the
    // other: forces 9, 4, 0 become 0, 4, 9 and their positions follow. The parameters are taken by
    // value, which leaves the caller's data untouched.
    if (phase == data_set::phase::backward) {
        std::reverse(x.begin(), x.end());
        std::reverse(force.begin(), force.end());
    }
    return correct_tilt(x, force, line, phase);
}

std::optional<data_provider_xy::computed_curve> data_provider_xy::compute_update_line(std::uint64_t line,
                                                                                      channel x_channel,
                                                                                      channel y_channel) {
    // Held until the return, by which time the results have been copied out of tss_. The caller
    // can therefore emit them without the lock.
    std::lock_guard lock(mutex_);
    data_buffer& xb = data_set_.buffer(x_channel.phase_, x_channel.signal_);
    data_buffer& yb = data_set_.buffer(y_channel.phase_, y_channel.signal_);
    if (xb.line_count() == 0 || yb.line_count() == 0) return std::nullopt;

    corrected_curve corrected =
        prepare_curve(x_channel.phase_, xb.compute_physical_line(line), to_force(yb, line), line);
    const data_buffer::physical_type& y_scaling = yb.physical(line);
    computed_curve result;
    result.x = {std::move(corrected.separation), xb.physical(line)};
    result.y = {std::move(corrected.force), {y_scaling.min_, y_scaling.range_, util::unit{util::unit::newton}}};
    return result;
}

void data_provider_xy::calc_update_line(std::uint64_t line, channel x_channel, channel y_channel, signal_type type) {
    std::optional<computed_curve> computed = compute_update_line(line, x_channel, y_channel);
    if (!computed) return;

    curve_signal* target = nullptr;
    switch (type) {
        case signal_type::changed:
            target = &curve_changed_;
            break;
        case signal_type::selected:
            target = &curve_selected_;
            break;
        case signal_type::completed:
            target = &curve_completed_;
            break;
    }
    // Reached with a null target only when type was cast from a number that matches no enumerator,
    // since each enumerator has its own case above.
    if (!target) KVO_THROW(std::runtime_error("Invalid signal_type"));

    target->emit(static_cast<std::size_t>(line), std::move(computed->x), std::move(computed->y), x_channel, y_channel);
}

void data_provider_xy::update_pairs(std::size_t line, data_set::phase phase, data_set::signal signal,
                                    signal_type type) {
    // The pairs are taken under the lock and computed one by one afterwards,
    // each publishing its curve without the lock held.
    std::vector<std::pair<channel, channel>> pairs;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [xp, xs] : x_channels_) {
            // Only the x channel's signal is compared, so a notification for the y channel alone
            // selects nothing. As both maps hold one signal per phase, a call collects at most one
            // pair.
            if (xs != signal) continue;
            for (const auto& [yp, ys] : y_channels_) {
                if (yp == xp && yp == phase) pairs.push_back({{xp, xs}, {yp, ys}});
            }
        }
    }
    for (const auto& [x_channel, y_channel] : pairs) calc_update_line(line, x_channel, y_channel, type);
}

// Traced for one phase: the y notification sets y_updated_ and returns, as x is still missing. The
// x notification then completes the pair, update_pairs matches its signal, and the curve goes out
// on curve_changed_. In the reverse order the y notification completes the pair but matches no x
// channel, so the flags are cleared without a curve.
void data_provider_xy::on_line_data_changed(std::size_t line, data_set::phase phase, data_set::signal signal) {
    bool both = false;
    {
        std::lock_guard lock(mutex_);
        const auto x = x_channels_.find(phase);
        if (x != x_channels_.end() && x->second == signal) x_updated_ = true;
        const auto y = y_channels_.find(phase);
        if (y != y_channels_.end() && y->second == signal) y_updated_ = true;
        both = x_updated_ && y_updated_;
    }
    if (!both) return;

    // The lock above has ended by now, because update_pairs takes the mutex itself and the slots
    // it reaches may do so too.
    update_pairs(line, phase, signal, signal_type::changed);
    std::lock_guard lock(mutex_);
    x_updated_ = false;
    y_updated_ = false;
}

// Uses the same conversion and correction as the published curves, but returns the lines by value,
// so the caller holds nothing that a later computation could overwrite.
std::pair<data_provider_xy::data_line_physical, data_provider_xy::data_line_physical> data_provider_xy::curve(
    std::uint64_t line, data_set::phase phase) {
    std::lock_guard lock(mutex_);
    const auto x = x_channels_.find(phase);
    const auto y = y_channels_.find(phase);
    if (x == x_channels_.end() || y == y_channels_.end()) return {};

    data_buffer& xb = data_set_.buffer(phase, x->second);
    data_buffer& yb = data_set_.buffer(phase, y->second);
    // The force conversion comes first, so a line the deflection lacks
    // throws even when the buffers hold no lines at all.
    const std::vector<double> force = to_force(yb, line);
    if (xb.line_count() == 0 || yb.line_count() == 0) return {};

    corrected_curve corrected = prepare_curve(phase, xb.compute_physical_line(line), force, line);
    std::pair<data_line_physical, data_line_physical> result;
    result.first = {std::move(corrected.separation), {0.0, 0.0, xb.physical(line).unit_}};
    result.second = {std::move(corrected.force), {0.0, 0.0, util::unit{util::unit::newton}}};
    return result;
}

std::uint64_t data_provider_xy::line_count() const {
    return data_set_.loading() ? data_set_.current_line() : data_set_.line_count();
}

// The curves do not come back from this call directly: the data set emits line_selected_, whose
// handler publishes them on curve_selected_. A line beyond the data set is ignored there.
void data_provider_xy::select_line(std::uint64_t line) {
    data_set_.select_line(line);
}

void data_provider_xy::export_csv(const std::string& path) {
    // The path is captured by copy, as the task may run after the caller's string is gone.
    worker_.post([this, path] { run_export_csv(path); });
}

void data_provider_xy::run_export_csv(const std::string& path) {
    // Read once when the task starts, so the export takes the line that is current then, not at
    // the time of the request, and keeps it for every phase even if the selection moves on.
    const std::uint64_t line = data_set_.current_line();

    std::map<data_set::phase, data_set::signal> x_channels;
    std::map<data_set::phase, data_set::signal> y_channels;
    {
        // Copies let the loops below run without the lock, which is taken again for one curve at a
        // time so that handlers and curve() can get in between phases.
        std::lock_guard lock(mutex_);
        x_channels = x_channels_;
        y_channels = y_channels_;
    }

    auto progress = app_framework::app_progress::instance().add_item("Exporting XY Data to CSV");
    progress.set_step_count(static_cast<std::int32_t>(x_channels.size() * y_channels.size()));
    progress.start();
    const app_framework::finish_on_exit finish(progress);

    // Two columns per phase in ascending order of the phase value, separation before force: two
    // configured phases give columns 0 and 1, then 2 and 3.
    std::vector<std::vector<double>> columns;
    for (const auto& [xp, xs] : x_channels) {
        for (const auto& [yp, ys] : y_channels) {
            if (yp != xp) continue;
            {
                std::lock_guard lock(mutex_);
                data_buffer& xb = data_set_.buffer(xp, xs);
                data_buffer& yb = data_set_.buffer(xp, ys);
                if (xb.line_count() != 0 && yb.line_count() != 0) {
                    corrected_curve corrected =
                        prepare_curve(xp, xb.compute_physical_line(line), to_force(yb, line), line);
                    columns.push_back(std::move(corrected.separation));
                    columns.push_back(std::move(corrected.force));
                }
            }
            progress.step();
        }
    }

    // Written only after every curve has been computed, so a conversion that throws leaves the
    // file untouched, and without the mutex, so slow storage holds up no handler.
    write_columns_csv(path, columns);
}

// Boost's verbose diagnostic information: a standard exception shows its
// dynamic type as well as its message.
void data_provider_xy::on_worker_exception(std::exception_ptr failure) {
    std::string text;
    try {
        // Rethrown because the diagnostic function describes the exception being handled at that
        // moment; catch (...) also takes types not derived from std::exception.
        std::rethrow_exception(failure);
    } catch (...) {
        text = boost::current_exception_diagnostic_information(true);
    }
    util::log(util::log_level::error, data_provider_xy_logger, "Exception: " + text);
}

}  // namespace kelvora::kvostd::spectroscopy
