/*
 * Offers the exports of the kvd library as methods on one opened file and turns the library's
 * last-error flag into exceptions. The constructors load the library, and open_file() stores the
 * handle that the data, meta-info and close calls pass on. Those calls run through
 * dll_call_error_check_wrapper(), which holds the process-wide mutex over the call and its error
 * test. Calls nest within that lock, so the mutex has to be recursive. Each export is bound on
 * first use and then shared by all objects.
 */
#include "kvostd/io/kvo_kvd_dll_wrapper.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "KVOKvdDll.h"
#include "kvostd/io/kvd_library.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::io {

namespace {

// Sizes of the caller's text buffers, the terminating NUL included.
constexpr std::size_t name_buffer_size = 256;
constexpr std::size_t unit_buffer_size = 256;
// The sizes also reach the library as the length argument, through buffer.size(), so changing a
// constant here adjusts both the buffer and the limit passed with it.
constexpr std::size_t value_buffer_size = 8192;

std::string text_up_to_nul(const std::vector<char>& buffer) {
    // strnlen() stops at the end of the buffer, so a text that fills it without a NUL is returned
    // at full length instead of being read past its end.
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace

kvo_kvd_dll_wrapper::kvo_kvd_dll_wrapper() {
    // load_kvd_library() checks and changes the shared library object, so it must run under the
    // lock.
    std::lock_guard<std::recursive_mutex> lock(kvd_library_mutex());
    if (!load_kvd_library()) KVO_THROW(util::kvo_exception<kvo_kvd_dll_not_available_exception_pl>{});
}

// Delegating first guarantees that the library is loaded before open_file() looks up its export;
// when loading throws, no open is attempted.
kvo_kvd_dll_wrapper::kvo_kvd_dll_wrapper(const std::filesystem::path& file_path) : kvo_kvd_dll_wrapper() {
    open_file(file_path);
}

// Asking also loads the library when it is not loaded yet. A failure is reported as false, not as
// an exception.
bool kvo_kvd_dll_wrapper::is_available() {
    std::lock_guard<std::recursive_mutex> lock(kvd_library_mutex());
    return load_kvd_library();
}

// Runs one library call and throws the library's error text if the flag is set afterwards. The
// lock spans call, test and text, so another thread that keeps to the same lock cannot replace the
// error in between. An exception from the call itself, such as a failed binding, passes through
// without the test.
template <typename T, typename Call>
T kvo_kvd_dll_wrapper::dll_call_error_check_wrapper(Call&& call) const {
    std::lock_guard<std::recursive_mutex> lock(kvd_library_mutex());
    if constexpr (std::is_void_v<T>) {
        call();
        if (has_last_error()) KVO_THROW(util::kvo_exception<kvo_kvd_dll_exception_pl>{get_last_error()});
    } else {
        // The result is held back until the flag has been tested; on an error it is dropped and
        // the caller gets only the exception.
        T result = call();
        if (has_last_error()) KVO_THROW(util::kvo_exception<kvo_kvd_dll_exception_pl>{get_last_error()});
        return result;
    }
}

void kvo_kvd_dll_wrapper::open_file(const std::filesystem::path& file_path) {
    // Kept in a local so that the pointer from c_str() stays valid until the library call returns.
    const std::string path_text = util::path_to_utf8(file_path);
    dll_call_error_check_wrapper<void>([&] {
        // The static belongs to this lambda, so there is one binding per export for all objects.
        // If the lookup throws, it stays uninitialised and the next call tries again.
        static const auto bound = KVOKVD_BIND(OpenKvdFile);
        // Stored before the error test, so after a failed open the member holds whatever the
        // library returned.
        file_handle_ = bound(path_text.c_str());
    });
}

// file_handle_ keeps its value after the close, so calls that use the handle must come before this
// one.
void kvo_kvd_dll_wrapper::close_file() {
    dll_call_error_check_wrapper<void>([&] {
        static const auto bound = KVOKVD_BIND(CloseKvdFile);
        bound(file_handle_);
    });
}

std::uint64_t kvo_kvd_dll_wrapper::get_lines(std::uint64_t group, std::uint64_t channel) const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(GetChannelData_Lines);
        return bound(file_handle_, group, channel);
    });
}

// The count belongs to a single line, so get_line_raw() asks for it anew for the line it reads.
std::uint64_t kvo_kvd_dll_wrapper::get_points_per_line(std::uint64_t group, std::uint64_t channel,
                                                       std::uint64_t line) const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(GetChannelData_PointsPerLine);
        return bound(file_handle_, group, channel, line);
    });
}

std::vector<std::int32_t> kvo_kvd_dll_wrapper::get_line_raw(std::uint64_t group, std::uint64_t channel,
                                                            std::uint64_t line, std::int32_t line_operation) const {
    return dll_call_error_check_wrapper<std::vector<std::int32_t>>([&] {
        // The nested call takes the mutex again on this thread and tests its own error, so a
        // failure to get the count throws before anything is copied.
        std::vector<std::int32_t> samples(get_points_per_line(group, channel, line), 0);
        // The library refuses to copy a line of no samples; there is nothing
        // to read, and an empty line is an empty result.
        if (samples.empty()) return samples;
        static const auto bound = KVOKVD_BIND(GetChannelData_LineRaw);
        // The export is given no buffer length, so samples must already have the line's full point
        // count: 256 points need 256 elements.
        bound(file_handle_, group, channel, line, line_operation, samples.data());
        return samples;
    });
}

double kvo_kvd_dll_wrapper::get_signal_axis_min(std::uint64_t group, std::uint64_t channel) const {
    return dll_call_error_check_wrapper<double>([&] {
        static const auto bound = KVOKVD_BIND(GetChannelData_SignalAxisMin);
        return bound(file_handle_, group, channel);
    });
}

double kvo_kvd_dll_wrapper::get_signal_axis_range(std::uint64_t group, std::uint64_t channel) const {
    return dll_call_error_check_wrapper<double>([&] {
        static const auto bound = KVOKVD_BIND(GetChannelData_SignalAxisRange);
        return bound(file_handle_, group, channel);
    });
}

std::string kvo_kvd_dll_wrapper::get_signal_axis_unit(std::uint64_t group, std::uint64_t channel) const {
    return dll_call_error_check_wrapper<std::string>([&] {
        static const auto bound = KVOKVD_BIND(GetChannelData_SignalAxisUnit);
        // Filled with NULs, so the text comes out empty if the library writes nothing.
        std::vector<char> buffer(unit_buffer_size, '\0');
        bound(file_handle_, group, channel, buffer.data(), buffer.size());
        return text_up_to_nul(buffer);
    });
}

// Entry point for walking the tree. The item calls below take a handle obtained from this tree
// together with the file handle.
std::uint64_t kvo_kvd_dll_wrapper::get_meta_info_tree_root_handle() const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(GetMetaInfoTreeRootHandle);
        return bound(file_handle_);
    });
}

std::string kvo_kvd_dll_wrapper::get_meta_info_item_name(std::uint64_t item) const {
    return dll_call_error_check_wrapper<std::string>([&] {
        static const auto bound = KVOKVD_BIND(GetMetaInfoItemName);
        std::vector<char> buffer(name_buffer_size, '\0');
        bound(file_handle_, item, buffer.data(), buffer.size());
        return text_up_to_nul(buffer);
    });
}

std::string kvo_kvd_dll_wrapper::get_meta_info_item_value(std::uint64_t item) const {
    return dll_call_error_check_wrapper<std::string>([&] {
        static const auto bound = KVOKVD_BIND(GetMetaInfoItemValue);
        // Room for 8191 characters and the NUL, against 255 for a name.
        std::vector<char> buffer(value_buffer_size, '\0');
        bound(file_handle_, item, buffer.data(), buffer.size());
        return text_up_to_nul(buffer);
    });
}

std::uint64_t kvo_kvd_dll_wrapper::get_meta_info_item_child_count(std::uint64_t item) const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(GetMetaInfoItemChildCount);
        return bound(file_handle_, item);
    });
}

// Decides how kvd_meta_info treats an item: a group is descended into, anything else is read as
// name and value.
bool kvo_kvd_dll_wrapper::is_meta_info_item_a_group(std::uint64_t item) const {
    return dll_call_error_check_wrapper<bool>([&] {
        static const auto bound = KVOKVD_BIND(IsMetaInfoItemAGroup);
        return bound(file_handle_, item);
    });
}

std::uint64_t kvo_kvd_dll_wrapper::select_first_child_meta_info_item(std::uint64_t item) const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(SelectFirstChildMetaInfoItem);
        return bound(file_handle_, item);
    });
}

// This class keeps no position in the tree; the caller passes the item to step from, as
// read_item() does with the last child it obtained.
std::uint64_t kvo_kvd_dll_wrapper::select_next_meta_info_item(std::uint64_t item) const {
    return dll_call_error_check_wrapper<std::uint64_t>([&] {
        static const auto bound = KVOKVD_BIND(SelectNextMetaInfoItem);
        return bound(file_handle_, item);
    });
}

// Calls the export directly, because dll_call_error_check_wrapper() itself relies on this method
// and on has_last_error(); going through it would recurse.
std::string kvo_kvd_dll_wrapper::get_last_error() const {
    std::lock_guard<std::recursive_mutex> lock(kvd_library_mutex());
    static const auto bound = KVOKVD_BIND(KVOGetLastError);
    const char* text = bound();
    // The text is copied while the lock is still held, and a null pointer becomes an empty string.
    return text ? std::string(text) : std::string();
}

// Called on its own, it tells nothing about a particular earlier call unless the caller has held
// the mutex since that call.
bool kvo_kvd_dll_wrapper::has_last_error() const {
    std::lock_guard<std::recursive_mutex> lock(kvd_library_mutex());
    static const auto bound = KVOKVD_BIND(KVOHasLastError);
    return bound();
}

}  // namespace kelvora::kvostd::io
