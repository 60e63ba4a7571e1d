/*
 * Drives one camera through a grabber: it opens the device, starts and stops streaming, and passes
 * frames to a handler. do_connect takes either a service name, whose serial number is matched
 * against the listed devices, or a device path, and retries until an open succeeds. start_live
 * then begins streaming and binds the gain, exposure and focus properties to the device's items.
 * do_close unbinds them and ends streaming, and do_disconnect does that before it closes the
 * device. The grabber, the listener and the properties share one block that lives as long as the
 * driver, so handlers and properties survive a reconnect.
 */
#include "kvowin32/camera/vizo_camera_driver.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvowin32/camera/vizo_camera_driver_property.h"
#include "platform/camera_grabber/identifiers.h"

namespace kelvora::kvostd::camera::driver {

std::unique_ptr<vizo_camera> vizo_camera::create() {
    return std::make_unique<kvowin32::camera::vizo_camera_driver>();
}

}  // namespace kelvora::kvostd::camera::driver

namespace kelvora::kvowin32::camera {

namespace cg = platform::camera_grabber;
using kvostd::util::log_level;
using namespace std::chrono_literals;

namespace {

const std::string logger = "win32::driver::vizo_camera";
constexpr std::string_view service_prefix = "dshowdeviceservice:";
constexpr int connect_attempts = 10;
constexpr auto connect_retry = 2s;
// Used by do_close and by do_disconnect, each with its own count: 50 pauses of 200 ms make about
// 10 s before either gives up.
constexpr int stop_attempts = 50;
constexpr auto stop_retry = 200ms;

// A failed conversion gives "".
std::string utf8(const std::wstring& text) {
    try {
        return kvostd::util::wide_to_utf8(text);
    } catch (...) {
        return {};
    }
}

bool is_alnum(char c) {
    // Compares plain ASCII ranges, so the result does not depend on the locale and a byte above
    // 127 is no match.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An optional sign and at least one digit, all digits taken; a value beyond
// 64 bits does not match.
bool parse_integer(std::string_view text, std::size_t& pos, std::int64_t& value) {
    // Works on a copy of the position, so pos moves only on success. From position 0, "+12x" gives
    // 12 and leaves pos at 3, on the x; a lone "+" fails and leaves pos at 0.
    std::size_t i = pos;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return false;
    // from_chars reads the minus sign itself but no plus.
    const char* first = text.data() + digits - (negative ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + i, value);
    if (error != std::errc() || end != text.data() + i) return false;
    pos = i;
    return true;
}

// Exactly 3 alphanumerics, a blank, 7 or more alphanumerics (all taken), a blank.
bool parse_model(std::string_view text, std::size_t& pos) {
    // "ABC 1234567 42" passes: the code starts at 4 and ends at 11, which makes 7 characters, and
    // pos becomes 12, where the serial number begins. A code of 6 characters fails and pos is left
    // alone.
    std::size_t i = pos;
    for (int n = 0; n < 3; ++n, ++i)
        if (i >= text.size() || !is_alnum(text[i])) return false;
    if (i >= text.size() || text[i] != ' ') return false;
    const std::size_t code = ++i;
    while (i < text.size() && is_alnum(text[i])) ++i;
    if (i - code < 7) return false;
    if (i >= text.size() || text[i] != ' ') return false;
    pos = i + 1;
    return true;
}

}  // namespace

void frame_listener::frameReady(cg::grabber&, std::shared_ptr<cg::mem_buffer> buffer, std::uint32_t) {
    // unlock_at_end gives the buffer back on every way out, also when the handler throws. The
    // handler lock is declared later and so is released before the buffer is unlocked.
    buffer->lock();
    // The handler reads the buffer's pixels: they stay locked until it returns.
    struct unlock_at_end {
        cg::mem_buffer& buffer;
        ~unlock_at_end() { buffer.unlock(); }
    } unlock{*buffer};

    auto header = cg::createBitmapInfoHeader(buffer->getFrameType());
    frame.width = header->width;
    frame.height = header->height;
    frame.data = buffer->getPtr();
    // 32-bit signed arithmetic, wrapping as the 32-bit product would.
    const std::int64_t product = static_cast<std::int64_t>(header->bit_count / 8) * header->height * header->width;
    frame.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(product));
    header.reset();
    // Held while the handler runs, so set_handler on another thread waits for the current frame,
    // and once it has returned the old handler is not called again.
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_(frame);
}

bool frame_listener::frameWanted(cg::grabber&) {
    std::lock_guard lock(handler_mutex_);
    // Without a handler no frame is wanted. Without a demand function each frame is wanted as long
    // as a handler is set.
    return handler_ && (!demand_ || demand_());
}

void frame_listener::set_handler(kvostd::camera::driver::vizo_camera::frame_handler handler) {
    // The old handler goes after the lock is released: its captures may
    // take locks of their own when they are destroyed.
    std::lock_guard lock(handler_mutex_);
    std::swap(handler_, handler);
}

void frame_listener::set_demand(kvostd::camera::driver::vizo_camera::frame_demand demand) {
    std::lock_guard lock(handler_mutex_);
    // As in set_handler, the old function ends up in the parameter, which is destroyed after the
    // lock is released.
    std::swap(demand_, demand);
}

struct vizo_camera_driver::block {
    // Declared before the grabber so that it outlives the grabber's
    // streaming, which the grabber ends when it goes away.
    frame_listener listener;
    cg::grabber grabber;
    std::string device_name;
    std::shared_ptr<vizo_camera_driver_property> gain;
    std::shared_ptr<vizo_camera_driver_property> exposure;
    std::shared_ptr<vizo_camera_driver_property> focus;

    // Runs once for each property. Later changes of device only rebind the same object, so a
    // pointer handed out by gain(), exposure() or focus() stays the current one.
    std::shared_ptr<vizo_camera_driver_property> make_property(const std::string& name, std::string_view id) {
        auto property = std::make_shared<vizo_camera_driver_property>(name, cg::guid_constant(id));
        property->rebind(grabber.getAvailableVCDProperties());
        return property;
    }

    block() {
        auto sink = cg::frame_handler_sink::create(cg::frame_type_info{cg::media_subtype_rgb24(), 0, 0}, 3);
        sink->setSnapMode(false);
        grabber.setSinkType(sink);
        grabber.addListener(&listener, cg::all_events);
        gain = make_property("gain", "{284C0E0F-010B-45BF-8291-09D90A459B28}");
        exposure = make_property("exposure", "{90D5702E-E43B-4366-AAEB-7A7A10B448B4}");
        focus = make_property("focus", "{90D57030-E43B-4366-AAEB-7A7A10B448B4}");
    }

    ~block() {
        // This gives up only the block's share: a property that a caller still holds lives on
        // after the grabber is gone.
        focus.reset();
        exposure.reset();
        gain.reset();
    }

    void set_bound(bool bound) {
        gain->set_bound(bound);
        exposure->set_bound(bound);
        focus->set_bound(bound);
    }
};

vizo_camera_driver::vizo_camera_driver() : block_(std::make_unique<block>()) {}

vizo_camera_driver::~vizo_camera_driver() {
    // Ends streaming and closes the device while block_ still exists. If neither succeeds, both
    // waits run out and destruction takes about 20 s.
    do_disconnect();
}

bool vizo_camera_driver::is_open() {
    // Validity is asked first, so isDevOpen is reached only with a valid device.
    return block_->grabber.isDevValid() && block_->grabber.isDevOpen();
}

bool vizo_camera_driver::is_live() {
    return is_open() && block_->grabber.isLive();
}

vizo_camera_driver::property_ptr vizo_camera_driver::gain() {
    return block_->gain;
}

vizo_camera_driver::property_ptr vizo_camera_driver::exposure() {
    return block_->exposure;
}

vizo_camera_driver::property_ptr vizo_camera_driver::focus() {
    return block_->focus;
}

const std::string& vizo_camera_driver::device_name() const {
    return block_->device_name;
}

void vizo_camera_driver::do_connect(const std::string& name) {
    // This ends streaming only; the device itself is not closed before the new open.
    if (is_live()) do_close();
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        bool connected = false;
        try {
            connected = connect_impl(name);
        } catch (...) {
            // An exception counts as a failed attempt like a plain false and leads to the next
            // try.
            connected = false;
        }
        if (connected) {
            kvostd::util::log_debug(logger, fmt::format("do_connect() done {}", block_->grabber.isDevOpen() ? 1 : 0));
            return;
        }
        // The pause follows each failed attempt, the last one included, so ten failures mean 20 s
        // of pauses before the throw.
        kvostd::mt::sleep_for(connect_retry);
    }
    const std::string text =
        fmt::format("kelvora::kvowin32::camera::vizo_camera_driver::do_connect() canot connect to camera: {}", name);
    kvostd::util::log_debug(logger, text);
    KVO_THROW(std::runtime_error(text));
}

bool vizo_camera_driver::connect_impl(const std::string& name) {
    kvostd::util::log_debug(logger, "connect_impl() " + name);
    // The prefix may stand anywhere in the name for this choice, whereas parse_name_to_serial
    // accepts it only at the start. A name without it is taken as a device path.
    if (name.find(service_prefix) != std::string::npos) return connect_by_device_name(name);
    return connect_by_device_path(name);
}

bool vizo_camera_driver::connect_by_device_path(const std::string& path) {
    kvostd::util::log_debug(logger, "connect_by_device_path() " + path);
    // Set before the open and kept when that fails; connect_by_device_name stores its name only
    // after a successful open.
    block_->device_name = "@device:pnp:" + path;
    bool opened = false;
    // Caught here so that the log gets the path and the reason; the handler in do_connect drops
    // the exception without logging it.
    try {
        opened = block_->grabber.openDevByDisplayName(block_->device_name);
    } catch (const std::exception& e) {
        kvostd::util::log(log_level::error, logger,
                          fmt::format("connect_by_device_path() Failed to open {} by exception e {}", path, e.what()));
        opened = false;
    } catch (...) {
        kvostd::util::log(log_level::error, logger,
                          fmt::format("connect_by_device_path() Failed to open {} by unknown exception e", path));
        opened = false;
    }
    if (!opened) kvostd::util::log(log_level::warning, logger, "connect_by_device_path() failed to open " + path);
    return opened;
}

bool vizo_camera_driver::connect_by_device_name(const std::string& name) {
    // A name that cannot be parsed gives 0, and then no device below can match, so the result is
    // false.
    const std::int64_t target = parse_name_to_serial(name);
    kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() device_path [{}]", name));
    kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() sevice_id [{}]", target));

    const auto devices = block_->grabber.getAvailableVideoCaptureDevices();
    bool result = false;
    // Every listed device is visited; the result is that of the last open.
    for (const auto& device : devices) {
        const std::string unique_name = utf8(device.getUniqueName());
        const std::int64_t name_serial = parse_name_to_serial(unique_name);
        std::int64_t serial = 0;
        const bool success = device.getSerialNumber(serial);
        const std::string friendly_name = utf8(device.getFriendlyName());
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() uname [{}]", unique_name));
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() uname_serial [{}]", name_serial));
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() serial [{}]", serial));
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() success [{}]", success));
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() cd.toString [{}]", friendly_name));

        // The reported serial is only logged: the match is on the unique name.
        if (name_serial < 1 || name_serial != target) {
            kvostd::util::log_debug(logger, "connect_by_device_name() uname " + unique_name + " NOT FOUND ");
            continue;
        }
        kvostd::util::log_debug(logger, fmt::format("connect_by_device_name() open [{}]", friendly_name));
        try {
            result = block_->grabber.openDev(device);
            if (result) {
                kvostd::util::log_debug(logger, "connect_by_device_name() open done ");
                block_->device_name = name;
            } else {
                kvostd::util::log_debug(logger, "connect_by_device_name() open failed " + name);
            }
        } catch (const std::exception& e) {
            kvostd::util::log(
                log_level::error, logger,
                fmt::format("connect_by_device_name() Failed to open {} by exception e {}", name, e.what()));
        } catch (...) {
            kvostd::util::log(log_level::error, logger,
                              fmt::format("connect_by_device_name() Failed to open {} by unknown exception e", name));
        }
    }
    return result;
}

std::int64_t vizo_camera_driver::parse_name_to_serial(const std::string& text) {
    kvostd::util::log_debug(logger, fmt::format("parse_name_to_serial() str [{}]", text));
    std::int64_t value = 0;
    bool success = false;
    std::size_t pos = 0;
    // "dshowdeviceservice:123" starts the number at position 19 and gives 123. What follows the
    // digits is ignored, so "dshowdeviceservice:123abc" gives 123 too.
    if (std::string_view(text).starts_with(service_prefix)) {
        pos = service_prefix.size();
        success = parse_integer(text, pos, value);
    }
    if (!success) {
        // The second alternative starts again from the first character.
        pos = 0;
        value = 0;
        // This form has no prefix: "ABC 1234567 42" gives 42. parse_integer runs only once the
        // model part has matched and moved pos behind it.
        success = parse_model(text, pos) && parse_integer(text, pos, value);
        if (!success) value = 0;
    }
    // A number below 1 counts as a failure, so "dshowdeviceservice:-5" gives 0. Callers can
    // therefore read 0 as no serial number.
    if (!success || value < 1) {
        kvostd::util::log_debug(logger,
                                fmt::format("parse_name_to_serial() FAIL success {}   result {}", success, value));
        return 0;
    }
    return value;
}

bool vizo_camera_driver::do_disconnect() {
    // Its result is not looked at: closing the device is tried even when streaming did not stop in
    // time.
    do_close();
    for (int attempt = 0; attempt < stop_attempts; ++attempt) {
        // False means either that no device was open or that the attempts ran out; true means that
        // this call closed one. Only the log tells the two false cases apart.
        if (!block_->grabber.isDevOpen()) return false;
        if (block_->grabber.closeDev()) return true;
        kvostd::util::log_debug(logger, "do_disconnect() waiting for device to be closed");
        kvostd::mt::sleep_for(stop_retry);
    }
    kvostd::util::log(log_level::error, logger, "do_disconnect() device did not close");
    return false;
}

void vizo_camera_driver::start_live() {
    block_->grabber.startLive(false);
    // Bound whether or not streaming started; the device layer checks is_live.
    const auto items = block_->grabber.getAvailableVCDProperties();
    // Rebound before set_bound(true), so that the properties count as bound only once they have
    // the items fetched after this start.
    block_->gain->rebind(items);
    block_->exposure->rebind(items);
    block_->focus->rebind(items);
    block_->set_bound(true);
}

bool vizo_camera_driver::do_close() {
    // Done first and in every case, even when nothing is streaming. If the grabber does not stop
    // in time, the properties stay unbound until the next start_live.
    block_->set_bound(false);
    for (int attempt = 0; attempt < stop_attempts; ++attempt) {
        // The results follow do_disconnect: true only when this call stopped the streaming, false
        // when there was none or the attempts ran out.
        if (!block_->grabber.isLive()) return false;
        if (block_->grabber.stopLive()) return true;
        kvostd::util::log_debug(logger, "do_close() waiting for grabber to stop");
        kvostd::mt::sleep_for(stop_retry);
    }
    kvostd::util::log(log_level::error, logger, "do_close() grabber did not stop");
    return false;
}

void vizo_camera_driver::set_video_format(const std::string& format) {
    block_->grabber.setVideoFormat(format);
}

bool vizo_camera_driver::set_fps(std::uint64_t frames_per_second) {
    return block_->grabber.setFPS(static_cast<double>(frames_per_second));
}

void vizo_camera_driver::set_frame_handler(frame_handler&& handler) {
    // Works before a device is open and while one is streaming, because the listener belongs to
    // the block and not to a connection. An empty handler ends the delivery of frames.
    block_->listener.set_handler(std::move(handler));
}

void vizo_camera_driver::set_frame_demand(frame_demand&& demand) {
    block_->listener.set_demand(std::move(demand));
}

}  // namespace kelvora::kvowin32::camera
