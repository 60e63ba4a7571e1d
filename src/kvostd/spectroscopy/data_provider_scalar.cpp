/*
 * Evaluates force curves with five scalar calculators and publishes the numbers. The source's
 * curve signals run evaluate and then publish on the emitting thread, for all calculators at once,
 * while recalculate and export_csv post a task to the worker, which takes one calculator over a
 * whole phase through calculate_lines. Both paths share the calculators and their caches, guarded
 * by mutex_, and emit signals only after releasing it. A source has to be bound before a task
 * runs, or the task throws.
 */
#include "kvostd/spectroscopy/data_provider_scalar.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/mt/worker_pool.h"
#include "kvostd/spectroscopy/calculator_to_scalar_contact_point.h"
#include "kvostd/spectroscopy/calculator_to_scalar_e_modul.h"
#include "kvostd/spectroscopy/calculator_to_scalar_indentation_depth.h"
#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"
#include "kvostd/spectroscopy/calculator_to_scalar_slope.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/write_stream_to_file.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

const char* const data_provider_scalar_logger = "data_provider_scalar";

// Curves published by the source are keyed apart per phase by a stride
// larger than any measurement's line count.
constexpr std::uint64_t signal_path_phase_stride = std::uint64_t{1} << 18;

// Lines a chunk of a task holds per thread of its pool: enough to keep the
// threads busy, few enough that the signal paths, which wait for the chunk,
// are not held up for long.
constexpr std::uint64_t lines_per_thread_and_chunk = 8;

std::uint64_t task_key(data_set::phase phase, std::uint64_t line_count, std::uint64_t line) {
    return static_cast<std::uint64_t>(phase) * line_count + line;
}

}  // namespace

data_provider_scalar::data_provider_scalar()
    : worker_(data_provider_scalar_logger, [this](std::exception_ptr failure) { on_worker_exception(failure); }) {
    // This order is the index order of calculators_: publish pairs result i with calculator i, and
    // calculator_names lists the names in the same order.
    calculators_.push_back(std::make_unique<calculator_to_scalar_minimum>());
    calculators_.push_back(std::make_unique<calculator_to_scalar_slope>());
    calculators_.push_back(std::make_unique<calculator_to_scalar_e_modul>());
    calculators_.push_back(std::make_unique<calculator_to_scalar_contact_point>());
    calculators_.push_back(std::make_unique<calculator_to_scalar_indentation_depth>());
}

data_provider_scalar::~data_provider_scalar() {
    // A handler running on the source's thread completes before its
    // connection is gone; none starts afterwards. The worker (declared last)
    // then stops before the calculators and signals go.
    connections_.clear();
}

void data_provider_scalar::connect_source(data_provider_xy& source) {
    using channel = data_provider_xy::channel;
    const auto handler = [this](void (data_provider_scalar::*handle)(const curve_arguments&)) {
        return [this, handle](std::size_t line, data_line_physical x, data_line_physical y, channel xc, channel yc) {
            (this->*handle)({line, x, y, xc, yc});
        };
    };
    connections_.add(source.curve_changed_.connect(handler(&data_provider_scalar::on_curve_changed)));
    connections_.add(source.curve_selected_.connect(handler(&data_provider_scalar::on_curve_selected)));
    connections_.add(source.curve_completed_.connect(handler(&data_provider_scalar::on_curve_completed)));
    connections_.add(source.data_completed_.connect([this] { on_data_completed(); }));
    connections_.add(source.reset_.connect([this] { on_reset(); }));
}

// Runs the calculators over one curve in order and stops at the first that throws. The exception
// is returned rather than thrown, so that earlier results are kept and mutex_ is released before
// publish calls subscribers.
data_provider_scalar::evaluation data_provider_scalar::evaluate(const curve_arguments& curve, bool clear_caches) {
    const calculator_to_scalar::input in{
        &curve.x, &curve.y, static_cast<std::uint64_t>(curve.y_channel.phase_) * signal_path_phase_stride + curve.line};
    evaluation done;
    done.results.reserve(calculators_.size());
    std::lock_guard lock(mutex_);
    try {
        // All caches first: the elasticity calculators share one fit, which
        // so is made once per curve, not once per calculator.
        if (clear_caches) {
            for (const auto& calculator : calculators_) calculator->clear_cache();
        }
        for (const auto& calculator : calculators_) done.results.push_back(calculator->calculate(in));
    } catch (...) {
        // If the third calculator throws, two results are held here; publish emits those two and
        // then rethrows.
        done.failure = std::current_exception();
    }
    return done;
}

// Runs without mutex_, so a slow subscriber does not hold up the worker's next chunk. The results
// may be fewer than the calculators but not more, which keeps the index valid.
void data_provider_scalar::publish(const curve_arguments& curve, const evaluation& done, value_signal& values,
                                   fit_signal* fits) {
    for (std::size_t i = 0; i < done.results.size(); ++i) {
        const calculator_to_scalar::result& r = done.results[i];
        const std::string& name = calculators_[i]->name();
        values.emit(curve.line, r.value, r.unit, curve.y_channel.phase_, curve.y_channel.signal_, name, nullptr);
        if (fits && std::isfinite(r.value) && !r.fit_x.empty() && !r.fit_y.empty()) {
            fits->emit(curve.line, {r.fit_x, curve.x.physical_}, {r.fit_y, curve.y.physical_}, curve.x_channel.phase_,
                       curve.x_channel.signal_, curve.y_channel.phase_, curve.y_channel.signal_, name);
        }
    }
    if (done.failure) std::rethrow_exception(done.failure);
}

// Clears the caches because the same line, and so the same key, may now carry different data, for
// which a kept fit would be stale.
void data_provider_scalar::on_curve_changed(const curve_arguments& curve) {
    publish(curve, evaluate(curve, true), value_updated_, &fit_updated_);
}

void data_provider_scalar::on_curve_selected(const curve_arguments& curve) {
    line_selected_.emit(curve.line);
    publish(curve, evaluate(curve, false), selected_value_, &selected_fit_);
}

void data_provider_scalar::on_curve_completed(const curve_arguments& curve) {
    publish(curve, evaluate(curve, false), line_value_, nullptr);
}

void data_provider_scalar::on_reset() {
    discard_values();
}

// The inner block releases the lock before values_reset_ goes out, so a subscriber that calls back
// into something needing mutex_ does not block on its own thread.
void data_provider_scalar::discard_values() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& calculator : calculators_) calculator->clear_cache();
    }
    values_reset_.emit();
}

// Reports the end for each combination of phase, signal and calculator, whether or not values came
// for it; listeners such as data_provider_aggregation pick out their own.
void data_provider_scalar::on_data_completed() {
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(data_set::phase_count); ++p) {
        for (std::int32_t s = 0; s < static_cast<std::int32_t>(data_set::signal_count); ++s) {
            for (const auto& calculator : calculators_) {
                calculation_finished_.emit(static_cast<data_set::phase>(p), static_cast<data_set::signal>(s),
                                           calculator->name(), nullptr);
            }
        }
    }
}

// Only queues the run. The context stays a bare pointer and comes back with each emission, so its
// target must live until the run ends if observers use it.
void data_provider_scalar::recalculate(data_set::phase phase, data_set::signal signal,
                                       const std::string& calculator_name, void* context) {
    worker_.post(
        [this, phase, signal, calculator_name, context] { run_recalculate(phase, signal, calculator_name, context); });
}

void data_provider_scalar::export_csv(const std::string& path, data_set::phase phase, data_set::signal,
                                      const std::string& calculator_name) {
    worker_.post([this, path, phase, calculator_name] { run_export_csv(path, phase, calculator_name); });
}

void data_provider_scalar::select_line(std::size_t line) {
    if (source_) source_->select_line(line);
}

std::vector<std::string> data_provider_scalar::calculator_names() const {
    std::vector<std::string> names;
    names.reserve(calculators_.size());
    for (const auto& calculator : calculators_) names.push_back(calculator->name());
    return names;
}

calculator_to_scalar& data_provider_scalar::calculator_by_name(const std::string& name) const {
    for (const auto& calculator : calculators_) {
        if (calculator->name() == name) return *calculator;
    }
    KVO_THROW(std::runtime_error("Unknown calculator name"));
}

std::vector<data_set::phase> data_provider_scalar::phases() {
    return {data_set::phase::forward, data_set::phase::backward};
}

data_provider_xy& data_provider_scalar::bound_source() const {
    if (!source_) KVO_THROW(std::runtime_error("No source set"));
    return *source_;
}

// Works in chunks: the pool calculates one chunk in parallel under mutex_, then the calling thread
// reports it without the lock, which gives the signal paths a chance to take it. The callback
// therefore sees ascending lines on a single thread and may fill plain local data.
void data_provider_scalar::calculate_lines(
    data_set::phase phase, std::uint64_t line_count, calculator_to_scalar& calculator,
    const std::function<void(std::uint64_t line, const calculator_to_scalar::result&)>& on_result) {
    data_provider_xy& source = bound_source();
    // No more threads than lines, but at least one: 8 cores with 3 lines give 3 threads, and 0
    // lines give 1 thread that gets no work.
    mt::worker_pool pool("scalar_pool",
                         static_cast<std::size_t>(std::min<std::uint64_t>(mt::worker_pool::available_cores(),
                                                                          std::max<std::uint64_t>(line_count, 1))));
    // With 8 threads a chunk has 64 lines, so 150 lines run as 64, 64 and 22.
    const std::uint64_t chunk = lines_per_thread_and_chunk * pool.threads();

    struct line_work {
        calculator_to_scalar::result result;
        std::exception_ptr failure;
    };
    std::vector<line_work> work;
    for (std::uint64_t first = 0; first < line_count; first += chunk) {
        const std::uint64_t count = std::min(chunk, line_count - first);
        work.assign(static_cast<std::size_t>(count), {});
        {
            std::lock_guard lock(mutex_);
            // The source serialises its curve requests itself, so one thread
            // requests a curve while the others calculate.
            pool.run(static_cast<std::size_t>(count), [&](std::size_t i) {
                line_work& w = work[i];
                try {
                    const auto [x, y] = source.curve(first + i, phase);
                    w.result = calculator.calculate({&x, &y, task_key(phase, line_count, first + i)});
                } catch (...) {
                    w.failure = std::current_exception();
                }
            });
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            if (work[i].failure) std::rethrow_exception(work[i].failure);
            on_result(first + i, work[i].result);
        }
    }
}

// Runs on the worker. The signal only labels the emissions, as curves are fetched by line and
// phase. An exception leaves before calculation_finished_, which therefore marks a run that
// reported all its lines.
void data_provider_scalar::run_recalculate(data_set::phase phase, data_set::signal signal,
                                           const std::string& calculator_name, void* context) {
    data_provider_xy& source = bound_source();
    const std::uint64_t line_count = source.line_count();

    auto progress =
        app_framework::app_progress::instance().add_item("Force Curve Analysis: Running: " + calculator_name);
    progress.set_step_count(static_cast<std::int32_t>(line_count));
    progress.start();
    const app_framework::finish_on_exit finish(progress);

    // Looked up before the start is announced, so an unknown name does not make observers clear
    // their values.
    calculator_to_scalar& calculator = calculator_by_name(calculator_name);
    calculation_started_.emit(phase, signal, calculator_name, context);

    calculate_lines(phase, line_count, calculator, [&](std::uint64_t line, const calculator_to_scalar::result& r) {
        line_value_.emit(static_cast<std::size_t>(line), r.value, r.unit, phase, signal, calculator_name, context);
        progress.step();
    });

    calculation_finished_.emit(phase, signal, calculator_name, context);
}

// The values are gathered in memory and the file is written last, so a line that fails to
// calculate ends the export before the file is touched.
void data_provider_scalar::run_export_csv(const std::string& path, data_set::phase phase,
                                          const std::string& calculator_name) {
    calculator_to_scalar& calculator = calculator_by_name(calculator_name);
    data_provider_xy& source = bound_source();
    const std::uint64_t line_count = source.line_count();

    auto progress =
        app_framework::app_progress::instance().add_item("Exporting Colormap Data to CSV: " + calculator_name);
    progress.set_step_count(static_cast<std::int32_t>(line_count));
    progress.start();
    const app_framework::finish_on_exit finish(progress);

    std::vector<double> values;
    calculate_lines(phase, line_count, calculator, [&](std::uint64_t, const calculator_to_scalar::result& r) {
        values.push_back(r.value);
        progress.step();
    });

    // Colour maps are read back by other programs: the decimal point must
    // not follow the user's locale. A curve without a value keeps its line,
    // empty, so that every line stands for its curve.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // The values 1.5, NaN and 2 give three lines, the middle one empty. The stream's default
    // precision keeps 6 significant digits.
    for (const double value : values) {
        if (std::isfinite(value)) text << value;
        text << '\n';
    }
    util::write_stream_to_file(path, text);
}

// A failed task has no caller to report to, since recalculate and export_csv return once it is
// queued; the log takes that place.
void data_provider_scalar::on_worker_exception(std::exception_ptr failure) {
    util::log(util::log_level::error, data_provider_scalar_logger, "Exception: " + util::exception_report(failure));
}

}  // namespace kelvora::kvostd::spectroscopy
