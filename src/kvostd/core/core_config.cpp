#include "kvostd/core/core_config.h"

#include "kvostd/config/kvo_config_dll_wrapper.h"
#include "kvostd/util/logger_table.h"

namespace kelvora::kvostd::core {

core_config::core_config() : core_module_base("core_config"), core_config_impl_(std::make_unique<core_config_impl>()) {}

core_config::~core_config() = default;

core_config& core_config::instance() {
    // Built before the object, so destroyed after it: its last cached
    // documents are written at exit through the library and may log.
    config::kvo_config_dll_wrapper::instance();
    util::logger_table::instance();
    static core_config process_config;
    return process_config;
}

void core_config::setup(const util::uri& default_uri) {
    core_config_impl_->setup(default_uri);
}

void core_config::write_changed_files() {
    core_config_impl_->write_changed_files();
}

}  // namespace kelvora::kvostd::core
