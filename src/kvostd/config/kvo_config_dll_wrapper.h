#pragma once

// Process-wide access to the configuration library.
//
// On the first call of instance() the wrapper probes for the optional
// library "kvo_configuration", which would export the data symbol
// `kvo_config_lib_instance`: only "libkvo_configuration.so" in the folder of
// the running program (/proc/self/exe) is tried, never the working directory
// or the system's search path, since loading a library runs its code. A
// library found there is reported and released again; the library in use is
// always an instance created inside this program. Under the logger
// "kvo_config_dll_wrapper" the probe writes an error line when no library was
// loaded, an info line with the version of a loaded one, and always the
// warning "kvo_config library is older than internals(v4)".
//
// instance() may be called from any thread; the wrapper is built once and
// lives until the process exits.

#include <memory>

#include "kvostd/config/kvo_config_lib.h"

namespace kelvora::kvostd::config {

class kvo_config_dll_wrapper {
public:
    static kvo_config_lib* instance();

    kvo_config_dll_wrapper(const kvo_config_dll_wrapper&) = delete;
    kvo_config_dll_wrapper& operator=(const kvo_config_dll_wrapper&) = delete;

private:
    kvo_config_dll_wrapper();
    ~kvo_config_dll_wrapper() = default;

    void load_dll();

    std::shared_ptr<kvo_config_lib> lib_;
};

}  // namespace kelvora::kvostd::config

// The program's own library instance, exported under this plain name for
// anything that looks it up like the optional library's. A program exports
// it when linked with ENABLE_EXPORTS (-rdynamic); it is defined next to the
// wrapper, so that every program using the configuration links it in.
extern "C" __attribute__((visibility("default"))) kelvora::kvostd::config::kvo_config_lib kvo_config_lib_instance;
