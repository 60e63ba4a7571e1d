#pragma once

// Raised by an enumeration mapper that holds no mapping for a value; the
// lookup error it caught travels as boost::errinfo_nested_exception.

#include "kvostdlib/util/KVOException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

struct CNoMappingException : virtual CKVOException {};

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
