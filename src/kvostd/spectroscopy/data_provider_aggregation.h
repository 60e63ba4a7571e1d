#pragma once

// Condenses the scalar results of a scalar provider over all curves of a
// measurement: for each of the 4 phases and each scalar calculator it keeps a
// histogram calculator (the collected values) and an average calculator (mean
// and sample standard deviation), all on the deflection signal, and
// republishes the aggregate each time a value is added.
//
// set_source builds the 40 entries, in the order phase, scalar calculator,
// then "histogram" before "Average", and connects to the provider:
//   value_updated_         push, then aggregate_updated_ per matching entry;
//                          the average is recomputed first
//   calculation_started_   aggregation_started_ per matching entry, then the
//                          matching calculators are cleared (subscribers hear
//                          of the start while the old values still stand)
//   line_value_            push, then aggregate_line_value_; the average is
//                          not recomputed: its values include the new one,
//                          mean and spread are those of the last recomputation
//   calculation_finished_  recompute, then aggregation_finished_ per matching
//                          entry with the unit of the entry's last value
//   values_reset_          every calculator cleared, then aggregates_reset_
// An entry matches a notification of the same phase, signal and scalar
// calculator name; notifications for the z position signal match nothing.
// Each aggregate is published as the calculator's own result record. The
// records live in shared ownership (shared_from_this), so a subscriber may
// keep one beyond this provider; it then sees later values, and reading it is
// not guarded against a concurrent update.
//
// The handlers run on the thread that emits the source's signals, without a
// lock of their own: the entries change only in set_source, which must come
// before values flow. Calling set_source again rebuilds the entries and
// connects the handlers once more.
//
// export_csv writes a histogram as two columns (bin centre, count; "%g" form,
// no header) on the worker "data_provider_aggregation_runner", reported as
// the indeterminate progress item "Exporting Histogram Data to CSV: (<path>)".
// The caller's builder is copied (settings and values) when export_csv is
// called, so the caller may drop it at once. What escapes the export (a range
// or bin count the builder cannot build, a path that is no Unicode text) is
// logged as "Exception: <report>" under "data_provider_aggregation"; no file
// is written and the next export runs. A file that cannot be written is
// logged by the CSV writer only.
//
// The source must outlive the provider or be bound to a new one first.
// Destruction disconnects from the source (waiting for a handler running on
// another thread), then stops the worker (queued exports are dropped).

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/calculator_to_aggregation.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/histogram_builder.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_scalar;

class data_provider_aggregation : util::non_copyable {
public:
    using result_signal = tolvo::sigslot_unorderedslots::signal<void(
        const calculator_to_aggregation::result_data& result, util::unit unit, data_set::phase phase,
        data_set::signal signal, std::string calculator_name, std::string aggregation_name, void* context)>;
    using plain_signal = tolvo::sigslot_unorderedslots::signal<void()>;
    using started_signal = tolvo::sigslot_unorderedslots::signal<void(data_set::phase phase, data_set::signal signal,
                                                                      std::string calculator_name, void* context)>;

    result_signal aggregate_updated_;
    plain_signal aggregates_reset_;
    started_signal aggregation_started_;
    result_signal aggregate_line_value_;
    result_signal aggregation_finished_;

    // One aggregation calculator for the values of one scalar calculator in
    // one phase and signal.
    struct entry {
        std::shared_ptr<calculator_to_aggregation> calculator;
        data_set::phase phase = data_set::phase::forward;
        data_set::signal signal = data_set::signal::deflection;
        std::shared_ptr<calculator_to_aggregation::params> parameters;
        std::string calculator_name;
        // As last returned by push or result; null until the first value.
        const calculator_to_aggregation::result_data* result = nullptr;
        // Of the last value pushed.
        util::unit unit{};
    };

    // Starts the worker; no source, no entries.
    data_provider_aggregation();
    ~data_provider_aggregation();

    // Builds the entries for the provider's calculators and connects to it.
    void set_source(data_provider_scalar& source);
    // The provider given to set_source; null before.
    data_provider_scalar* source() const { return source_; }

    // Posts the export of the builder's histogram (logarithmic axis when
    // `log_scale`) to `path` and returns at once.
    void export_csv(const std::wstring& path, const histogram_builder& builder, bool log_scale);

private:
    void on_value(std::size_t line, double value, util::unit unit, data_set::phase phase, data_set::signal signal,
                  const std::string& calculator_name, void* context, bool recompute_average, result_signal& target);
    void on_started(data_set::phase phase, data_set::signal signal, const std::string& calculator_name, void* context);
    void on_clear(data_set::phase phase, data_set::signal signal, const std::string& calculator_name);
    void on_finished(data_set::phase phase, data_set::signal signal, const std::string& calculator_name, void* context);
    void on_reset();

    void run_export_csv(const std::wstring& path, const histogram_builder& builder, bool log_scale);
    void on_worker_exception(std::exception_ptr failure);

    std::vector<entry> entries_;
    data_provider_scalar* source_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
    // Last: stopped first, while everything an export uses still exists.
    mt::active_thread_object worker_;
};

}  // namespace kelvora::kvostd::spectroscopy
