#pragma once

// Collects every scalar result a scalar provider publishes for the lines of a
// measurement and writes them as the result file with the root "data_scalar".
//
// Rows arrive from the provider's signals:
//   value_updated_          always kept (a line's data changed)
//   line_value_             kept until calculation_finished_ has been heard,
//                           that is while the measurement loads
//   values_reset_           drops every row and collects line values again
//   calculation_started_    nothing
//   calculation_finished_   stops collecting line values
// so the file holds the results of loading and of later edits, but not those
// of recalculations after loading.
//
// write replaces the file with
//   <data_scalar>
//     <data_to_write_>      (also when empty: <data_to_write_ />)
//       <element> line_, value_, unit_/type_, p_, s_, calc_name_ </element>
// one element per row in arrival order, tab indented, doubles as "%.17g"
// whatever the process locale. The wide path becomes UTF-8. A folder that is
// missing or is a file, a file that cannot be written and a path that is no
// Unicode text throw std::runtime_error ("ERROR parent of path <p> does not
// exist", "... is not a directory", "ERROR could not write to <p>: <reason>") or
// std::range_error "bad conversion" to the caller. Writing leaves the rows as
// they are.
//
// The handlers run on whichever thread the provider emits from; one mutex
// guards the rows against write on the caller's thread. Destruction
// disconnects from the provider first.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::spectroscopy {

class data_provider_scalar;

class writer_data_scalar : util::non_copyable {
public:
    // One result row.
    struct data_container {
        std::uint64_t line_ = 0;
        double value_ = 0.0;
        util::unit unit_{};
        std::int32_t p_ = 0;
        std::int32_t s_ = 0;
        std::string calc_name_;
    };

    writer_data_scalar() = default;
    ~writer_data_scalar();

    // Connects the collecting handlers to the provider's signals.
    void set_source(data_provider_scalar& provider);

    void write(const std::wstring& path) const;

private:
    void append(std::size_t line, double value, util::unit unit, data_set::phase phase, data_set::signal signal,
                const std::string& calculator_name);
    void serialize(pugi::xml_node& root) const;

    std::vector<data_container> data_to_write_;
    mutable std::mutex mutex_;
    tolvo::sigslot_scoped_connections connections_;
    // Handlers run on different threads over time.
    std::atomic<bool> finished_{false};
};

}  // namespace kelvora::kvostd::spectroscopy
