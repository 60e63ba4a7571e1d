#pragma once

// exception_report(): a readable description of the exception being handled.
//
// Call it inside a catch handler. The report names the caught object
// ("Exception (int): 42\n", a std::exception's what(), Boost's diagnostic
// information for every KVO_THROW object, "Unknown exception" for anything
// else) and follows nested causes (std::throw_with_nested, Boost's
// errinfo_nested_exception and our errinfo_nested_exception) to any depth:
// the innermost cause comes first, each enclosing exception follows after a
// blank line. It never rethrows what it describes.
//
// Called with no exception in flight it logs and throws kvo_exception<>.
// The last-resort handler of the application shows this text to the user.

#include <exception>
#include <string>

namespace kelvora::kvostd::util {

std::string exception_report();

// The report of a stored exception, as a worker's error handler receives it;
// never throws (a report that itself fails gives "Unknown exception").
std::string exception_report(std::exception_ptr failure);

}  // namespace kelvora::kvostd::util
