/*
 * Supplies the empty default property hook, which leaves the store untouched, and the virtual
 * destructor.
 */
#include "kvostd/app_framework/user_property_provider.h"

namespace kelvora::kvostd::app_framework {

user_property_provider::~user_property_provider() = default;

void user_property_provider::provide_user_properties(user_property_store&) {}

}  // namespace kelvora::kvostd::app_framework
