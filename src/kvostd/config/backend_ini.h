#pragma once

// Place holder for INI-file storage, kept in the backend variant for its
// index; no scheme creates it ("file-ini" gives no_backend_type). It behaves
// like no_backend_type and keeps no URI.

#include "kvostd/config/backend_base.h"

namespace kelvora::kvostd::config {

class backend_ini : public backend_base {};

}  // namespace kelvora::kvostd::config
