/*
 * Stores the lines of a measurement in one buffer per phase and signal and tells subscribers what
 * happened to them. Writing a line updates the current line, then the buffer, and emits last, so a
 * slot finds the new data in place. Writes, selections and completions share the one current line
 * number, while resize sets it back to 0. Emissions run synchronously on the calling thread.
 */
#include "kvostd/spectroscopy/data_set.h"

#include "kvostd/app_framework/app_progress.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::spectroscopy {

data_set::data_set(std::uint64_t line_count) : line_count_(line_count) {
    build_buffers(line_count, nullptr);
}

// Count, current line and buffers are all replaced before reset_ goes out, so its slots see the
// new size. References obtained from buffer() earlier are dangling after this.
void data_set::resize(std::uint64_t n) {
    line_count_.store(n, std::memory_order_relaxed);
    current_line_.store(0, std::memory_order_relaxed);
    buffers_.clear();

    progress_ = app_framework::app_progress::instance().add_item("Resizing Data Structure");
    progress_.set_step_count(static_cast<std::int32_t>(phase_count * signal_count));
    progress_.start();
    build_buffers(n, &progress_);
    progress_.finish();

    reset_.emit();
}

// The nesting order is what buffer() relies on: the outer index is the phase's value, the inner
// one the signal's. The constructor passes no progress handle; resize gets one step per buffer,
// matching its step count.
void data_set::build_buffers(std::uint64_t n, app_framework::app_progress_handle* progress) {
    buffers_.clear();
    buffers_.reserve(phase_count);
    for (std::size_t p = 0; p < phase_count; ++p) {
        std::vector<data_buffer> group;
        group.reserve(signal_count);
        for (std::size_t s = 0; s < signal_count; ++s) {
            group.emplace_back(n);
            if (progress) progress->step();
        }
        buffers_.push_back(std::move(group));
    }
}

data_buffer& data_set::buffer(phase p, signal s) {
    auto& group = tolvo::crt::vector_at(buffers_, static_cast<std::size_t>(p));
    return tolvo::crt::vector_at(group, static_cast<std::size_t>(s));
}

const data_buffer& data_set::buffer(phase p, signal s) const {
    const auto& group = tolvo::crt::vector_at(buffers_, static_cast<std::size_t>(p));
    return tolvo::crt::vector_at(group, static_cast<std::size_t>(s));
}

void data_set::set_raw_line(std::uint64_t line, phase p, signal s, const std::vector<std::int32_t>& samples,
                            bool notify) {
    // The relaxed store conveys the number only and orders nothing about the buffer contents for
    // other threads.
    current_line_.store(line, std::memory_order_relaxed);
    buffer(p, s).set_raw_line(line, samples);
    if (notify) line_data_changed_.emit(static_cast<std::size_t>(line), p, s);
}

void data_set::set_line_scaling(std::uint64_t line, phase p, signal s, const data_buffer::physical_type& scaling,
                                bool notify) {
    current_line_.store(line, std::memory_order_relaxed);
    buffer(p, s).set_line_scaling(line, scaling);
    if (notify) line_data_changed_.emit(static_cast<std::size_t>(line), p, s);
}

void data_set::emit_for_every_channel(line_signal& target, std::uint64_t line) {
    // One emission per pair, each taking the signal's lock on its own.
    for (std::size_t p = 0; p < phase_count; ++p)
        for (std::size_t s = 0; s < signal_count; ++s)
            target.emit(static_cast<std::size_t>(line), static_cast<phase>(p), static_cast<signal>(s));
}

void data_set::notify_line_complete(std::uint64_t line) {
    current_line_.store(line, std::memory_order_relaxed);
    emit_for_every_channel(line_completed_, line);
}

void data_set::select_line(std::uint64_t line) {
    // Valid lines run from 0 to count - 1: with 10 lines, 9 is accepted and 10 is dropped without
    // a signal or a change of the current line.
    if (line >= line_count_.load(std::memory_order_relaxed)) return;
    current_line_.store(line, std::memory_order_relaxed);
    emit_for_every_channel(line_selected_, line);
}

void data_set::notify_data_complete() {
    data_completed_.emit();
}

void data_set::notify_reset() {
    reset_.emit();
}

void data_set::set_loading(bool loading) {
    loading_.store(loading, std::memory_order_relaxed);
}

}  // namespace kelvora::kvostd::spectroscopy
