#pragma once

// The library's numbered message texts.
//
// Code names a message by its number; the wording lives in one table. Texts
// that take an argument hold the marker "%1!s!" where the caller puts it.
// The table is read-only, so both lookups may run on any thread.

#include <cstdint>
#include <string>

#include "kvostdlib/string/GetTextIdUndefinedException.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

// A copy of the text stored under `number`. Every number the library asks for
// is in the table; an unknown number trips an assertion and, in a release
// build, gives an empty text.
std::string GetText(std::uint64_t number);

// The lookup for texts that a host may supply. This library supplies none:
// it always throws string::CGetTextIdUndefinedException, and every caller
// catches it and uses a fixed text of its own.
[[noreturn]] std::string GetTextUtil(std::uint64_t number);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
