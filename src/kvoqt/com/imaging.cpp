#include "kvoqt/com/imaging.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kelvora::kvoqt::com {

namespace {

// An empty slot would throw at every send and cut off the slots after it.
imaging::callback checked(imaging::callback done) {
    if (!done) throw std::invalid_argument("imaging: the callback is empty");
    return done;
}

// The scan centre moves in the controller's own time; the end of a move is
// reported like the end of a frame.
constexpr bool moves_centre(std::string_view property) {
    return property == "CenterPosX" || property == "CenterPosY";
}

}  // namespace

imaging::imaging(com_client_qt* client) : accessor_helper(client) {}

imaging::~imaging() {
    remove_poll_events();
}

template <class Value>
Value imaging::read(const char* property) {
    return read_from<Value>(&com_client_qt::scan, property);
}

void imaging::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::scan, property, value);
}

template <class Result, class... Arguments>
Result imaging::call(const char* signature, Arguments... arguments) {
    return call_on<Result>(&com_client_qt::scan, signature, arguments...);
}

// Each property is read as the type the controller declares (the written
// type) and handed out as the interface's type: points and lines become doubles.
#define KVO_IMAGING_DEFINE(name, property, written, read_type)    \
    void imaging::do_##name(written value) {                      \
        const std::uint64_t stops = stops_done_.load();           \
        write(#property, QVariant(value));                        \
        if constexpr (moves_centre(#property)) watch_scan(stops); \
    }                                                             \
    read_type imaging::do_##name() {                              \
        return static_cast<read_type>(read<written>(#property));  \
    }
KVO_IMAGING_PROPERTIES(KVO_IMAGING_DEFINE)
#undef KVO_IMAGING_DEFINE

bool imaging::do_is_scanning() {
    return call<bool>("IsScanning()");
}
bool imaging::do_is_scanning_prescan() {
    return call<bool>("IsScanningPrescan()");
}
bool imaging::do_is_paused() {
    return call<bool>("IsPaused()");
}
bool imaging::do_is_capturing() {
    return call<bool>("IsCapturing()");
}

std::string imaging::do_line(int group, int channel, int line_number, int filter, int conversion) {
    return com_access<std::string>([=](com_client_qt& c) {
        return from_controller_text(invoke<QString>(*c.scan(), "GetLine(int,int,int,int,int)", group, channel,
                                                    line_number, filter, conversion));
    });
}

std::vector<int> imaging::do_line2(int group, int channel, int scanline, int filter, int conversion) {
    return com_access<std::vector<int>>([=](com_client_qt& c) {
        return to_int_vector(
            invoke<QVariant>(*c.scan(), "GetLine2(int,int,int,int,int)", group, channel, scanline, filter, conversion));
    });
}

void imaging::do_start() {
    const std::uint64_t stops = stops_done_.load();
    call<void>("Start()");
    watch_scan(stops);
}

void imaging::do_pause() {
    call<void>("Pause()");
    paused_signal_.emit();
}

void imaging::do_stop() {
    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag.store(false); }
    } clear{stop_requested_};
    stop_requested_.store(true);
    call<void>("Stop()");
    stopped_signal_.emit();
    finish_pending_scans();
}

void imaging::do_start_frame_up() {
    const std::uint64_t stops = stops_done_.load();
    call<void>("StartFrameUp()");
    watch_scan(stops);
}
void imaging::do_start_frame_down() {
    const std::uint64_t stops = stops_done_.load();
    call<void>("StartFrameDown()");
    watch_scan(stops);
}
void imaging::do_start_prescan() {
    call<void>("StartPrescan()");
}
void imaging::do_stop_prescan() {
    call<void>("StopPrescan()");
}
int imaging::do_currentline() {
    return call<int>("Currentline()");
}
void imaging::do_start_capture() {
    call<void>("StartCapture()");
}
void imaging::do_stop_capture() {
    call<void>("StopCapture()");
}
void imaging::do_image_size(double width, double height) {
    call<void>("ImageSize(double,double)", width, height);
}
int imaging::do_frame_dir() {
    return call<int>("GetFrameDir()");
}
void imaging::do_show_window(int flag) {
    call<void>("ShowWindow(int)", flag);
}
void imaging::do_start_slope_correction() {
    call<void>("StartSlopeCorrection()");
}
bool imaging::do_is_slope_correction_running() {
    return call<bool>("IsSlopeCorrectionRunning()");
}
void imaging::do_delete_buffer() {
    call<void>("DeleteBuffer()");
}

void imaging::watch_scan(std::uint64_t stops_before) {
    auto pending = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(pending_mutex_);
        std::erase_if(pending_scans_, [](const auto& p) { return !p->load(); });
        if (stops_done_.load() == stops_before)
            pending_scans_.push_back(pending);
        else
            pending->store(false);
    }
    // A stop that ended while the access was on its way has ended this frame
    // too, and found nothing to finish: it is finished here.
    if (!pending->load()) {
        finished_signal_.emit();
        return;
    }
    // Scanning is asked first and the flag read after the answer, so a stop
    // that began while the question was on its way also ends the wait.
    // A frame that stop() has finished is dropped at its next poll.
    auto over = [this, pending] { return !pending->load() || !is_scanning() || stop_requested_.load(); };
    auto send = [this, pending] {
        std::lock_guard lock(finish_mutex_);
        if (pending->exchange(false)) finished_signal_.emit();
    };
    add_poll_event(std::move(over), std::move(send));
}

// Without finish_mutex_: the stopping thread may hold a lock that a slot
// the poller is running waits for.
void imaging::finish_pending_scans() {
    std::vector<std::shared_ptr<std::atomic<bool>>> pending;
    {
        std::lock_guard lock(pending_mutex_);
        stops_done_.fetch_add(1);
        pending.swap(pending_scans_);
    }
    for (const auto& p : pending)
        if (p->exchange(false)) finished_signal_.emit();
}

// Plain slots have no handle: they stay until the signal dies.
void imaging::do_connect_finished(callback done) {
    std::lock_guard lock(finish_mutex_);
    finished_signal_.add_slot(checked(std::move(done)));
}
void imaging::do_connect_stopped(callback done) {
    stopped_signal_.add_slot(checked(std::move(done)));
}
void imaging::do_connect_paused(callback done) {
    paused_signal_.add_slot(checked(std::move(done)));
}

void imaging::do_connect_finished_once(callback done) {
    std::unique_lock finishing(finish_mutex_);
    tolvo::sigslot_connection handle =
        finished_signal_.connect_extended([done = checked(std::move(done))](tolvo::sigslot_connection& own) {
            own.disconnect();
            done();
        });
    finishing.unlock();
    // The handles are asked and dropped without once_mutex_ held: dropping
    // one waits for its callback running on the poller thread, which may
    // connect further one-shot slots here.
    std::vector<tolvo::sigslot_connection> held;
    {
        std::lock_guard<std::mutex> lock(once_mutex_);
        held.swap(once_connections_);
    }
    std::erase_if(held, [](const tolvo::sigslot_connection& c) { return !c.connected(); });
    held.push_back(std::move(handle));
    std::lock_guard<std::mutex> lock(once_mutex_);
    for (auto& c : held) once_connections_.push_back(std::move(c));
}

}  // namespace kelvora::kvoqt::com
