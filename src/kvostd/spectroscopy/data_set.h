#pragma once

// One spectroscopy measurement in memory: a number of force curves (lines),
// each recorded in four phases and two signals, one data_buffer per (phase,
// signal) pair.
//
// The automated spectroscopy workflow owns the data set and fills it line by
// line (from kvd files or live); the XY provider, plots and result views
// follow it through five signals:
//   line_data_changed_  (line, phase, signal)  a setter was asked to notify
//   reset_                                     resized, or about to be
//                                              recomputed
//   line_selected_      (line, phase, signal)  eight times per select_line
//   line_completed_     (line, phase, signal)  eight times per completed line
//   data_completed_                            all lines are present
// The eight notifications of one line are eight separate emissions, phases
// outer and signals inner; other threads may interleave between them.
//
// The setters record the line as current and notify even when the buffer
// ignores the line (at or beyond its line count); notify_line_complete takes
// any line, select_line only an existing one. A phase or signal outside the
// enumerations raises std::out_of_range "invalid vector<T> subscript".
//
// Access discipline (the data take no lock): resize must not overlap any
// other access; a line is read only after the notification announcing it and
// is not rewritten while it is read. Slots run on the emitting thread, which
// is usually the producer's. The current line, line count and loading flag
// may be read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::spectroscopy {

class data_set : util::non_copyable {
public:
    // Shown as "Forward", "Backward", "Forward Pause", "Backward Pause".
    enum class phase : std::int32_t {
        forward = 0,
        backward = 1,
        forward_pause = 2,
        backward_pause = 3,
    };

    enum class signal : std::int32_t {
        deflection = 0,  // y source of a force curve
        z_position = 1,  // x source of a force curve
    };

    using line_signal = tolvo::sigslot_unorderedslots::signal<void(std::size_t, phase, signal)>;
    using plain_signal = tolvo::sigslot_unorderedslots::signal<void()>;

    line_signal line_data_changed_;
    plain_signal reset_;
    line_signal line_selected_;
    line_signal line_completed_;
    plain_signal data_completed_;

    // Eight buffers of line_count empty lines; owners build it with 0 and
    // size it with resize.
    explicit data_set(std::uint64_t line_count = 0);

    // Discards all data: eight buffers of n empty lines, current line 0,
    // progress reported as "Resizing Data Structure" (eight steps), then
    // reset_.
    void resize(std::uint64_t n);

    data_buffer& buffer(phase p, signal s);
    const data_buffer& buffer(phase p, signal s) const;

    void set_raw_line(std::uint64_t line, phase p, signal s, const std::vector<std::int32_t>& samples, bool notify);
    void set_line_scaling(std::uint64_t line, phase p, signal s, const data_buffer::physical_type& scaling,
                          bool notify);

    void notify_line_complete(std::uint64_t line);
    void select_line(std::uint64_t line);
    void notify_data_complete();
    void notify_reset();

    // True while a whole measurement is written line by line.
    void set_loading(bool loading);
    bool loading() const { return loading_.load(std::memory_order_relaxed); }

    std::uint64_t line_count() const { return line_count_.load(std::memory_order_relaxed); }
    std::uint64_t current_line() const { return current_line_.load(std::memory_order_relaxed); }

    static constexpr std::size_t phase_count = 4;
    static constexpr std::size_t signal_count = 2;

private:
    void build_buffers(std::uint64_t n, app_framework::app_progress_handle* progress);
    void emit_for_every_channel(line_signal& target, std::uint64_t line);

    // [phase][signal]
    std::vector<std::vector<data_buffer>> buffers_;
    // Read by views on other threads while the producer writes: atomic so
    // that such reads are no data race, relaxed because nothing is published
    // through them.
    std::atomic<std::uint64_t> line_count_{0};
    std::atomic<std::uint64_t> current_line_{0};
    app_framework::app_progress_handle progress_;
    std::atomic<bool> loading_{false};
};

}  // namespace kelvora::kvostd::spectroscopy
