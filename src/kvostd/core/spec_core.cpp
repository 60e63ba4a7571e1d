/*
 * Public face of the spectroscopy core: commands and parameter access go straight to the
 * implementation object. The signals and the acquisition configuration are instead served from
 * members filled at construction.
 */
#include "kvostd/core/spec_core.h"

#include <utility>

#include "kvostd/core/spec_core_impl.h"

namespace kelvora::kvostd::core {

// The connection test is passed as a callable, so it gives the current answer at each call. It
// refers to com, which must outlive the implementation.
spec_core::spec_core(com_core& com)
    : core_module_base("spec_core"),
      spec_core_impl_(std::make_unique<spec_core_impl>(com.controller(), com.spectroscopy(),
                                                       [&com] { return com.is_connected(); })),
      lines_acquired_(spec_core_impl_->lines_acquired()),
      state_changed_(spec_core_impl_->state_changed()),
      data_acquisition_config_(spec_core_impl_->data_acquisition_config()) {}

// Destroys the implementation first, while the members initialised from it still exist.
spec_core::~spec_core() {
    spec_core_impl_.reset();
}

bool spec_core::start() {
    return spec_core_impl_->start();
}

void spec_core::abort() {
    spec_core_impl_->abort();
}

bool spec_core::ready() const {
    return spec_core_impl_->ready();
}

void spec_core::auto_capture(bool enable) {
    spec_core_impl_->auto_capture(enable);
}

spec_parameters spec_core::parameters() const {
    return spec_core_impl_->parameters();
}

void spec_core::parameters(const spec_parameters& block) {
    spec_core_impl_->parameters(block);
}

void spec_core::read_parameters() {
    spec_core_impl_->read_parameters();
}

void spec_core::spec_map(std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map) {
    spec_core_impl_->spec_map(std::move(map));
}

spec_core_common::data_acquisition_config spec_core::data_acquisition_config() const {
    return data_acquisition_config_;
}

spec_core::signals spec_core::signals_pi() {
    return {lines_acquired_, state_changed_};
}

}  // namespace kelvora::kvostd::core
