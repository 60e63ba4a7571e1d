/*
 * Sends the DAC1 idle mode, as given, to the controller accessor borrowed from com_core, which
 * must therefore outlive this object.
 */
#include "kvostd/core/controller_core.h"

#include "kvostd/controller/controller_accessor.h"
#include "kvostd/core/com_core.h"

namespace kelvora::kvostd::core {

controller_core::controller_core(com_core& com) : core_module_base("controller_core"), controller_(com.controller()) {}

controller_core::~controller_core() = default;

void controller_core::idle_dac1_mode(std::int32_t mode) { controller_.system_state_idle_dac1_mode(mode); }

}  // namespace kelvora::kvostd::core
