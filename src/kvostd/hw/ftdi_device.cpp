/*
 * Lists the attached devices and fronts the impl object of a single one, adding the ownership
 * check, the on_open callback and a destructor that closes. An entry from device_list() goes to
 * the constructor, and open() then puts the driver handle into the impl's own copy of it, so the
 * caller's entry does not change.
 */
#include "kvostd/hw/ftdi_device.h"

#include <cstring>
#include <mutex>

#include "kvostd/hw/ftdi_error.h"
#include "kvostd/util/kvo_throw.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::hw {

namespace d2xx = platform::d2xx;

namespace {

// A node's text up to its terminator, never beyond its field.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

std::vector<ftdi_device_info> ftdi_device::device_list() {
    // Held across both driver calls, so that no other listing in this process comes between the
    // count and the nodes read for it.
    std::lock_guard lock(ftdi_call_mutex());
    std::uint32_t count = 0;
    ftdi_api_call_wrapper_check_error("FT_CreateDeviceInfoList", d2xx::FT_CreateDeviceInfoList(&count));
    std::vector<ftdi_device_info> list(count);
    if (count == 0) return list;
    std::vector<d2xx::ft_device_list_info_node> nodes(count);
    ftdi_api_call_wrapper_check_error("FT_GetDeviceInfoList", d2xx::FT_GetDeviceInfoList(nodes.data(), &count));
    for (std::uint32_t i = 0; i < count; ++i) {
        ftdi_device_info& entry = tolvo::crt::vector_at(list, i);
        const d2xx::ft_device_list_info_node& node = tolvo::crt::vector_at(nodes, i);
        entry.index = static_cast<std::int32_t>(i);
        entry.flags = node.flags;
        entry.type = node.type;
        entry.id = node.id;
        entry.location_id = node.location_id;
        entry.serial_number = field_text(node.serial_number);
        entry.description = field_text(node.description);
        entry.open_by = ftdi_open_by::location_id;
    }
    return list;
}

ftdi_device::ftdi_device(const ftdi_device_info& info) : impl_(std::make_unique<ftdi_device_impl>(info)) {}

ftdi_device::~ftdi_device() {
    if (!impl_->is_owning() || !impl_->is_open()) return;
    // An exception leaving a destructor would end the program, so a failing close stops here.
    try {
        impl_->close_for_destruction();
    } catch (...) {
        // A device that cannot be closed any more is gone either way.
    }
}

void ftdi_device::open() {
    if (!impl_->is_owning()) KVO_THROW(util::kvo_exception<ft_non_owning_handler_pl>(ft_non_owning_handler_pl{}));
    impl_->open();
    // The impl has released the driver mutex by now, so the callback may set the baud rate or the
    // bit mode without a deadlock. It also runs when the device was open already, and if it
    // throws, the device stays open.
    if (impl_->info().on_open) impl_->info().on_open(*this);
}

bool ftdi_device::is_open() const {
    return impl_->is_open();
}

void ftdi_device::set_baud_rate(int baud) {
    impl_->set_baud_rate(baud);
}

void ftdi_device::set_bit_mode(unsigned char mask, unsigned char mode) {
    impl_->set_bit_mode(mask, mode);
}

void ftdi_device::write(const unsigned char* data, std::uint64_t size) {
    impl_->write(data, size);
}

void ftdi_device::close() {
    impl_->close();
}

}  // namespace kelvora::kvostd::hw
