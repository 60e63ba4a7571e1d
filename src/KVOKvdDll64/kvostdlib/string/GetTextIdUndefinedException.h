#pragma once

// Raised by GetTextUtil for every message number: that lookup has no table in
// this library, and its callers always fall back to a text of their own.

#include "kvostdlib/util/KVOException.h"

namespace kelvora {
namespace kvostdlib {
namespace string {

struct CGetTextIdUndefinedException : virtual util::CKVOException {};

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
