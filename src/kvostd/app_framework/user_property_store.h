#pragma once

// The user properties that modules offer, collected by the workflow manager
// (which owns one store for its lifetime) through `register_script_module`.
//
// The store owns its properties and has a signal of its own. It offers no
// operation beyond construction and destruction: no module provides a
// property. Both log "user_property_store()  this: 0x<address>" and
// "~user_property_store()  this: 0x<address>" (lowercase hexadecimal) at
// debug level under the logger "user_property_store", so that the manager's
// lifetime can be followed in the log.

#include <memory>
#include <vector>

#include "kvostd/app_framework/user_property.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::app_framework {

class user_property_store : public util::non_copyable_::non_copyable {
public:
    user_property_store();
    virtual ~user_property_store();

private:
    std::vector<std::unique_ptr<user_property>> properties_;
    tolvo::sigslot_unorderedslots::signal<void()> changed_;
};

}  // namespace kelvora::kvostd::app_framework
