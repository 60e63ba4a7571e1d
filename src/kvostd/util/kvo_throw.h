#pragma once

// KVO_THROW(expression): the one way OZU throws.
//
// In this order: log "Exception - <file>:<line> <expression as written>\n"
// followed by the current stack trace, at error level under "kvostd"; then
// throw the expression's object with the throwing function's signature, the
// file, the line and a second stack trace (errinfo_stacktrace) attached.
// The log line is written before the object leaves the throw site, so even a
// failure nobody catches leaves its trace in the log.
//
// What flies is boost::wrapexcept around the expression's type E: it is
// caught as E, as each base of E and as boost::exception.
//
//     KVO_THROW(util::kvo_exception<>{"Unable to open " + name});
//
// The macro is variadic only so that template arguments with commas need no
// extra parentheses; it takes one expression.

#include <boost/exception/enable_error_info.hpp>
#include <boost/stacktrace.hpp>
#include <boost/throw_exception.hpp>

#include "kvostd/util/exception_error_info.h"
#include "kvostd/util/kvo_exception.h"

namespace kelvora::kvostd::util::detail {

// Writes the "Exception - " line of a throw site; never throws.
void log_throw_site(const char* file, int line, const char* expression,
                    const boost::stacktrace::stacktrace& trace) noexcept;

}  // namespace kelvora::kvostd::util::detail

#define KVO_THROW(...)                                                                                            \
    do {                                                                                                          \
        ::kelvora::kvostd::util::detail::log_throw_site(__FILE__, __LINE__, #__VA_ARGS__,                         \
                                                        ::boost::stacktrace::stacktrace());                       \
        BOOST_THROW_EXCEPTION(::boost::enable_error_info(__VA_ARGS__)                                             \
                              << ::kelvora::kvostd::util::errinfo_stacktrace(::boost::stacktrace::stacktrace())); \
    } while (false)
