/*
 * Remembers which provider and store pairs have met and calls the provider's hook only when a
 * pair's key is new. The key set is shared by all threads under one mutex.
 */
#include "kvostd/app_framework/register_script_module.h"

#include <boost/container_hash/hash.hpp>

#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "kvostd/app_framework/user_property_provider.h"

namespace kelvora::kvostd::app_framework {

namespace {

struct module_registry {
    std::mutex mutex;
    std::unordered_set<std::size_t> pairs;
};

// Never destroyed: modules may still register while statics are torn down.
module_registry& registry() {
    static module_registry* instance = new module_registry;
    return *instance;
}

}  // namespace

void register_script_module(user_property_provider& provider, user_property_store& store) {
    std::size_t key = 0;
    boost::hash_combine(key, &provider);
    boost::hash_combine(key, &store);

    module_registry& modules = registry();
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(modules.mutex);
        // Insertion and test are one step under the lock, so when two threads race with the same
        // pair, only one gets true.
        added = modules.pairs.insert(key).second;
    }
    if (added) provider.provide_user_properties(store);
}

}  // namespace kelvora::kvostd::app_framework
