// Stand-in for the optional configuration library "kvo_configuration": it
// exports nothing but the data symbol kvo_config_lib_instance. Built into a
// folder of its own next to the probe test program, never next to the
// program's other executables.

#include "kvostd/config/kvo_config_dll_wrapper.h"

extern "C" {
__attribute__((visibility("default"))) kelvora::kvostd::config::kvo_config_lib kvo_config_lib_instance{};
}
