#pragma once

// The spectroscopy accessor on the controller's "Spec" object. Every
// operation is one access by the accessor call pattern; parameters are the
// Spec object's properties of the same name, the other operations its methods.
//
// start() calls "Start" and then, connected or not, registers one poll event
// that asks whether the controller still measures and sends "finished" on the
// poller thread once it does not, or once a stop is in progress: the stop
// flag is read after the controller has answered, so a stop that began
// meanwhile is seen. stop() holds that flag from before its "Stop" call until
// after "stopped" was sent, and clears it on every way out; a flag left set
// would let every later start finish at once while the controller measures.

#include <atomic>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/spectroscopy/spectroscopy_accessor.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::com {

class spectroscopy : public kvostd::spectroscopy::spectroscopy_accessor, public accessor_helper {
public:
    explicit spectroscopy(com_client_qt* client);
    // Removes the pending finished events first, then drops the callbacks
    // without calling them; a running measurement goes on.
    ~spectroscopy() override;

protected:
#define KVO_SPECTROSCOPY_OVERRIDE_RW(name, property, type) \
    void do_##name(type value) override;                   \
    type do_##name() override;
#define KVO_SPECTROSCOPY_OVERRIDE_RO(name, property, type) type do_##name() override;
    KVO_SPECTROSCOPY_PARAMETERS(KVO_SPECTROSCOPY_OVERRIDE_RW, KVO_SPECTROSCOPY_OVERRIDE_RO)
#undef KVO_SPECTROSCOPY_OVERRIDE_RW
#undef KVO_SPECTROSCOPY_OVERRIDE_RO

    void do_add_position(double x, double y, double z) override;
    void do_add_position2(double x, double y, double z, bool sync) override;
    void do_add_user_out_c_to_z_start_position(bool value) override;
    void do_clear_position_list() override;
    int do_current_line() override;
    void do_force_base_line_pos(double value) override;
    std::string do_line(int group, int channel, int line_number, int filter, int conversion) override;
    std::vector<int> do_line2(int group, int channel, int line_number, int filter, int conversion) override;
    int do_spec_map_count() override;
    double do_spec_map_end_x(int index) override;
    double do_spec_map_end_y(int index) override;
    int do_spec_map_point_count_x(int index) override;
    int do_spec_map_point_count_y(int index) override;
    double do_spec_map_rotation(int index) override;
    double do_spec_map_start_x(int index) override;
    double do_spec_map_start_y(int index) override;
    bool do_is_bwd_modulation() override;
    bool do_is_bwd_pause() override;
    bool do_is_capturing() override;
    bool do_is_fwd_modulation() override;
    bool do_is_fwd_pause() override;
    bool do_is_measuring() override;
    bool do_is_moving() override;
    bool do_is_paused() override;
    void do_line_min(int group, int channel, int line_number, double value) override;
    double do_line_min(int group, int channel, int line_number) override;
    void do_min(int group, int channel, int dimension, double value) override;
    double do_min(int group, int channel, int dimension) override;
    void do_line_points(int group, int channel, int line_number, int value) override;
    int do_line_points(int group, int channel, int line_number) override;
    void do_line_range(int group, int channel, int line_number, double value) override;
    double do_line_range(int group, int channel, int line_number) override;
    void do_range(int group, int channel, int dimension, double value) override;
    double do_range(int group, int channel, int dimension) override;
    void do_pause() override;
    void do_resume_last_point() override;
    void do_resume_next_point() override;
    void do_spec_map_mode(bool enable) override;
    void do_show_window(int flag) override;
    void do_start() override;
    void do_start_capture() override;
    void do_start_move_tip_to(double x, double y, double z) override;
    void do_stop() override;
    void do_stop_capture() override;
    void do_unimplemented_with_arguments(double a, double b, double c, double d, double e, double f, double g,
                                         double h) override;
    void do_unimplemented_without_arguments() override;
    void do_update_spec_map(int index, double x_start, double x_end, double y_start, double y_end, double rotation,
                            int x_point_count, int y_point_count, int point_mode) override;
    tolvo::sigslot_connection do_connect_finished(callback done) override;
    tolvo::sigslot_connection do_connect_stopped(callback done) override;
    tolvo::sigslot_connection do_connect_paused(callback done) override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    // One method of the controller's Spec object, by its signature ("Min(int,int,int)").
    template <class Result, class... Arguments>
    Result call(const char* signature, Arguments... arguments);
    void unimplemented();

    tolvo::sigslot_unorderedslots::signal<void()> finished_signal_;
    tolvo::sigslot_unorderedslots::signal<void()> stopped_signal_;
    tolvo::sigslot_unorderedslots::signal<void()> paused_signal_;
    // True only while a stop() runs; read on the poller thread.
    std::atomic<bool> stop_requested_{false};
};

}  // namespace kelvora::kvoqt::com
