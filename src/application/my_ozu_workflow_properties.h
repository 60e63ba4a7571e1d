#pragma once

// The display flags of the top-level workflow: whether the log window and
// the about dialog are shown. Each flag has its own mutex, since the
// windows read them while any thread may set them.

#include "kvostd/util/sci_property_base.h"

namespace kelvora::my_ozu::application {

struct my_ozu_workflow_properties {
    using flag = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<bool>>;

    flag log_visible_{false};
    flag about_visible_{false};
};

}  // namespace kelvora::my_ozu::application
