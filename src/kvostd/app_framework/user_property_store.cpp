/*
 * Logs the construction and destruction of a store with its address, so that the two lines of one
 * object can be matched. The members need no code of their own here.
 */
#include "kvostd/app_framework/user_property_store.h"

#include <fmt/format.h>

#include <cstdint>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::app_framework {

namespace {

constexpr const char* logger_name = "user_property_store";

// The `x` format takes integers, not pointers, hence the conversion.
std::uintptr_t address_of(const void* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

}  // namespace

user_property_store::user_property_store() {
    util::log(util::log_level::debug, logger_name,
              fmt::format("user_property_store()  this: 0x{:x}", address_of(this)));
}

user_property_store::~user_property_store() {
    util::log(util::log_level::debug, logger_name,
              fmt::format("~user_property_store()  this: 0x{:x}", address_of(this)));
}

}  // namespace kelvora::kvostd::app_framework
