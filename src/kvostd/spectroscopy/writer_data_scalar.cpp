/*
 * Gathers published scalar results as rows and writes them to an XML result file. Handlers pass
 * each result to append(), which copies its numbers into a row, so a later change at the provider
 * adds a row instead of altering an earlier one. write() opens the output and serialize() fills
 * it, sharing the rows with the handlers under one mutex.
 */
#include "kvostd/spectroscopy/writer_data_scalar.h"

#include <cmath>
#include <filesystem>

#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::spectroscopy {

writer_data_scalar::~writer_data_scalar() {
    // A handler running on another thread finishes before the rows go.
    connections_.clear();
}

void writer_data_scalar::set_source(data_provider_scalar& provider) {
    connections_.add(provider.value_updated_.connect(
        [this](std::size_t line, double value, util::unit unit, data_set::phase phase, data_set::signal signal,
               std::string calculator_name, void*) { append(line, value, unit, phase, signal, calculator_name); }));
    connections_.add(provider.values_reset_.connect([this] {
        finished_ = false;
        std::lock_guard lock(mutex_);
        data_to_write_.clear();
    }));
    connections_.add(
        provider.line_value_.connect([this](std::size_t line, double value, util::unit unit, data_set::phase phase,
                                            data_set::signal signal, std::string calculator_name, void*) {
            // The flag is tested for line values only; updated values reach append() whatever its
            // state.
            if (!finished_) append(line, value, unit, phase, signal, calculator_name);
        }));
    connections_.add(
        provider.calculation_started_.connect([](data_set::phase, data_set::signal, std::string, void*) {}));
    connections_.add(provider.calculation_finished_.connect(
        [this](data_set::phase, data_set::signal, std::string, void*) { finished_ = true; }));
}

void writer_data_scalar::append(std::size_t line, double value, util::unit unit, data_set::phase phase,
                                data_set::signal signal, const std::string& calculator_name) {
    // A curve without a value has no row.
    if (!std::isfinite(value)) return;
    data_container row;
    row.line_ = line;
    row.value_ = value;
    row.unit_ = unit;
    row.p_ = static_cast<std::int32_t>(phase);
    row.s_ = static_cast<std::int32_t>(signal);
    row.calc_name_ = calculator_name;
    std::lock_guard lock(mutex_);
    data_to_write_.push_back(std::move(row));
}

void writer_data_scalar::write(const std::wstring& path) const {
    const std::filesystem::path file(util::wide_to_utf8(path));
    // serialize() locks the mutex itself, so it must not be held here: a std::mutex cannot be
    // locked twice by the same thread.
    util::write_xml_file(file, "data_scalar", [this](pugi::xml_node& root) { serialize(root); });
}

void writer_data_scalar::serialize(pugi::xml_node& root) const {
    pugi::xml_node rows = root.append_child("data_to_write_");
    // Held for the whole loop, because a push_back from a handler could reallocate the vector and
    // invalidate the iteration.
    std::lock_guard lock(mutex_);
    for (const data_container& row : data_to_write_) {
        pugi::xml_node element = rows.append_child("element");
        util::xml_write_uint64(element, "line_", row.line_);
        util::xml_write_double(element, "value_", row.value_);
        pugi::xml_node unit = element.append_child("unit_");
        util::xml_write_int(unit, "type_", row.unit_.type_);
        util::xml_write_int(element, "p_", row.p_);
        util::xml_write_int(element, "s_", row.s_);
        util::xml_write_string(element, "calc_name_", row.calc_name_);
    }
}

}  // namespace kelvora::kvostd::spectroscopy
