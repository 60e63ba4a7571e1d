/*
 * Builds the shared channels on first use; concurrent first calls still construct just one object.
 */
#include "kvostd/app_framework/app_messages.h"

namespace kelvora::kvostd::app_framework {

app_messages& app_messages::instance() {
    static app_messages channels;
    return channels;
}

}  // namespace kelvora::kvostd::app_framework
