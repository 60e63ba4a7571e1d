#include "platform/automation/dispatch_interface.h"

namespace kelvora::platform::automation {

unsigned long reference_counted_dispatch::add_ref() {
    return count_.fetch_add(1) + 1;
}

unsigned long reference_counted_dispatch::release() {
    unsigned long count = count_.load();
    do {
        // A release without a reference is a caller's fault; deleting twice
        // would turn it into memory corruption.
        if (count == 0) return 0;
    } while (!count_.compare_exchange_weak(count, count - 1));
    if (count == 1) delete this;
    return count - 1;
}

QVariant sub_object_variant(dispatch_interface* object) {
    return QVariant::fromValue(object);
}

}  // namespace kelvora::platform::automation
