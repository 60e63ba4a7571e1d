#pragma once

// The imaging core's road to the controller's scanner: the scan-frame
// parameters (size, points and lines, scan time, rotation, slope, centre,
// overscan, plane), the scan, measure and line modes, the secondary-scan
// settings, frames, prescan, capture and slope correction, the scan state,
// the reading of scan lines, and three completion signals (finished,
// stopped, paused).
//
// Every value passes unchanged in the controller's own units and numbering;
// points and lines are written as integers and read back as doubles.
// Operations block until the controller has answered; while it is not
// connected getters give 0, 0.0, false, an empty text or list and the other
// operations do nothing, except that the completion signals still arrive.
//
// Completion signals: each start(), start_frame_up(), start_frame_down() and
// each write of the scan centre leads to exactly one "finished", sent on the
// controller connection's poller thread once the controller reports no scan
// or a stop is in progress; stop() and pause() send "stopped" and "paused" on
// the calling thread after the controller's call returned. Callbacks stay
// connected for the accessor's life (a one-shot finished callback only until
// its first call); they run outside the signal's lock, and one connected
// during a send is first called by the next. An empty callback is refused
// (std::invalid_argument), since it would fail every later send.

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The scan parameters in the interface's order: the operation, the
// controller's property, the type written and the type read. One table, so
// that the interface and its implementations cannot drift apart.
#define KVO_IMAGING_PROPERTIES(ROW)                                                                           \
    ROW(image_width, ImageWidth, double, double)                                                              \
    ROW(image_height, ImageHeight, double, double)                                                            \
    ROW(points, Points, int, double)                                                                          \
    ROW(lines, Lines, int, double)                                                                            \
    ROW(scantime, Scantime, double, double)                                                                   \
    ROW(rotation, Rotation, double, double)                                                                   \
    ROW(slope_x, SlopeX, double, double)                                                                      \
    ROW(slope_y, SlopeY, double, double)                                                                      \
    ROW(center_pos_x, CenterPosX, double, double)                                                             \
    ROW(center_pos_y, CenterPosY, double, double)                                                             \
    ROW(overscan, Overscan, double, double)                                                                   \
    ROW(z_plane, ZPlane, double, double)                                                                      \
    ROW(scanmode, Scanmode, int, int)                                                                         \
    ROW(measuremode, Measuremode, int, int)                                                                   \
    ROW(first_scanline_rep, FirstScanlineRep, int, int)                                                       \
    ROW(sync_out_mode, SyncOutMode, int, int)                                                                 \
    ROW(rel_tip_pos, RelTipPos, double, double)                                                               \
    ROW(line_mode, LineMode, int, int)                                                                        \
    ROW(line_scanning, LineScanning, int, int)                                                                \
    ROW(contour_enabled, ContourEnabled, bool, bool)                                                          \
    ROW(auto_readjust_probe_enabled, AutoReadjustProbeEnabled, bool, bool)                                    \
    ROW(readjust_lift_height, ReadjustLiftHeight, double, double)                                             \
    ROW(snd_scan_dynamic_amplitude, SndScanDynamicAmplitude, double, double)                                  \
    ROW(snd_scan_dynamic_amplitude_enabled, SndScanDynamicAmplitudeEnabled, bool, bool)                       \
    ROW(snd_scan_force_modulation_amplitude, SndScanForceModulationAmplitude, double, double)                 \
    ROW(snd_scan_force_modulation_amplitude_enabled, SndScanForceModulationAmplitudeEnabled, bool, bool)      \
    ROW(snd_scan_enable_dark_mode, SndScanEnableDarkMode, bool, bool)                                         \
    ROW(snd_scan_enable_kpfm, SndScanEnableKPFM, bool, bool)                                                  \
    ROW(snd_scan_lock_in2_excitation_amplitude, SndScanLockIn2ExcitationAmplitude, double, double)            \
    ROW(snd_scan_lock_in2_excitation_amplitude_enabled, SndScanLockIn2ExcitationAmplitudeEnabled, bool, bool) \
    ROW(auto_slope_correction, AutoSlopeCorrection, bool, bool)                                               \
    ROW(auto_delete_buffer, AutoDeleteBuffer, bool, bool)                                                     \
    ROW(auto_capture, AutoCapture, bool, bool)                                                                \
    ROW(prescan_speedup, PrescanSpeedup, int, int)

namespace kelvora::kvostd::imaging {

class imaging_accessor {
public:
    using callback = std::function<void()>;

    virtual ~imaging_accessor() = default;

#define KVO_IMAGING_FORWARD(name, property, written, read) \
    void name(written value) {                             \
        do_##name(value);                                  \
    }                                                      \
    read name() {                                          \
        return do_##name();                                \
    }
    KVO_IMAGING_PROPERTIES(KVO_IMAGING_FORWARD)
#undef KVO_IMAGING_FORWARD

    bool is_scanning() {
        return do_is_scanning();
    }
    bool is_scanning_prescan() {
        return do_is_scanning_prescan();
    }
    bool is_paused() {
        return do_is_paused();
    }
    bool is_capturing() {
        return do_is_capturing();
    }
    // A scan line as the controller's text, in UTF-8.
    std::string line(int group, int channel, int line_number, int filter, int conversion) {
        return do_line(group, channel, line_number, filter, conversion);
    }
    // A scan line as numbers: one per element of the controller's list,
    // elements that are no integer converted, unconvertible ones 0; empty
    // when the answer holds no list.
    std::vector<int> line2(int group, int channel, int scanline, int filter, int conversion) {
        return do_line2(group, channel, scanline, filter, conversion);
    }
    void start() {
        do_start();
    }
    void pause() {
        do_pause();
    }
    void stop() {
        do_stop();
    }
    void start_frame_up() {
        do_start_frame_up();
    }
    void start_frame_down() {
        do_start_frame_down();
    }
    void start_prescan() {
        do_start_prescan();
    }
    void stop_prescan() {
        do_stop_prescan();
    }
    int currentline() {
        return do_currentline();
    }
    void start_capture() {
        do_start_capture();
    }
    void stop_capture() {
        do_stop_capture();
    }
    void image_size(double width, double height) {
        do_image_size(width, height);
    }
    int frame_dir() {
        return do_frame_dir();
    }
    void show_window(int flag) {
        do_show_window(flag);
    }
    void start_slope_correction() {
        do_start_slope_correction();
    }
    bool is_slope_correction_running() {
        return do_is_slope_correction_running();
    }
    void delete_buffer() {
        do_delete_buffer();
    }

    // With `once` the callback runs at the first later "finished" only.
    void connect_finished(callback done, bool once) {
        if (once)
            do_connect_finished_once(std::move(done));
        else
            do_connect_finished(std::move(done));
    }
    void connect_stopped(callback done) {
        do_connect_stopped(std::move(done));
    }
    void connect_paused(callback done) {
        do_connect_paused(std::move(done));
    }

protected:
#define KVO_IMAGING_VIRTUAL(name, property, written, read) \
    virtual void do_##name(written value) = 0;             \
    virtual read do_##name() = 0;
    KVO_IMAGING_PROPERTIES(KVO_IMAGING_VIRTUAL)
#undef KVO_IMAGING_VIRTUAL

    virtual bool do_is_scanning() = 0;
    virtual bool do_is_scanning_prescan() = 0;
    virtual bool do_is_paused() = 0;
    virtual bool do_is_capturing() = 0;
    virtual std::string do_line(int group, int channel, int line_number, int filter, int conversion) = 0;
    virtual std::vector<int> do_line2(int group, int channel, int scanline, int filter, int conversion) = 0;
    virtual void do_start() = 0;
    virtual void do_pause() = 0;
    virtual void do_stop() = 0;
    virtual void do_start_frame_up() = 0;
    virtual void do_start_frame_down() = 0;
    virtual void do_start_prescan() = 0;
    virtual void do_stop_prescan() = 0;
    virtual int do_currentline() = 0;
    virtual void do_start_capture() = 0;
    virtual void do_stop_capture() = 0;
    virtual void do_image_size(double width, double height) = 0;
    virtual int do_frame_dir() = 0;
    virtual void do_show_window(int flag) = 0;
    virtual void do_start_slope_correction() = 0;
    virtual bool do_is_slope_correction_running() = 0;
    virtual void do_delete_buffer() = 0;
    virtual void do_connect_finished(callback done) = 0;
    virtual void do_connect_finished_once(callback done) = 0;
    virtual void do_connect_stopped(callback done) = 0;
    virtual void do_connect_paused(callback done) = 0;
};

}  // namespace kelvora::kvostd::imaging
