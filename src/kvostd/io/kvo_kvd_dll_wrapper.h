#pragma once

// OZU's run-time binding to the kvd measurement-file library
// (libKVOKvdDll.so), the only way OZU reads kvd files.
//
// The library is loaded on first use, once per process, and only from the
// folder of the running program (/proc/self/exe): "libKVOKvdDll.so" there,
// then "KVOKvdDll" there. Never from the working directory and never through
// the system's search path, since loading a library runs its code. A loaded
// library stays loaded until the process exits; a failed load is tried again
// by the next constructor or is_available().
//
// Each of the 17 exports used here is looked up by name on its first call
// and stays bound for the life of the process. Every call is followed by a
// test of the library's last-error flag; a set flag becomes
// kvo_exception<kvo_kvd_dll_exception_pl> carrying the library's text
// (fetching it clears the flag). Failures of the binding itself (an export
// missing from the library, an allocation failure) pass through unchanged.
//
// A wrapper holds one file handle: 0 until open_file succeeds, 0 again after
// a failed open. Nothing checks that a file is open: a call with a handle the
// library does not know reports the library's "fileHandle does not exist".
// The destructor does not close the file; close_file is the owner's call.
// Copies share the handle.
//
// Threads: the library keeps one handle table and one last-error flag for
// the whole process and locks neither across a call and its error test. One
// process-wide recursive mutex (kvd_library.h, shared with every other
// caller of the library) therefore covers the load and every export
// call together with its error test (get_last_error and has_last_error
// included), so an error is always reported to the thread whose call caused
// it. Wrappers may be used from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvostd/io/kvo_kvd_dll_exceptions.h"

namespace kelvora::kvostd::io {

class kvo_kvd_dll_wrapper {
public:
    // Loads the library if needed; throws (and logs through KVO_THROW)
    // kvo_exception<kvo_kvd_dll_not_available_exception_pl> when it cannot.
    kvo_kvd_dll_wrapper();
    // The plain constructor followed by open_file(file_path).
    explicit kvo_kvd_dll_wrapper(const std::filesystem::path& file_path);

    // Whether the library is (or now could be) loaded. Loads it if needed;
    // logs nothing and throws nothing.
    static bool is_available();

    // The path crosses as UTF-8. On failure the handle is 0.
    void open_file(const std::filesystem::path& file_path);
    // The library ignores a handle it does not hold, so closing twice or
    // without an open file raises nothing.
    void close_file();

    std::uint64_t get_lines(std::uint64_t group, std::uint64_t channel) const;
    std::uint64_t get_points_per_line(std::uint64_t group, std::uint64_t channel, std::uint64_t line) const;
    // The line's samples after the library's line operation `line_operation`
    // (0: the samples as stored); as many as get_points_per_line gives.
    std::vector<std::int32_t> get_line_raw(std::uint64_t group, std::uint64_t channel, std::uint64_t line,
                                           std::int32_t line_operation) const;
    double get_signal_axis_min(std::uint64_t group, std::uint64_t channel) const;
    double get_signal_axis_range(std::uint64_t group, std::uint64_t channel) const;
    // At most 255 bytes; a longer unit raises the library's buffer error.
    std::string get_signal_axis_unit(std::uint64_t group, std::uint64_t channel) const;

    // Meta-info tree: the root is 1 and named "Root"; other handles come from
    // the two select calls.
    std::uint64_t get_meta_info_tree_root_handle() const;
    // At most 255 bytes, else the library's buffer error.
    std::string get_meta_info_item_name(std::uint64_t item) const;
    // At most 8191 bytes, else the library's buffer error.
    std::string get_meta_info_item_value(std::uint64_t item) const;
    std::uint64_t get_meta_info_item_child_count(std::uint64_t item) const;
    bool is_meta_info_item_a_group(std::uint64_t item) const;
    std::uint64_t select_first_child_meta_info_item(std::uint64_t item) const;
    std::uint64_t select_next_meta_info_item(std::uint64_t item) const;

    // The library's most recent error text (kept after it was fetched; empty
    // before any error); clears the library's flag.
    std::string get_last_error() const;
    // Whether an error was recorded since the last fetch.
    bool has_last_error() const;

    std::uint64_t file_handle() const { return file_handle_; }

private:
    // Runs `call` under the process-wide lock, then tests the library's
    // error flag and raises the library's text when it is set.
    template <typename T, typename Call>
    T dll_call_error_check_wrapper(Call&& call) const;

    std::uint64_t file_handle_ = 0;
};

}  // namespace kelvora::kvostd::io
