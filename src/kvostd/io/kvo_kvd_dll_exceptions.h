#pragma once

// Kinds of failure of the kvd library binding, the payloads of
// util::kvo_exception.
//
//   kvo_exception<kvo_kvd_dll_not_available_exception_pl>
//       the library could not be loaded; what() is empty.
//   kvo_exception<kvo_kvd_dll_exception_pl>
//       a call into the library reported an error; what() is the library's
//       last-error text.

#include "kvostd/util/kvo_exception.h"

namespace kelvora::kvostd::io {

struct kvo_kvd_dll_not_available_exception_pl {};

struct kvo_kvd_dll_exception_pl {};

}  // namespace kelvora::kvostd::io
