// How curves reach the automated spectroscopy workflow's data set: live, line
// by line, from the spectroscopy core while a grid is measured, and from a
// kvd file when a recorded grid is opened; and the recalculation that makes
// every consumer of the data set recompute from the curves it holds.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const curve_intake_logger = "automated_spec_workflow_impl";
const char* const kvd_read_failed_text = "Could not load spectroscopy data from kvd";

using kvd_library_error = util::kvo_exception<io::kvo_kvd_dll_exception_pl>;
using data_phase = spectroscopy::data_set::phase;
using data_signal = spectroscopy::data_set::signal;

// The unit code of a signal axis as the file names it. A text outside the
// table throws std::out_of_range "invalid map<K, T> key".
std::int32_t curve_unit_code(const std::string& text) {
    static const std::map<std::string, std::int32_t> codes = {
        {"m", util::unit::meter},
        {"N", util::unit::newton},
        {"V", util::unit::volt},
        {"V/m", util::unit::volt_per_meter},
        {"N/m", util::unit::newton_per_meter},
        {"Pa", util::unit::pascal},
    };
    return tolvo::crt::map_at(codes, text);
}

// "Current path is: " and the working directory, for reports of a read that
// could not start or failed: a relative path was resolved against it.
std::string current_path_text() {
    std::error_code ignored;
    return "Current path is: " + util::path_to_utf8(std::filesystem::current_path(ignored));
}

// Work on the data set's curves that a run would race: allowed only while
// idle, otherwise logged as refused.
bool idle_for(automated_spec_workflow_impl::state now, const char* operation) {
    if (now == automated_spec_workflow_impl::state::idle) return true;
    util::log(util::log_level::error, curve_intake_logger,
              std::string(operation) + "() refused while a measurement runs");
    return false;
}

std::int32_t step_count_of(std::uint64_t steps) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(steps, std::numeric_limits<std::int32_t>::max()));
}

// Closes the file that the wrapper holds when the read leaves its scope
// early: the library keeps a handle until it is closed, so a failed read
// would otherwise leak it for the rest of the process.
class kvd_file_closing_guard {
public:
    explicit kvd_file_closing_guard(io::kvo_kvd_dll_wrapper& file) : file_(file) {}
    kvd_file_closing_guard(const kvd_file_closing_guard&) = delete;
    kvd_file_closing_guard& operator=(const kvd_file_closing_guard&) = delete;
    ~kvd_file_closing_guard() {
        if (closed_ || file_.file_handle() == 0) return;
        try {
            file_.close_file();
        } catch (...) {
            util::log(util::log_level::error, curve_intake_logger, "Exception: " + util::exception_report());
        }
    }

    // The normal path: a failure to close is a failure of the read.
    void close() {
        closed_ = true;
        if (file_.file_handle() != 0) file_.close_file();
    }

private:
    io::kvo_kvd_dll_wrapper& file_;
    bool closed_ = false;
};

}  // namespace

app_framework::app_progress_handle automated_spec_workflow_impl::progress() const {
    std::lock_guard lock(progress_mutex_);
    return progress_;
}

void automated_spec_workflow_impl::progress(app_framework::app_progress_handle item) {
    std::lock_guard lock(progress_mutex_);
    progress_ = std::move(item);
}

void automated_spec_workflow_impl::on_lines_acquired(tolvo::sigslot_connection& connection, std::uint64_t line_count,
                                                     std::uint64_t line,
                                                     const core::spec_core_common::acquired_line& segments) {
    progress().step();
    data_set_.set_loading(true);
    const auto line_signal = spec_core_.data_acquisition_config().line_signal;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto& segment = segments[s];
        for (std::size_t k = 0; k < segment.size(); ++k) {
            const auto named = line_signal.find(k);
            if (named == line_signal.end()) continue;
            const std::int32_t g = named->second;
            const auto phase = static_cast<data_phase>(s);
            const auto signal = static_cast<data_signal>(g);
            const auto& data_line = segment[k];
            // The core publishes deflection as force and the z position as
            // length; the file path takes the unit from the file instead.
            const util::unit unit{g == 0 ? util::unit::newton : util::unit::meter};
            data_set_.set_raw_line(line, phase, signal, data_line.data, false);
            data_set_.set_line_scaling(line, phase, signal, {data_line.min, data_line.range, unit}, true);
        }
    }
    if (line + 1 == line_count) connection.disconnect();
}

void automated_spec_workflow_impl::read_dataset(const std::filesystem::path& path) {
    util::log(util::log_level::info, curve_intake_logger, "read_dataset: " + util::path_to_utf8(path));
    post([this, path] { read_dataset_task(path); });
}

void automated_spec_workflow_impl::read_dataset_task(const std::filesystem::path& path) {
    // Tasks queue behind the run's own, so a run that is still going is seen
    // here; its resize would free the buffers the acquisition writes into.
    if (!idle_for(current_state(), "read_dataset")) return;
    auto opening = app_framework::app_progress::instance().add_item("Loading KVD Reading Access");
    opening.start();
    opening.set_indeterminate();
    progress(opening);

    if (!io::kvo_kvd_dll_wrapper::is_available()) {
        util::log(util::log_level::error, curve_intake_logger, "DLL not available");
        util::log(util::log_level::error, curve_intake_logger, current_path_text());
        progress().finish();
        return;
    }

    try {
        io::kvo_kvd_dll_wrapper file;
        kvd_file_closing_guard closing(file);
        file.open_file(path);
        progress().finish();
        read_curves(file, spec_core_.data_acquisition_config());
        closing.close();
    } catch (const kvd_library_error& failure) {
        util::log(util::log_level::error, curve_intake_logger, kvd_read_failed_text + current_path_text());
        progress().finish();
        data_set_.set_loading(false);
        app_framework::send_message(app_framework::app_messages::instance(),
                                    app_framework::message_base<0>{kvd_read_failed_text, {}});
        try {
            KVO_THROW(std::runtime_error(failure.what()));
        } catch (...) {
            signals_.on_error.emit(std::current_exception());
        }
    } catch (...) {
        // The views learn of the failure too; the worker's handler logs it.
        progress().finish();
        data_set_.set_loading(false);
        signals_.on_error.emit(std::current_exception());
        throw;
    }
}

void automated_spec_workflow_impl::read_curves(const io::kvo_kvd_dll_wrapper& file,
                                               const core::spec_core_common::data_acquisition_config& config) {
    const auto& first_group_channels = tolvo::crt::map_at(config.group_channels, 0);
    const std::int32_t c0 = tolvo::crt::vector_at(first_group_channels, 0);
    const std::int32_t g0 = tolvo::crt::vector_at(tolvo::crt::vector_at(config.line_groups, 0), 0);
    const std::uint64_t lines = file.get_lines(static_cast<std::uint64_t>(g0), static_cast<std::uint64_t>(c0));

    auto reading = app_framework::app_progress::instance().add_item("Reading Spectroscopy Measurement Data");
    progress(reading);
    reading.set_step_count(step_count_of(config.line_groups.size() * config.group_channels.size() * lines));
    reading.start();

    try {
        data_set_.resize(lines);
        signals_.on_data_set_resized.emit();
        data_set_.set_loading(true);

        for (std::uint64_t i = 0; i < lines; ++i) {
            for (const auto& groups : config.line_groups) {
                for (const std::int32_t g : groups) {
                    for (const std::int32_t c : tolvo::crt::map_at(config.group_channels, g)) {
                        const auto signal = config.channel_signal.find(static_cast<std::uint64_t>(c));
                        if (signal == config.channel_signal.end()) continue;
                        const auto group = static_cast<std::uint64_t>(g);
                        const auto channel = static_cast<std::uint64_t>(c);
                        const auto samples = file.get_line_raw(group, channel, i, 0);
                        const double min = file.get_signal_axis_min(group, channel);
                        const double range = file.get_signal_axis_range(group, channel);
                        const util::unit unit{curve_unit_code(file.get_signal_axis_unit(group, channel))};
                        const auto phase = static_cast<data_phase>(g);
                        const auto target = static_cast<data_signal>(signal->second);
                        data_set_.set_raw_line(i, phase, target, samples, false);
                        data_set_.set_line_scaling(i, phase, target, {min, range, unit}, false);
                        reading.step();
                    }
                }
            }
            data_set_.notify_line_complete(i);
        }

        data_set_.set_loading(false);
        data_set_.notify_data_complete();
        reading.finish();
    } catch (...) {
        // Neither may stay set once the read has stopped: views would wait
        // for the rest of a measurement that never comes.
        data_set_.set_loading(false);
        reading.finish();
        throw;
    }
}

void automated_spec_workflow_impl::discard_values() {
    post([this] { discard_values_task(); });
}

void automated_spec_workflow_impl::discard_values_task() {
    // Behind a read or recalculation already queued, so that none of its
    // values outlives the discarding.
    if (!idle_for(current_state(), "discard_values")) return;
    if (data_provider_scalar_) data_provider_scalar_->discard_values();
}

void automated_spec_workflow_impl::update_providers() {
    post([this] { update_providers_task(); });
}

void automated_spec_workflow_impl::update_providers_task() {
    // As for a read: the reset would reach the providers while the run's
    // live lines arrive.
    if (!idle_for(current_state(), "update_providers")) return;
    try {
        progress().finish();
        auto updating = app_framework::app_progress::instance().add_item("Updating Calculations");
        progress(updating);
        const std::uint64_t lines = data_set_.line_count();
        updating.set_step_count(step_count_of(lines));
        updating.start();

        signals_.on_calculation_started.emit();
        data_set_.notify_reset();
        for (std::uint64_t i = 0; i < lines; ++i) {
            data_set_.notify_line_complete(i);
            updating.step();
        }
        data_set_.notify_data_complete();

        updating.finish();
        signals_.on_calculation_done.emit();
    } catch (...) {
        progress().finish();
        signals_.on_error.emit(std::current_exception());
    }
}

}  // namespace kelvora::kvostd::workflow
