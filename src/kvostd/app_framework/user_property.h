#pragma once

// A user-visible property of a module: three texts and a signal that tells
// observers about a changed record.
//
// No module of OZU offers one yet (every provider hook is empty), so the
// store that owns them stays empty; the shape is kept for modules that will.

#include <string>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::app_framework {

struct user_property_record {
    std::string name;
    std::string description;
    std::string value;
};

struct user_property {
    user_property_record record;
    tolvo::sigslot_unorderedslots::signal<void(const user_property_record&)> changed;
};

}  // namespace kelvora::kvostd::app_framework
