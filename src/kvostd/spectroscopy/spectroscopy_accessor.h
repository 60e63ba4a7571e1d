#pragma once

// The spectroscopy core's road to the controller's force spectroscopy: the
// curve and modulation parameters, the position list, the spectroscopy map,
// the status of a measurement, the recorded data lines with their minimum,
// range and point count, and measurement control with three completion
// signals (finished, stopped, paused).
//
// Every mode, selector, flag and coordinate passes unchanged in the
// controller's own units and numbering; nothing is checked or mapped here.
// Operations block until the controller has answered; while it is not
// connected getters give false, 0, 0.0, an empty text or list and the other
// operations do nothing, except that start() still arranges its finished
// signal (sent once the controller is connected and no longer measures) and
// stop() and pause() still send theirs.
//
// Completion signals: each start() leads to exactly one "finished", sent on
// the controller connection's poller thread once the controller reports no
// measurement or a stop is in progress; stop() and pause() send "stopped" and
// "paused" on the calling thread after the controller's call returned.
// Callbacks run on the sending thread, outside the signal's lock; one
// connected during a send is first called by the next. The connect operations return the connection, which
// the caller owns: destroying that handle disconnects the callback. An empty
// callback is refused (std::invalid_argument), since it would fail every
// later send.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tolvo/sigslot_connection.h"

// The parameters, alphabetical by the controller's property name: the
// operation, the property and the value type; RW rows have a setter and a
// getter, RO rows a getter only. One table, so that the three cannot drift
// apart between the interface and its implementations.
#define KVO_SPECTROSCOPY_PARAMETERS(RW, RO)                                      \
    RW(active_z_controller, ActiveZController, bool)                             \
    RW(auto_capture, AutoCapture, bool)                                          \
    RW(auto_recalibrate_probe, AutoRecalibrateProbe, bool)                       \
    RW(auto_recalibrate_probe_interval, AutoRecalibrateProbeInterval, int)       \
    RW(bwd_mod_datapoints, BwdModDatapoints, int)                                \
    RO(bwd_mod_line_error_no, BwdModLineErrorNo, int)                            \
    RW(bwd_modulation_mode, BwdModulationMode, int)                              \
    RW(bwd_modulation_range, BwdModulationRange, double)                         \
    RW(bwd_modulation_stop_mode, BwdModulationStopMode, int)                     \
    RW(bwd_modulation_stop_value, BwdModulationStopValue, double)                \
    RW(bwd_modulation_time, BwdModulationTime, double)                           \
    RW(bwd_move_speed, BwdMoveSpeed, double)                                     \
    RW(bwd_pause_datapoints, BwdPauseDatapoints, int)                            \
    RW(bwd_pause_mode, BwdPauseMode, int)                                        \
    RO(bwd_pause_sampling_rate, BwdPauseSamplingRate, double)                    \
    RW(bwd_pause_time, BwdPauseTime, double)                                     \
    RW(bwd_sampling_rate, BwdSamplingRate, double)                               \
    RW(enable_relative, EnableRelative, bool)                                    \
    RW(fwd_mod_datapoints, FwdModDatapoints, int)                                \
    RO(fwd_mod_line_error_no, FwdModLineErrorNo, int)                            \
    RW(fwd_modulation_mode, FwdModulationMode, int)                              \
    RW(fwd_modulation_range, FwdModulationRange, double)                         \
    RW(fwd_modulation_stop_mode, FwdModulationStopMode, int)                     \
    RW(fwd_modulation_stop_value, FwdModulationStopValue, double)                \
    RW(fwd_modulation_time, FwdModulationTime, double)                           \
    RW(fwd_move_speed, FwdMoveSpeed, double)                                     \
    RW(fwd_pause_datapoints, FwdPauseDatapoints, int)                            \
    RW(fwd_pause_mode, FwdPauseMode, int)                                        \
    RO(fwd_pause_sampling_rate, FwdPauseSamplingRate, double)                    \
    RW(fwd_pause_time, FwdPauseTime, double)                                     \
    RW(fwd_sampling_rate, FwdSamplingRate, double)                               \
    RW(modulated_output, ModulatedOutput, int)                                   \
    RW(modulation_stop_value_bandwidth, ModulationStopValueBandwidth, int)       \
    RW(module_level, ModuleLevel, int)                                           \
    RO(position_list_count, PositionListCount, int)                              \
    RW(repetition, Repetition, int)                                              \
    RW(repetition_mode, RepetitionMode, int)                                     \
    RW(sequence, Sequence, int)                                                  \
    RW(spec_end_mode, SpecEndMode, int)                                          \
    RW(start_offset, StartOffset, double)                                        \
    RW(start_offset_move_speed, StartOffsetMoveSpeed, double)                    \
    RW(sync_out_mode, SyncOutMode, int)                                          \
    RW(xy_move_speed, XYMoveSpeed, double)

namespace kelvora::kvostd::spectroscopy {

class spectroscopy_accessor {
public:
    using callback = std::function<void()>;

    virtual ~spectroscopy_accessor() = default;

#define KVO_SPECTROSCOPY_FORWARD_RW(name, property, type) \
    void name(type value) { do_##name(value); }           \
    type name() { return do_##name(); }
#define KVO_SPECTROSCOPY_FORWARD_RO(name, property, type) \
    type name() { return do_##name(); }
    KVO_SPECTROSCOPY_PARAMETERS(KVO_SPECTROSCOPY_FORWARD_RW, KVO_SPECTROSCOPY_FORWARD_RO)
#undef KVO_SPECTROSCOPY_FORWARD_RW
#undef KVO_SPECTROSCOPY_FORWARD_RO

    void add_position(double x, double y, double z) { do_add_position(x, y, z); }
    void add_position2(double x, double y, double z, bool sync) { do_add_position2(x, y, z, sync); }
    void add_user_out_c_to_z_start_position(bool value) { do_add_user_out_c_to_z_start_position(value); }
    void clear_position_list() { do_clear_position_list(); }
    int current_line() { return do_current_line(); }
    void force_base_line_pos(double value) { do_force_base_line_pos(value); }
    // A recorded line as the controller's text, in UTF-8.
    std::string line(int group, int channel, int line_number, int filter, int conversion) {
        return do_line(group, channel, line_number, filter, conversion);
    }
    // A recorded line as numbers: one per element of the controller's list,
    // elements that are no integer converted (rounded), unconvertible ones 0;
    // empty when the answer holds no list.
    std::vector<int> line2(int group, int channel, int line_number, int filter, int conversion) {
        return do_line2(group, channel, line_number, filter, conversion);
    }
    int spec_map_count() { return do_spec_map_count(); }
    double spec_map_end_x(int index) { return do_spec_map_end_x(index); }
    double spec_map_end_y(int index) { return do_spec_map_end_y(index); }
    int spec_map_point_count_x(int index) { return do_spec_map_point_count_x(index); }
    int spec_map_point_count_y(int index) { return do_spec_map_point_count_y(index); }
    double spec_map_rotation(int index) { return do_spec_map_rotation(index); }
    double spec_map_start_x(int index) { return do_spec_map_start_x(index); }
    double spec_map_start_y(int index) { return do_spec_map_start_y(index); }
    bool is_bwd_modulation() { return do_is_bwd_modulation(); }
    bool is_bwd_pause() { return do_is_bwd_pause(); }
    bool is_capturing() { return do_is_capturing(); }
    bool is_fwd_modulation() { return do_is_fwd_modulation(); }
    bool is_fwd_pause() { return do_is_fwd_pause(); }
    bool is_measuring() { return do_is_measuring(); }
    bool is_moving() { return do_is_moving(); }
    bool is_paused() { return do_is_paused(); }
    void line_min(int group, int channel, int line_number, double value) {
        do_line_min(group, channel, line_number, value);
    }
    double line_min(int group, int channel, int line_number) { return do_line_min(group, channel, line_number); }
    void min(int group, int channel, int dimension, double value) { do_min(group, channel, dimension, value); }
    double min(int group, int channel, int dimension) { return do_min(group, channel, dimension); }
    void line_points(int group, int channel, int line_number, int value) {
        do_line_points(group, channel, line_number, value);
    }
    int line_points(int group, int channel, int line_number) { return do_line_points(group, channel, line_number); }
    void line_range(int group, int channel, int line_number, double value) {
        do_line_range(group, channel, line_number, value);
    }
    double line_range(int group, int channel, int line_number) {
        return do_line_range(group, channel, line_number);
    }
    void range(int group, int channel, int dimension, double value) { do_range(group, channel, dimension, value); }
    double range(int group, int channel, int dimension) { return do_range(group, channel, dimension); }
    void pause() { do_pause(); }
    void resume_last_point() { do_resume_last_point(); }
    void resume_next_point() { do_resume_next_point(); }
    void spec_map_mode(bool enable) { do_spec_map_mode(enable); }
    void show_window(int flag) { do_show_window(flag); }
    void start() { do_start(); }
    void start_capture() { do_start_capture(); }
    void start_move_tip_to(double x, double y, double z) { do_start_move_tip_to(x, y, z); }
    void stop() { do_stop(); }
    void stop_capture() { do_stop_capture(); }
    // Placeholders of the controller's interface: while connected they throw
    // std::runtime_error "Not implemented yet"; the last five arguments of
    // the first are ignored.
    void unimplemented_with_arguments(double a, double b, double c, double d, double e, double f, double g,
                                      double h) {
        do_unimplemented_with_arguments(a, b, c, d, e, f, g, h);
    }
    void unimplemented_without_arguments() { do_unimplemented_without_arguments(); }
    void update_spec_map(int index, double x_start, double x_end, double y_start, double y_end, double rotation,
                         int x_point_count, int y_point_count, int point_mode) {
        do_update_spec_map(index, x_start, x_end, y_start, y_end, rotation, x_point_count, y_point_count,
                           point_mode);
    }
    tolvo::sigslot_connection connect_finished(callback done) { return do_connect_finished(std::move(done)); }
    tolvo::sigslot_connection connect_stopped(callback done) { return do_connect_stopped(std::move(done)); }
    tolvo::sigslot_connection connect_paused(callback done) { return do_connect_paused(std::move(done)); }

protected:
#define KVO_SPECTROSCOPY_VIRTUAL_RW(name, property, type) \
    virtual void do_##name(type value) = 0;               \
    virtual type do_##name() = 0;
#define KVO_SPECTROSCOPY_VIRTUAL_RO(name, property, type) virtual type do_##name() = 0;
    KVO_SPECTROSCOPY_PARAMETERS(KVO_SPECTROSCOPY_VIRTUAL_RW, KVO_SPECTROSCOPY_VIRTUAL_RO)
#undef KVO_SPECTROSCOPY_VIRTUAL_RW
#undef KVO_SPECTROSCOPY_VIRTUAL_RO

    virtual void do_add_position(double x, double y, double z) = 0;
    virtual void do_add_position2(double x, double y, double z, bool sync) = 0;
    virtual void do_add_user_out_c_to_z_start_position(bool value) = 0;
    virtual void do_clear_position_list() = 0;
    virtual int do_current_line() = 0;
    virtual void do_force_base_line_pos(double value) = 0;
    virtual std::string do_line(int group, int channel, int line_number, int filter, int conversion) = 0;
    virtual std::vector<int> do_line2(int group, int channel, int line_number, int filter, int conversion) = 0;
    virtual int do_spec_map_count() = 0;
    virtual double do_spec_map_end_x(int index) = 0;
    virtual double do_spec_map_end_y(int index) = 0;
    virtual int do_spec_map_point_count_x(int index) = 0;
    virtual int do_spec_map_point_count_y(int index) = 0;
    virtual double do_spec_map_rotation(int index) = 0;
    virtual double do_spec_map_start_x(int index) = 0;
    virtual double do_spec_map_start_y(int index) = 0;
    virtual bool do_is_bwd_modulation() = 0;
    virtual bool do_is_bwd_pause() = 0;
    virtual bool do_is_capturing() = 0;
    virtual bool do_is_fwd_modulation() = 0;
    virtual bool do_is_fwd_pause() = 0;
    virtual bool do_is_measuring() = 0;
    virtual bool do_is_moving() = 0;
    virtual bool do_is_paused() = 0;
    virtual void do_line_min(int group, int channel, int line_number, double value) = 0;
    virtual double do_line_min(int group, int channel, int line_number) = 0;
    virtual void do_min(int group, int channel, int dimension, double value) = 0;
    virtual double do_min(int group, int channel, int dimension) = 0;
    virtual void do_line_points(int group, int channel, int line_number, int value) = 0;
    virtual int do_line_points(int group, int channel, int line_number) = 0;
    virtual void do_line_range(int group, int channel, int line_number, double value) = 0;
    virtual double do_line_range(int group, int channel, int line_number) = 0;
    virtual void do_range(int group, int channel, int dimension, double value) = 0;
    virtual double do_range(int group, int channel, int dimension) = 0;
    virtual void do_pause() = 0;
    virtual void do_resume_last_point() = 0;
    virtual void do_resume_next_point() = 0;
    virtual void do_spec_map_mode(bool enable) = 0;
    virtual void do_show_window(int flag) = 0;
    virtual void do_start() = 0;
    virtual void do_start_capture() = 0;
    virtual void do_start_move_tip_to(double x, double y, double z) = 0;
    virtual void do_stop() = 0;
    virtual void do_stop_capture() = 0;
    virtual void do_unimplemented_with_arguments(double a, double b, double c, double d, double e, double f,
                                                 double g, double h) = 0;
    virtual void do_unimplemented_without_arguments() = 0;
    virtual void do_update_spec_map(int index, double x_start, double x_end, double y_start, double y_end,
                                    double rotation, int x_point_count, int y_point_count, int point_mode) = 0;
    virtual tolvo::sigslot_connection do_connect_finished(callback done) = 0;
    virtual tolvo::sigslot_connection do_connect_stopped(callback done) = 0;
    virtual tolvo::sigslot_connection do_connect_paused(callback done) = 0;
};

}  // namespace kelvora::kvostd::spectroscopy
