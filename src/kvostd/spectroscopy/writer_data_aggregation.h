#pragma once

// Collects the aggregates an aggregation provider publishes and writes the
// averages (mean and standard deviation per scalar calculator, phase and
// signal) as the result file with the root "aggregation_results".
//
// Entries arrive from the provider's signals, grouped by the aggregation's
// name ("histogram", "Average"):
//   aggregate_updated_      always kept (a line's data changed)
//   aggregate_line_value_   kept until aggregation_finished_ has been heard,
//                           that is while the measurement loads
//   aggregates_reset_       drops every entry and collects line values again
//   aggregation_finished_   stops collecting line values
// Each entry shares ownership of the result record it was published with, and
// the record is read only when the file is written: the file shows the mean
// and spread of the values each record holds then, also after the provider
// is gone or was rebound. Reading the record is not guarded against a concurrent
// update by the provider; write when the providers are idle.
//
// write replaces the file with
//   <aggregation_results>
//     <Average>             (only when averages were collected)
//       <calculator> calc_name_, p_, s_, data_/{mean_, std_deviation_},
//                    unit_/type_ </calculator>
// one calculator element per collected average in arrival order, tab
// indented, doubles as "%.17g" whatever the process locale. A mean of no
// value and a spread of fewer than two values are no value: "nan". The histogram
// group is collected but not written. The file is replaced whole or not at
// all (util::replace_file). A file that cannot be written (a
// missing folder, no permission) is logged at error level under
// "writer_data_aggregation" as "writer_data_aggregation::write() could not
// write to <path>: <reason>" and write returns normally. The wide path becomes UTF-8;
// a path that is no Unicode text throws std::range_error "bad conversion".
// Writing leaves the entries as they are.
//
// The handlers run on whichever thread the provider emits from; one mutex
// guards the entries against write on the caller's thread. Destruction
// disconnects from the provider first.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_aggregation.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_aggregation;

class writer_data_aggregation : util::non_copyable {
public:
    struct entry {
        std::string calc_name_;
        std::int32_t p_ = 0;
        std::int32_t s_ = 0;
        // Read at write time.
        std::shared_ptr<const calculator_to_aggregation::result_data> data_;
        util::unit unit_{};
    };

    writer_data_aggregation() = default;
    ~writer_data_aggregation();

    // Connects the collecting handlers to the provider's signals.
    void set_source(data_provider_aggregation& provider);

    void write(const std::wstring& path) const;

private:
    void append(const calculator_to_aggregation::result_data& result, util::unit unit, data_set::phase phase,
                data_set::signal signal, const std::string& calculator_name, const std::string& aggregation_name);

    std::map<std::string, std::vector<entry>> results_;
    mutable std::mutex mutex_;
    tolvo::sigslot_scoped_connections connections_;
    // Handlers run on different threads over time.
    std::atomic<bool> finished_{false};
};

}  // namespace kelvora::kvostd::spectroscopy
