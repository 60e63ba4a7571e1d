/*
 * Gathers published aggregation results by aggregation name and turns the averages among them into
 * an XML result file. Signal handlers feed append(), which files each record under its name;
 * write() later walks the groups and lets write_entry() read the numbers out of the records. The
 * handlers and write() share the entries under one mutex, while an atomic flag decides whether
 * line values still count.
 */
#include "kvostd/spectroscopy/writer_data_aggregation.h"

#include <filesystem>
#include <system_error>

#include <pugixml.hpp>

#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

void write_entry(pugi::xml_node& group, const writer_data_aggregation::entry& e) {
    using average = calculator_to_aggregation_average::result_data_avg;
    // The provider publishes average records only under the average's name;
    // anything else carries no mean to write.
    const auto* record = dynamic_cast<const average*>(e.data_.get());
    // A null record ends here too, since dynamic_cast of a null pointer gives null. Returning
    // before the first append_child leaves no half-filled calculator element.
    if (record == nullptr) return;

    pugi::xml_node calculator = group.append_child("calculator");
    util::xml_write_string(calculator, "calc_name_", e.calc_name_);
    util::xml_write_int(calculator, "p_", e.p_);
    util::xml_write_int(calculator, "s_", e.s_);
    pugi::xml_node data = calculator.append_child("data_");
    // The numbers of the values the record holds now: the calculator's own
    // fields may lag behind values added since it last recomputed them, or
    // still be an earlier map's. No value (no curve had one; a spread of
    // fewer than two) is written as "nan".
    util::xml_write_double(data, "mean_", record->mean());
    util::xml_write_double(data, "std_deviation_", record->std_deviation());
    pugi::xml_node unit = calculator.append_child("unit_");
    util::xml_write_int(unit, "type_", e.unit_.type_);
}

}  // namespace

// Members are destroyed in reverse order of declaration, so finished_ would go before
// connections_. Clearing by hand disconnects while everything a handler touches still exists.
writer_data_aggregation::~writer_data_aggregation() {
    // A handler running on another thread finishes before the entries go.
    connections_.clear();
}

void writer_data_aggregation::set_source(data_provider_aggregation& provider) {
    connections_.add(provider.aggregate_updated_.connect(
        [this](const calculator_to_aggregation::result_data& result, util::unit unit, data_set::phase phase,
               data_set::signal signal, std::string calculator_name, std::string aggregation_name,
               void*) { append(result, unit, phase, signal, calculator_name, aggregation_name); }));
    connections_.add(provider.aggregates_reset_.connect([this] {
        finished_ = false;
        std::lock_guard lock(mutex_);
        results_.clear();
    }));
    connections_.add(provider.aggregate_line_value_.connect(
        [this](const calculator_to_aggregation::result_data& result, util::unit unit, data_set::phase phase,
               data_set::signal signal, std::string calculator_name, std::string aggregation_name, void*) {
            if (!finished_) append(result, unit, phase, signal, calculator_name, aggregation_name);
        }));
    // The arguments are ignored: one such signal stops line values for every aggregation name
    // until the next reset.
    connections_.add(provider.aggregation_finished_.connect(
        [this](const calculator_to_aggregation::result_data&, util::unit, data_set::phase, data_set::signal,
               std::string, std::string, void*) { finished_ = true; }));
}

void writer_data_aggregation::append(const calculator_to_aggregation::result_data& result, util::unit unit,
                                     data_set::phase phase, data_set::signal signal, const std::string& calculator_name,
                                     const std::string& aggregation_name) {
    entry e;
    e.calc_name_ = calculator_name;
    e.p_ = static_cast<std::int32_t>(phase);
    e.s_ = static_cast<std::int32_t>(signal);
    // Needs a record already owned by a shared_ptr; otherwise shared_from_this() throws
    // std::bad_weak_ptr and no entry is added.
    e.data_ = result.shared_from_this();
    e.unit_ = unit;
    // The entry is complete by now, so the mutex covers only the insertion. The first entry of a
    // name creates its group.
    std::lock_guard lock(mutex_);
    results_[aggregation_name].push_back(std::move(e));
}

void writer_data_aggregation::write(const std::wstring& path) const {
    // Converted first, so a path that cannot be converted throws before any entry is read or the
    // file is touched.
    const std::string utf8_path = util::wide_to_utf8(path);

    pugi::xml_document document;
    pugi::xml_node root = document.append_child("aggregation_results");
    {
        // The lock ends with this block: handlers wait while the entries are read, but not while
        // the file is saved.
        std::lock_guard lock(mutex_);
        for (const auto& [name, entries] : results_) {
            if (name != calculator_to_aggregation_average::class_name()) continue;
            pugi::xml_node group = root.append_child(name.c_str());
            for (const entry& e : entries) write_entry(group, e);
        }
    }

    const std::filesystem::path file(utf8_path);
    if (const std::error_code error = util::save_xml_document(document, file))
        util::log(util::log_level::error, "writer_data_aggregation",
                  "writer_data_aggregation::write() " + util::could_not_write_to(file, error));
}

}  // namespace kelvora::kvostd::spectroscopy
