#pragma once

// The process-wide module registry: hands a module's user-property side to a
// user-property store once.
//
// The first call for a (provider, store) pair calls the provider's
// `provide_user_properties` with the store; later calls for the same pair do
// nothing. The workflow manager calls this every time it gives a module out.
//
// Pairs are remembered by Boost's hash_combine of the two addresses,
// provider first, in a set that lives until the process exits and never
// forgets: a module destroyed and another built at the same address meets
// the same store as an old acquaintance.
//
// Thread-safe. The hook runs on the calling thread after the registry's
// mutex has been released, so it may register further pairs itself; an
// exception from the hook reaches the caller and the pair still counts as
// handed over.

namespace kelvora::kvostd::app_framework {

class user_property_provider;
class user_property_store;

void register_script_module(user_property_provider& provider, user_property_store& store);

}  // namespace kelvora::kvostd::app_framework
