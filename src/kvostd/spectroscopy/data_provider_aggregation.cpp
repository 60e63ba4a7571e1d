/*
 * Collects per-curve scalar values into histograms and averages and writes a histogram to a CSV
 * file. set_source fills entries_ and ties the source's signals to private handlers, which walk
 * the entries and act on the matching ones, or on all of them after a reset. A value runs through
 * on_value into a calculator, whose result record goes out to subscribers by reference. Exports
 * take a separate path over the worker and touch no entries.
 */
#include "kvostd/spectroscopy/data_provider_aggregation.h"

#include <cmath>
#include <cstdint>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/write_columns_csv.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

const char* const logger_name = "data_provider_aggregation";
const char* const worker_name = "data_provider_aggregation_runner";

constexpr std::int32_t phase_count = 4;

// Routes a notification to its entries. The kind of aggregation is not compared, so one value
// reaches both the histogram and the average kept for its calculator.
bool matches(const data_provider_aggregation::entry& e, data_set::phase phase, data_set::signal signal,
             const std::string& calculator_name) {
    return e.phase == phase && e.signal == signal && e.calculator_name == calculator_name;
}

// Centre (arithmetic mean of the edges on the data scale, also on the log
// axis) and count of every bin.
template <class Histogram>
std::vector<std::vector<double>> centres_and_counts(const Histogram& h) {
    std::vector<double> centres;
    std::vector<double> counts;
    const auto& axis = h.axis();
    for (int i = 0; i < axis.size(); ++i) {
        const auto bin = axis.bin(i);
        // On a log axis, a bin with edges 1 and 10 gets 5.5, not the geometric middle of about
        // 3.16.
        centres.push_back((bin.lower() + bin.upper()) / 2.0);
        counts.push_back(static_cast<double>(h.at(i)));
    }
    return {std::move(centres), std::move(counts)};
}

}  // namespace

data_provider_aggregation::data_provider_aggregation()
    : worker_(worker_name, [this](std::exception_ptr failure) { on_worker_exception(failure); }) {}

data_provider_aggregation::~data_provider_aggregation() {
    // No handler may run on entries or signals that are going away; a
    // handler running on another thread finishes before its connection goes.
    connections_.clear();
}

void data_provider_aggregation::set_source(data_provider_scalar& source) {
    source_ = &source;
    entries_.clear();
    // The names are read once and become match keys, so they must equal those the source sends
    // with its signals.
    const std::vector<std::string> names = source.calculator_names();
    for (std::int32_t p = 0; p < phase_count; ++p) {
        for (const std::string& name : names) {
            entry histogram;
            histogram.calculator = std::make_shared<calculator_to_aggregation_histogram>();
            histogram.phase = static_cast<data_set::phase>(p);
            histogram.signal = data_set::signal::deflection;
            histogram.parameters = std::make_shared<calculator_to_aggregation_histogram::parameters_histogram>();
            histogram.calculator_name = name;
            entries_.push_back(std::move(histogram));

            entry average;
            average.calculator = std::make_shared<calculator_to_aggregation_average>();
            average.phase = static_cast<data_set::phase>(p);
            average.signal = data_set::signal::deflection;
            // on_value casts this object back to parameters_avg by reference; a parameter object
            // of another type would make that cast throw std::bad_cast.
            average.parameters = std::make_shared<calculator_to_aggregation_average::parameters_avg>();
            average.calculator_name = name;
            entries_.push_back(std::move(average));
        }
    }

    // Both value signals share on_value and differ in flag and target: a changed curve recomputes
    // the average at once, a line of a longer run leaves that to on_finished.
    connections_.add(
        source.value_updated_.connect([this](std::size_t line, double value, util::unit unit, data_set::phase phase,
                                             data_set::signal signal, std::string calculator_name, void* context) {
            on_value(line, value, unit, phase, signal, calculator_name, context, true, aggregate_updated_);
        }));
    connections_.add(source.calculation_started_.connect(
        [this](data_set::phase phase, data_set::signal signal, std::string calculator_name, void* context) {
            on_started(phase, signal, calculator_name, context);
        }));
    connections_.add(
        source.line_value_.connect([this](std::size_t line, double value, util::unit unit, data_set::phase phase,
                                          data_set::signal signal, std::string calculator_name, void* context) {
            on_value(line, value, unit, phase, signal, calculator_name, context, false, aggregate_line_value_);
        }));
    connections_.add(source.calculation_finished_.connect(
        [this](data_set::phase phase, data_set::signal signal, std::string calculator_name, void* context) {
            on_finished(phase, signal, calculator_name, context);
        }));
    // After the start handler, so that subscribers hear of the start while
    // the old values still stand.
    connections_.add(source.calculation_started_.connect([this](data_set::phase phase, data_set::signal signal,
                                                                std::string calculator_name,
                                                                void*) { on_clear(phase, signal, calculator_name); }));
    connections_.add(source.values_reset_.connect([this] { on_reset(); }));
}

// Feeds one finite value to the matching entries and emits to target once per entry, histogram
// before average as they were built. The result pointer is set in the same pass, so it is not null
// at the emit. Subscribers run inside the loop and must not call set_source, which rebuilds the
// vector being walked.
void data_provider_aggregation::on_value(std::size_t line, double value, util::unit unit, data_set::phase phase,
                                         data_set::signal signal, const std::string& calculator_name, void* context,
                                         bool recompute_average, result_signal& target) {
    // A curve without a value adds nothing to a histogram or an average.
    if (!std::isfinite(value)) return;
    for (entry& e : entries_) {
        if (!matches(e, phase, signal, calculator_name)) continue;
        const std::string& aggregation_name = e.calculator->name();
        // The branch is chosen by the calculator's name. A further kind of aggregation needs a
        // branch of its own, or its entries are neither fed nor published.
        if (aggregation_name == calculator_to_aggregation_histogram::class_name()) {
            e.calculator->set_parameters(*e.parameters);
            e.result = &e.calculator->push(value);
            e.unit = unit;
        } else if (aggregation_name == calculator_to_aggregation_average::class_name()) {
            // The line index travels along; the mean does not depend on it.
            auto& parameters = dynamic_cast<calculator_to_aggregation_average::parameters_avg&>(*e.parameters);
            parameters.count_ = line;
            e.calculator->set_parameters(parameters);
            e.result = &e.calculator->push(value);
            e.unit = unit;
            // The record from push already holds the new value; result() brings mean and spread up
            // to date before the emit. Without it, adding 4 after a recomputed single 2 would
            // publish the mean 2 instead of 3.
            if (recompute_average) e.result = &e.calculator->result();
        } else {
            continue;
        }
        target.emit(*e.result, unit, phase, signal, calculator_name, aggregation_name, context);
    }
}

// The signal carries no aggregation name, so a start that matches a histogram and an average
// reaches subscribers twice with equal arguments.
void data_provider_aggregation::on_started(data_set::phase phase, data_set::signal signal,
                                           const std::string& calculator_name, void* context) {
    for (const entry& e : entries_) {
        if (matches(e, phase, signal, calculator_name))
            aggregation_started_.emit(phase, signal, calculator_name, context);
    }
}

// Empties the calculators but leaves the entry's result pointer and unit alone; on_finished renews
// the pointer, and the unit changes with the next pushed value.
void data_provider_aggregation::on_clear(data_set::phase phase, data_set::signal signal,
                                         const std::string& calculator_name) {
    for (const entry& e : entries_) {
        if (matches(e, phase, signal, calculator_name)) e.calculator->clear();
    }
}

// Calling result() does the recomputation that the line_value_ pushes put off. This also runs when
// the source's data is complete, as data_provider_scalar then emits calculation_finished_ without
// a run of recalculate.
void data_provider_aggregation::on_finished(data_set::phase phase, data_set::signal signal,
                                            const std::string& calculator_name, void* context) {
    for (entry& e : entries_) {
        if (!matches(e, phase, signal, calculator_name)) continue;
        e.result = &e.calculator->result();
        aggregation_finished_.emit(*e.result, e.unit, phase, signal, calculator_name, e.calculator->name(), context);
    }
}

// Clears before emitting, so a subscriber that reads an aggregate in response finds it already
// cleared.
void data_provider_aggregation::on_reset() {
    for (const entry& e : entries_) e.calculator->clear();
    aggregates_reset_.emit();
}

void data_provider_aggregation::export_csv(const std::wstring& path, const histogram_builder& builder, bool log_scale) {
    // A copy: the plot that asked may close before the task runs.
    auto copy = std::make_shared<const histogram_builder>(builder);
    worker_.post([this, path, copy, log_scale] { run_export_csv(path, *copy, log_scale); });
}

void data_provider_aggregation::run_export_csv(const std::wstring& path, const histogram_builder& builder,
                                               bool log_scale) {
    // Converted before the progress item is added, so a path that fails the conversion leaves no
    // item behind.
    const std::string utf8_path = util::wide_to_utf8(path);
    auto progress =
        app_framework::app_progress::instance().add_item("Exporting Histogram Data to CSV: (" + utf8_path + ")");
    progress.start();
    progress.set_indeterminate();
    // Ends the progress item on every way out, also when building the histogram throws.
    const app_framework::finish_on_exit finish(progress);

    const std::vector<std::vector<double>> columns =
        log_scale ? centres_and_counts(builder.build_log()) : centres_and_counts(builder.build());
    write_columns_csv(utf8_path, columns);
}

void data_provider_aggregation::on_worker_exception(std::exception_ptr failure) {
    util::log(util::log_level::error, logger_name, "Exception: " + util::exception_report(failure));
}

}  // namespace kelvora::kvostd::spectroscopy
