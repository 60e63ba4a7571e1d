#pragma once

// The backend of the schemes "none" and "file-ini": stores nothing, finds
// no section, and every load gives the default record. It keeps no URI.

#include "kvostd/config/backend_base.h"

namespace kelvora::kvostd::config {

class no_backend_type : public backend_base {};

}  // namespace kelvora::kvostd::config
