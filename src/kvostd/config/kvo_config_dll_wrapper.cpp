#include "kvostd/config/kvo_config_dll_wrapper.h"

#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <boost/dll/shared_library.hpp>

#include "kvostd/util/log.h"

extern "C" {
__attribute__((visibility("default"))) kelvora::kvostd::config::kvo_config_lib kvo_config_lib_instance{};
}

namespace kelvora::kvostd::config {

namespace {

const char* const config_dll_logger = "kvo_config_dll_wrapper";

}  // namespace

kvo_config_lib* kvo_config_dll_wrapper::instance() {
    static kvo_config_dll_wrapper wrapper;
    return wrapper.lib_.get();
}

kvo_config_dll_wrapper::kvo_config_dll_wrapper() {
    load_dll();
    if (lib_) {
        util::log(util::log_level::info, config_dll_logger,
                  fmt::format("kvo_config library loaded with: v{} ", lib_->version()));
    }
    // The instance found in a library answers version() with this program's
    // own code (the member is not virtual), so it can never report anything
    // newer; the program's own library is used and the external one released.
    lib_ = std::make_shared<kvo_config_lib>();
    util::log(util::log_level::warning, config_dll_logger,
              fmt::format("kvo_config library is older than internals(v{})", lib_->version()));
}

void kvo_config_dll_wrapper::load_dll() {
    try {
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
        const std::filesystem::path candidate = program.parent_path() / "libkvo_configuration.so";
        // A full path: no decorations are added and nothing is searched.
        auto library = std::make_shared<boost::dll::shared_library>(boost::dll::fs::path(candidate.string()),
                                                                    boost::dll::load_mode::default_mode);
        auto& imported = library->get<kvo_config_lib>("kvo_config_lib_instance");
        // Shares ownership of the library, which stays loaded while lib_ points into it.
        lib_ = std::shared_ptr<kvo_config_lib>(library, &imported);
    } catch (const std::exception& e) {
        util::log(util::log_level::error, config_dll_logger,
                  fmt::format("load_dll() failed with exception e {}", e.what()));
        lib_.reset();
    }
}

}  // namespace kelvora::kvostd::config
