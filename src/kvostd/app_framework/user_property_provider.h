#pragma once

// The side of a module that may offer user-visible properties.
//
// The workflow manager hands every module it gives out to
// `register_script_module` together with its user-property store; the first
// time a module meets a store, `provide_user_properties` is called with it.
// Every module of OZU keeps the empty default.

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::app_framework {

class user_property_store;

class user_property_provider : public util::non_copyable_::non_copyable {
public:
    virtual ~user_property_provider();

    virtual void provide_user_properties(user_property_store& store);

protected:
    user_property_provider() = default;
};

}  // namespace kelvora::kvostd::app_framework
