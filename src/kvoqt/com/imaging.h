#pragma once

// The imaging accessor on the controller's "Scan" object. Every operation is
// one access by the accessor call pattern; parameters are the Scan object's
// properties of the same name, the other operations its methods. Points and
// lines are the controller's integers, read back as doubles.
//
// start(), start_frame_up(), start_frame_down() and the writes of the scan
// centre register, connected or not, one poll event each that asks whether
// the controller still scans and sends "finished" on the poller thread once
// it does not, or once a stop is in progress: the stop flag is read after
// the controller has answered, so a stop that began meanwhile is seen.
// stop() holds that flag from before its "Stop" call until after "stopped"
// was sent, and clears it on every way out; a flag left set would let every
// later frame finish at once while the controller still scans. A frame whose
// poll missed the flag gets its "finished" from stop() itself, before it
// returns: sent later by the poller, it would reach callbacks connected for
// the next scan and end that one (the controller, idle between the two,
// answers "not scanning"). A start or centre move whose access overlapped a
// stop counts as ended by it and is finished when its access returns.
// pause() sends "paused" and leaves pending frames waiting for the end of
// the scan.
//
// Plain callbacks stay connected for the accessor's life. A one-shot
// callback disconnects its slot before it runs, so no later send reaches it;
// its handle is kept here until it has run, because a dropped handle would
// disconnect the slot.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/imaging/imaging_accessor.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::com {

class imaging : public kvostd::imaging::imaging_accessor, public accessor_helper {
public:
    explicit imaging(com_client_qt* client);
    // Removes the pending finished events first, then drops the callbacks
    // without calling them; a running scan goes on.
    ~imaging() override;

protected:
#define KVO_IMAGING_OVERRIDE(name, property, written, read) \
    void do_##name(written value) override;                 \
    read do_##name() override;
    KVO_IMAGING_PROPERTIES(KVO_IMAGING_OVERRIDE)
#undef KVO_IMAGING_OVERRIDE

    bool do_is_scanning() override;
    bool do_is_scanning_prescan() override;
    bool do_is_paused() override;
    bool do_is_capturing() override;
    std::string do_line(int group, int channel, int line_number, int filter, int conversion) override;
    std::vector<int> do_line2(int group, int channel, int scanline, int filter, int conversion) override;
    void do_start() override;
    void do_pause() override;
    void do_stop() override;
    void do_start_frame_up() override;
    void do_start_frame_down() override;
    void do_start_prescan() override;
    void do_stop_prescan() override;
    int do_currentline() override;
    void do_start_capture() override;
    void do_stop_capture() override;
    void do_image_size(double width, double height) override;
    int do_frame_dir() override;
    void do_show_window(int flag) override;
    void do_start_slope_correction() override;
    bool do_is_slope_correction_running() override;
    void do_delete_buffer() override;
    void do_connect_finished(callback done) override;
    void do_connect_finished_once(callback done) override;
    void do_connect_stopped(callback done) override;
    void do_connect_paused(callback done) override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    // One method of the controller's Scan object, by its signature ("ImageSize(double,double)").
    template <class Result, class... Arguments>
    Result call(const char* signature, Arguments... arguments);
    // Sends "finished" once the scan just started (or the centre move) is
    // over; `stops_before` is stops_done_ read before the access began.
    void watch_scan(std::uint64_t stops_before);
    // Sends "finished" for every frame still pending; on the stopping thread.
    void finish_pending_scans();

    tolvo::sigslot_unorderedslots::signal<void()> finished_signal_;
    tolvo::sigslot_unorderedslots::signal<void()> stopped_signal_;
    tolvo::sigslot_unorderedslots::signal<void()> paused_signal_;
    // True only while a stop() runs; read on the poller thread.
    std::atomic<bool> stop_requested_{false};
    // One flag per frame whose "finished" has not been sent; whoever clears
    // it (the poller or stop()) sends.
    std::mutex pending_mutex_;
    std::vector<std::shared_ptr<std::atomic<bool>>> pending_scans_;
    // Stops that have finished the pending frames; changed under pending_mutex_.
    std::atomic<std::uint64_t> stops_done_{0};
    // Held by the poller from taking a frame's flag to the end of its send,
    // and by every connect to "finished": a callback connected after stop()
    // has returned never receives the send of a frame that stop ended.
    std::recursive_mutex finish_mutex_;
    // Handles of the one-shot slots that have not run yet. Destroyed before
    // the signals; a handle then disconnects a slot about to be dropped anyway.
    std::mutex once_mutex_;
    std::vector<tolvo::sigslot_connection> once_connections_;
};

}  // namespace kelvora::kvoqt::com
