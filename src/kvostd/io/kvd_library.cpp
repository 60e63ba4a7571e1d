#include "kvostd/io/kvd_library.h"

#include <filesystem>
#include <system_error>

namespace kelvora::kvostd::io {

namespace {

const char* const load_name = "KVOKvdDll";

}  // namespace

std::recursive_mutex& kvd_library_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

boost::dll::shared_library& kvd_library() {
    // Unloaded when static objects are destroyed.
    static boost::dll::shared_library loaded;
    return loaded;
}

bool load_kvd_library() {
    boost::dll::shared_library& loaded = kvd_library();
    if (loaded.is_loaded()) return true;
    std::error_code program_error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", program_error);
    if (program_error) return false;
    // An absolute name: Boost.DLL tries "lib" + name + ".so" in that folder,
    // then the name itself there, and never searches elsewhere.
    boost::dll::fs::error_code load_error;
    loaded.load(boost::dll::fs::path((program.parent_path() / load_name).string()),
                boost::dll::load_mode::append_decorations, load_error);
    return !load_error && loaded.is_loaded();
}

}  // namespace kelvora::kvostd::io
