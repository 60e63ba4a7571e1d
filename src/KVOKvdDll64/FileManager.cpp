#include "FileManager.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <boost/throw_exception.hpp>

namespace kelvora {
namespace kvokvddll {

namespace {

// The table and the last-error pair. A function-local static, so that it
// exists before any export runs and is destroyed, with every entry still in
// it, when the library is unloaded.
struct LibraryState {
    std::mutex mutex;
    std::map<std::uint64_t, FileHandleStruct> files;
    std::string last_error_text;
    bool last_error_flag = false;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

using Lock = std::lock_guard<std::mutex>;

// Callers hold the state's mutex.
FileHandleStruct& RegisterFileHandleLocked(LibraryState& state, std::uint64_t handle) {
    // Constructed in place: a data set can be neither copied nor moved.
    return state.files.try_emplace(handle).first->second;
}

}  // namespace

std::uint64_t AddFileHandle(const std::string& path) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    // The keys are ordered: the first gap in 1, 2, 3, ... is the new number.
    std::uint64_t handle = 1;
    for (auto it = state.files.lower_bound(handle); it != state.files.end() && it->first == handle; ++it) ++handle;
    FileHandleStruct& entry = RegisterFileHandleLocked(state, handle);
    try {
        entry.file_name = path;
    } catch (...) {
        state.files.erase(handle);
        throw;
    }
    return handle;
}

FileHandleStruct& RegisterFileHandle(std::uint64_t handle) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    return RegisterFileHandleLocked(state, handle);
}

FileHandleStruct& GetFileHandleStruct(std::uint64_t handle) {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    const auto found = state.files.find(handle);
    if (found == state.files.end()) BOOST_THROW_EXCEPTION(std::runtime_error("fileHandle does not exist"));
    return found->second;
}

bool RemoveFileHandle(std::uint64_t handle) {
    LibraryState& state = State();
    // Destroying a data set emits its change notifications; that must not
    // happen under the table's lock.
    decltype(state.files)::node_type removed;
    {
        const Lock lock(state.mutex);
        removed = state.files.extract(handle);
    }
    return !removed.empty();
}

void StoreLastError(const char* text) noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    try {
        state.last_error_text.assign(text);
    } catch (...) {
        state.last_error_text.clear();
    }
    state.last_error_flag = true;
}

const char* TakeLastError() noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    state.last_error_flag = false;
    return state.last_error_text.c_str();
}

bool HasLastError() noexcept {
    LibraryState& state = State();
    const Lock lock(state.mutex);
    return state.last_error_flag;
}

}  // namespace kvokvddll
}  // namespace kelvora
