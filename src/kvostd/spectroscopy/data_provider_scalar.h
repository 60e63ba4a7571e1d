#pragma once

// Turns every force curve of an XY provider into one number per scalar
// calculator: the adhesion "Minimum" (N), the "Slope" of the contact region
// (N/m), "Young's Modulus E" (Pa), the "Contact Point" (m) and the
// "Indentation Depth" (m), in this fixed order.
//
// Bound to its source with set_source, the provider evaluates the curves the
// source publishes and passes the results on through nine signals:
//   curve changed    every calculator's cache cleared first (so the
//                    elasticity calculators refit, once), then per
//                    calculator: value_updated_, then
//                    fit_updated_ when it returned a model curve
//   curve selected   line_selected_, then per calculator selected_value_
//                    and selected_fit_; caches are kept
//   curve completed  line_value_ per calculator; caches kept, no model curves
//   reset            every cache cleared, then values_reset_
//   data completed   calculation_finished_ for each of the 4 phases x 2
//                    signals x 5 calculators, with a null context
// On these paths the results carry the y channel's phase and signal, a null
// context, and the curve key y phase * 2^18 + line (the elasticity fits are
// cached under it). Model curves come as lines whose values are the model's
// positions and forces and whose scalings are those of the measured lines.
//
// recalculate evaluates one calculator over every curve of a phase on the
// worker "data_provider_scalar": calculation_started_, line_value_ per
// curve, calculation_finished_, reported as the progress item "Force Curve
// Analysis: Running: <name>" with one step per line. export_csv writes one
// calculator's values over every curve of a phase to a file, one value per
// line ("%g" form, classic locale, "\n" after each; an empty data set gives
// an empty file), reported as "Exporting Colormap Data to CSV: <name>".
// Both key the curves phase * line count + line and neither clears caches.
// They read the source's line count when they start. Both calculate the
// curves in parallel, each curve on one thread of a pool of at most the
// cores the worker may use, and publish (or write) the values in line
// order from the worker, exactly as one curve after another would.
//
// A value that is NaN or infinite is no value (a fit that failed, the
// elasticity calculation switched off): it is published as it is, so that a
// view shows that the curve has none, but its model curve is dropped, and
// the export leaves its line empty. What escapes a worker task (an
// unknown calculator name, a failing calculator, no source) is logged as
// "Exception: <report>" under "data_provider_scalar": the task ends without
// calculation_finished_, its progress item is finished, the next task runs.
// A failing calculator on a signal path publishes the results of the
// calculators before it, then its exception leaves through the source's
// emitting call.
//
// Threads: the signal paths run on the thread that emits the source's
// signals, the tasks on the worker. One mutex serialises every calculation
// (the clearing and calculating of a signal path; the curve requests and
// calculations of a chunk of a task's lines), since the calculators share
// the elasticity fit cache and the source's curve requests must not overlap
// its other work. Within a chunk the pool's threads request curves, which
// the source serialises, and calculate different curves with the same
// calculator at the same time, which the calculators allow.
// Lock order: this mutex, then the source's, then the elasticity cache's.
// Nothing is emitted while the mutex is held, so a slot may call
// select_line or anything else of the provider. The source must outlive the
// provider; destruction first disconnects from it (waiting for a handler
// that runs on another thread), then stops the worker (queued tasks are
// dropped, a running one completes), then destroys calculators and signals.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/calculator_to_scalar.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/data_provider.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_scalar : public data_provider {
public:
    using data_line_physical = data_buffer::data_line_physical;
    using value_signal = tolvo::sigslot_unorderedslots::signal<void(std::size_t line, double value, util::unit unit,
                                                                    data_set::phase phase, data_set::signal signal,
                                                                    std::string calculator_name, void* context)>;
    using fit_signal = tolvo::sigslot_unorderedslots::signal<void(
        std::size_t line, data_line_physical x, data_line_physical y, data_set::phase x_phase,
        data_set::signal x_signal, data_set::phase y_phase, data_set::signal y_signal, std::string calculator_name)>;
    using plain_signal = tolvo::sigslot_unorderedslots::signal<void()>;
    using line_signal = tolvo::sigslot_unorderedslots::signal<void(std::size_t line)>;
    using calculation_signal = tolvo::sigslot_unorderedslots::signal<void(
        data_set::phase phase, data_set::signal signal, std::string calculator_name, void* context)>;

    value_signal value_updated_;
    fit_signal fit_updated_;
    plain_signal values_reset_;
    line_signal line_selected_;
    value_signal selected_value_;
    fit_signal selected_fit_;
    calculation_signal calculation_started_;
    value_signal line_value_;
    calculation_signal calculation_finished_;

    // Starts the worker and creates the five calculators; no source yet.
    data_provider_scalar();
    ~data_provider_scalar() override;

    // Posts the recalculation and returns at once.
    void recalculate(data_set::phase phase, data_set::signal signal, const std::string& calculator_name,
                     void* context) override;

    // Connects the handlers to the source's curve_changed_, curve_selected_,
    // curve_completed_, data_completed_ and reset_. Each call connects once
    // more.
    void connect_source(data_provider_xy& source) override;

    // Posts the export of one calculator's values over the phase's curves to
    // `path` (UTF-8) and returns at once. The signal is not used: the values
    // are those of the phase's force curve.
    void export_csv(const std::string& path, data_set::phase phase, data_set::signal signal,
                    const std::string& calculator_name);

    // Makes the source's data set report the line as selected; without a
    // source nothing happens.
    void select_line(std::size_t line);

    // What a reset of the source does, without one: every calculator's cache
    // cleared, then values_reset_. For values computed under settings that
    // no longer hold; on the thread that feeds the provider.
    void discard_values();

    // "Minimum", "Slope", "Young's Modulus E", "Contact Point",
    // "Indentation Depth".
    std::vector<std::string> calculator_names() const;

    // The calculator of exactly this name (case counts); any other name
    // throws std::runtime_error "Unknown calculator name".
    calculator_to_scalar& calculator_by_name(const std::string& name) const;

    // forward, then backward: the phases that carry scalar results.
    static std::vector<data_set::phase> phases();

private:
    struct curve_arguments {
        std::size_t line;
        const data_line_physical& x;
        const data_line_physical& y;
        data_provider_xy::channel x_channel;
        data_provider_xy::channel y_channel;
    };
    // The results of the calculators that ran, in calculator order, and what
    // stopped the next one, if anything did.
    struct evaluation {
        std::vector<calculator_to_scalar::result> results;
        std::exception_ptr failure;
    };

    void on_curve_changed(const curve_arguments& curve);
    void on_curve_selected(const curve_arguments& curve);
    void on_curve_completed(const curve_arguments& curve);
    void on_reset();
    void on_data_completed();

    evaluation evaluate(const curve_arguments& curve, bool clear_caches);
    // Emits the values (and model curves when `fits` is given) of an
    // evaluation, then rethrows its failure.
    void publish(const curve_arguments& curve, const evaluation& done, value_signal& values, fit_signal* fits);

    // Calculates every line of the phase and hands the results to
    // `on_result` in line order on the calling thread, outside the mutex.
    // Chunk by chunk, under the mutex, the curves are requested and
    // calculated in parallel, each on one thread of a pool of at most the
    // cores this thread may use. A curve request or calculation that throws
    // ends the loop at its line, after the results of the lines before it.
    void calculate_lines(data_set::phase phase, std::uint64_t line_count, calculator_to_scalar& calculator,
                         const std::function<void(std::uint64_t line, const calculator_to_scalar::result&)>& on_result);
    void run_recalculate(data_set::phase phase, data_set::signal signal, const std::string& calculator_name,
                         void* context);
    void run_export_csv(const std::string& path, data_set::phase phase, const std::string& calculator_name);
    data_provider_xy& bound_source() const;
    void on_worker_exception(std::exception_ptr failure);

    std::vector<std::unique_ptr<calculator_to_scalar>> calculators_;
    // Serialises every calculation; see the header comment.
    std::mutex mutex_;
    // Last: stopped first, while everything a task uses still exists.
    mt::active_thread_object worker_;
};

}  // namespace kelvora::kvostd::spectroscopy
