/*
 * Carries spectroscopy operations to the controller's Spec object and tells listeners when a
 * measurement finishes, stops or pauses. Parameters pass through read() and write() by property
 * name, methods through call() by signature, and the two line readers open the access themselves
 * because their answers need converting. Three signals carry the events: the connect functions
 * fill them, do_stop() and do_pause() emit theirs directly, and do_start() leaves "finished" to a
 * poll event. That poll event shares the atomic stop flag with do_stop() and uses this object's
 * members, so it must be gone before they are destroyed.
 */
#include "kvoqt/com/spectroscopy.h"

#include <stdexcept>
#include <utility>

namespace kelvora::kvoqt::com {

namespace {

// Shared by the three connect functions. An empty callback is refused before the signal is
// touched, so the error reaches the one who registers and not the one who later emits.
tolvo::sigslot_connection connect_to(tolvo::sigslot_unorderedslots::signal<void()>& signal,
                                     spectroscopy::callback done) {
    // An empty slot would throw at every send and cut off the slots after it.
    if (!done) throw std::invalid_argument("spectroscopy: the callback is empty");
    return signal.connect(std::move(done));
}

}  // namespace

spectroscopy::spectroscopy(com_client_qt* client) : accessor_helper(client) {}

spectroscopy::~spectroscopy() {
    // Both functions that do_start() registers capture this and use the stop flag or the finished
    // signal. The members are destroyed after this body, so the removal has to happen here.
    remove_poll_events();
}

// Passes the getter for the Spec object, not the object itself. The template is defined in this
// source file, so only code here can instantiate it.
template <class Value>
Value spectroscopy::read(const char* property) {
    return read_from<Value>(&com_client_qt::spec, property);
}

void spectroscopy::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::spec, property, value);
}

// The compiler does not compare the signature text with the arguments: a wrong type or count in
// the string still builds. Change the string, the argument list and Result together.
template <class Result, class... Arguments>
Result spectroscopy::call(const char* signature, Arguments... arguments) {
    return call_on<Result>(&com_client_qt::spec, signature, arguments...);
}

// One read-write entry gives two overloads told apart by their parameter. An entry (gain, Gain,
// int) would become do_gain(int), which writes "Gain", and do_gain(), which returns
// read<int>("Gain"). The property's spelling in the list is therefore the very name sent.
#define KVO_SPECTROSCOPY_DEFINE_RW(name, property, type)                          \
    void spectroscopy::do_##name(type value) { write(#property, QVariant(value)); } \
    type spectroscopy::do_##name() { return read<type>(#property); }
// A read-only entry gets the getter alone, matching the single override that the header declares
// for it.
#define KVO_SPECTROSCOPY_DEFINE_RO(name, property, type) \
    type spectroscopy::do_##name() { return read<type>(#property); }
// The header expands the same list for its declarations, so a new entry gains its declaration and
// its definition together.
KVO_SPECTROSCOPY_PARAMETERS(KVO_SPECTROSCOPY_DEFINE_RW, KVO_SPECTROSCOPY_DEFINE_RO)
#undef KVO_SPECTROSCOPY_DEFINE_RW
#undef KVO_SPECTROSCOPY_DEFINE_RO

void spectroscopy::do_add_position(double x, double y, double z) {
    call<void>("AddPosition(double,double,double)", x, y, z);
}
void spectroscopy::do_add_position2(double x, double y, double z, bool sync) {
    call<void>("AddPosition2(double,double,double,bool)", x, y, z, sync);
}
void spectroscopy::do_add_user_out_c_to_z_start_position(bool value) {
    call<void>("AddUserOutCToZStartPosition(bool)", value);
}
void spectroscopy::do_clear_position_list() {
    call<void>("ClearPositionList()");
}
int spectroscopy::do_current_line() {
    return call<int>("Currentline()");
}
void spectroscopy::do_force_base_line_pos(double value) {
    call<void>("ForceBaseLinePos(double)", value);
}

// The answer arrives as a QString and is turned into a std::string inside the access, which is why
// this does not go through call().
std::string spectroscopy::do_line(int group, int channel, int line_number, int filter, int conversion) {
    return com_access<std::string>([=](com_client_qt& c) {
        return from_controller_text(invoke<QString>(*c.spec(), "GetLine(int,int,int,int,int)", group, channel,
                                                    line_number, filter, conversion));
    });
}

// Takes the same five arguments in the same order as do_line(), but the answer is a QVariant that
// is unpacked into integers.
std::vector<int> spectroscopy::do_line2(int group, int channel, int line_number, int filter, int conversion) {
    return com_access<std::vector<int>>([=](com_client_qt& c) {
        return to_int_vector(invoke<QVariant>(*c.spec(), "GetLine2(int,int,int,int,int)", group, channel,
                                              line_number, filter, conversion));
    });
}

int spectroscopy::do_spec_map_count() {
    return call<int>("GetSpecMapCount()");
}
// As in the other map getters, the index goes to the controller as given, with no comparison
// against the map count here.
double spectroscopy::do_spec_map_end_x(int index) {
    return call<double>("GetSpecMap_EndX(int)", index);
}
double spectroscopy::do_spec_map_end_y(int index) {
    return call<double>("GetSpecMap_EndY(int)", index);
}
int spectroscopy::do_spec_map_point_count_x(int index) {
    return call<int>("GetSpecMap_PointCountX(int)", index);
}
int spectroscopy::do_spec_map_point_count_y(int index) {
    return call<int>("GetSpecMap_PointCountY(int)", index);
}
double spectroscopy::do_spec_map_rotation(int index) {
    return call<double>("GetSpecMap_Rotation(int)", index);
}
double spectroscopy::do_spec_map_start_x(int index) {
    return call<double>("GetSpecMap_StartX(int)", index);
}
double spectroscopy::do_spec_map_start_y(int index) {
    return call<double>("GetSpecMap_StartY(int)", index);
}

bool spectroscopy::do_is_bwd_modulation() {
    return call<bool>("IsBwdModulation()");
}
bool spectroscopy::do_is_bwd_pause() {
    return call<bool>("IsBwdPause()");
}
bool spectroscopy::do_is_capturing() {
    return call<bool>("IsCapturing()");
}
bool spectroscopy::do_is_fwd_modulation() {
    return call<bool>("IsFwdModulation()");
}
bool spectroscopy::do_is_fwd_pause() {
    return call<bool>("IsFwdPause()");
}
bool spectroscopy::do_is_measuring() {
    return call<bool>("IsMeasuring()");
}
bool spectroscopy::do_is_moving() {
    return call<bool>("IsMoving()");
}
bool spectroscopy::do_is_paused() {
    return call<bool>("IsPaused()");
}

// Setter and getter are overloads that differ by the trailing value: with it the call goes to
// "SetLineMin", without it to "LineMin". The pairs below follow the same pattern.
void spectroscopy::do_line_min(int group, int channel, int line_number, double value) {
    call<void>("SetLineMin(int,int,int,double)", group, channel, line_number, value);
}
double spectroscopy::do_line_min(int group, int channel, int line_number) {
    return call<double>("LineMin(int,int,int)", group, channel, line_number);
}
// The third argument is a dimension here, where the line variants take a line number. Both are
// plain ints, so a mix-up compiles.
void spectroscopy::do_min(int group, int channel, int dimension, double value) {
    call<void>("SetMin(int,int,int,double)", group, channel, dimension, value);
}
double spectroscopy::do_min(int group, int channel, int dimension) {
    return call<double>("Min(int,int,int)", group, channel, dimension);
}
void spectroscopy::do_line_points(int group, int channel, int line_number, int value) {
    call<void>("SetLinePoints(int,int,int,int)", group, channel, line_number, value);
}
int spectroscopy::do_line_points(int group, int channel, int line_number) {
    return call<int>("LinePoints(int,int,int)", group, channel, line_number);
}
void spectroscopy::do_line_range(int group, int channel, int line_number, double value) {
    call<void>("SetLineRange(int,int,int,double)", group, channel, line_number, value);
}
double spectroscopy::do_line_range(int group, int channel, int line_number) {
    return call<double>("LineRange(int,int,int)", group, channel, line_number);
}
void spectroscopy::do_range(int group, int channel, int dimension, double value) {
    call<void>("SetRange(int,int,int,double)", group, channel, dimension, value);
}
double spectroscopy::do_range(int group, int channel, int dimension) {
    return call<double>("Range(int,int,int)", group, channel, dimension);
}

void spectroscopy::do_pause() {
    call<void>("Pause()");
    // Reached only when the call returned; if it throws, no "paused" is sent. The stop flag is not
    // touched, so a wait begun by do_start() goes on.
    paused_signal_.emit();
}
void spectroscopy::do_resume_last_point() {
    call<void>("ResumeLastPoint()");
}
void spectroscopy::do_resume_next_point() {
    call<void>("ResumeNextPoint()");
}
void spectroscopy::do_spec_map_mode(bool enable) {
    call<void>("SetSpecMapMode(bool)", enable);
}
void spectroscopy::do_show_window(int flag) {
    call<void>("ShowWindow(int)", flag);
}

void spectroscopy::do_start() {
    // Must come before the poll event is added: a poll that ran first could find nothing measuring
    // and send "finished" at once. If this call throws, no event is registered.
    call<void>("Start()");
    // Measuring is asked first and the flag read after the answer, so a stop
    // that began while the question was on its way also ends the wait.
    add_poll_event([this] { return !is_measuring() || stop_requested_.load(); },
                   [this] { finished_signal_.emit(); });
}

void spectroscopy::do_start_capture() {
    call<void>("StartCapture()");
}
void spectroscopy::do_start_move_tip_to(double x, double y, double z) {
    call<void>("StartMoveTipTo(double,double,double)", x, y, z);
}

void spectroscopy::do_stop() {
    // The destructor runs after the last statement and also when the call or a listener throws, so
    // the flag cannot stay set on either path.
    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag.store(false); }
    } clear{stop_requested_};
    // Set before the call, so a poll that is told "still measuring" while the stop is under way
    // ends its wait all the same.
    stop_requested_.store(true);
    call<void>("Stop()");
    stopped_signal_.emit();
}

void spectroscopy::do_stop_capture() {
    call<void>("StopCapture()");
}

// Throws from inside an access, so the error takes the same path to the caller as one raised by a
// real operation.
void spectroscopy::unimplemented() {
    com_access<void>([](com_client_qt&) { throw std::runtime_error("Not implemented yet"); });
}
void spectroscopy::do_unimplemented_with_arguments(double, double, double, double, double, double, double, double) {
    unimplemented();
}
void spectroscopy::do_unimplemented_without_arguments() {
    unimplemented();
}

// The order is index, x start and end, y start and end, rotation, then the two point counts and
// the mode. Five doubles and three ints stand side by side, so swapped neighbours would compile
// unnoticed.
void spectroscopy::do_update_spec_map(int index, double x_start, double x_end, double y_start, double y_end,
                                      double rotation, int x_point_count, int y_point_count, int point_mode) {
    call<void>("UpdateSpecMap(int,double,double,double,double,double,int,int,int)", index, x_start, x_end, y_start,
               y_end, rotation, x_point_count, y_point_count, point_mode);
}

// These listeners are called from the poll event, on another thread than the one that called
// start(); those for "stopped" and "paused" are emitted from within do_stop() and do_pause().
tolvo::sigslot_connection spectroscopy::do_connect_finished(callback done) {
    return connect_to(finished_signal_, std::move(done));
}
tolvo::sigslot_connection spectroscopy::do_connect_stopped(callback done) {
    return connect_to(stopped_signal_, std::move(done));
}
tolvo::sigslot_connection spectroscopy::do_connect_paused(callback done) {
    return connect_to(paused_signal_, std::move(done));
}

}  // namespace kelvora::kvoqt::com
