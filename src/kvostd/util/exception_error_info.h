#pragma once

// Error information that OZU attaches to thrown exceptions (Boost.Exception).
//
// - errinfo_stacktrace (tag tag_stacktrace): the stack at the throw site;
//   KVO_THROW attaches one to everything it throws.
// - errinfo_nested_exception (tag errinfo_nested_exception_): the
//   std::exception_ptr of the exception that caused this one. The exception
//   report follows it, as it follows Boost's own errinfo_nested_exception.

#include <exception>

#include <boost/exception/error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/stacktrace.hpp>

namespace kelvora::kvostd::util {

struct tag_stacktrace {};
using errinfo_stacktrace = boost::error_info<tag_stacktrace, boost::stacktrace::stacktrace>;

struct errinfo_nested_exception_ {};
using errinfo_nested_exception = boost::error_info<errinfo_nested_exception_, std::exception_ptr>;

}  // namespace kelvora::kvostd::util
