#include "kvostd/core/imaging_core.h"

#include "kvostd/core/com_core.h"
#include "kvostd/core/imaging_core_impl.h"

namespace kelvora::kvostd::core {

imaging_core::imaging_core(com_core& com)
    : core_module_base("imaging_core"), impl_(std::make_shared<imaging_core_impl>(com.controller(), com.imaging())) {
    impl_->start();
}

imaging_core::~imaging_core() {
    impl_->shut_down();
    // A slot running on the accessor's thread may hold the state a little
    // longer; it is destroyed when that slot returns.
    impl_.reset();
}

bool imaging_core::idle() const {
    return impl_->state() == 0;
}
imaging_core_properties& imaging_core::properties() {
    return impl_->properties();
}
imaging_core::state_signal& imaging_core::state_changed() {
    return impl_->state_changed();
}

}  // namespace kelvora::kvostd::core
