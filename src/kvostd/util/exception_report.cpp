#include "kvostd/util/exception_report.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include "kvostd/util/exception_error_info.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvostd::util {
namespace {

// Throws the cause recorded in a pointer-valued error info, if any. An empty
// pointer is itself a failure: it is thrown, so the report shows it where the
// cause would have stood.
template <class ErrorInfo>
bool throw_nested_from(const boost::exception& e) {
    const auto* nested = boost::get_error_info<ErrorInfo>(e);
    if (nested == nullptr) return false;
    if (!*nested) {
        KVO_THROW(kvo_exception<>{"Pointer based nested exception was a null pointer and can't be processed"});
    }
    if constexpr (std::is_same_v<ErrorInfo, boost::errinfo_nested_exception>) {
        boost::rethrow_exception(*nested);
    } else {
        std::rethrow_exception(*nested);
    }
}

}  // namespace

std::string exception_report() {
    std::string result;
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        // One literal, so that the throw site's log line quotes the message whole.
        // clang-format off
        KVO_THROW(kvo_exception<>{"Exception processing without current exception not possible. This function must be called from inside a catch hanlder"});
        // clang-format on
    }

    // A cause thrown out of one of the inner handlers lands in the outer
    // catch-all, whose recursive report then describes that cause in turn.
    // The order of the inner clauses matters: boost::exception comes before
    // the standard ones so that every KVO_THROW object gets its diagnostic.
    try {
        try {
            std::rethrow_exception(current);
        } catch (char value) {
            result = fmt::format("{}Exception (char): {}\n", result, value);
        } catch (const char* text) {
            result = fmt::format("{}Exception (char*): {}\n", result, text);
        } catch (short value) {
            result = fmt::format("{}Exception (short): {}\n", result, value);
        } catch (int value) {
            result = fmt::format("{}Exception (int): {}\n", result, value);
        } catch (float value) {
            result = fmt::format("{}Exception (float): {}\n", result, value);
        } catch (double value) {
            result = fmt::format("{}Exception (double): {}\n", result, value);
        } catch (const boost::exception& e) {
            result = fmt::format("{}Exception with diagnostic:\n{}", result, boost::diagnostic_information(e));
            std::rethrow_if_nested(e);
            if (!throw_nested_from<boost::errinfo_nested_exception>(e)) {
                throw_nested_from<errinfo_nested_exception>(e);
            }
        } catch (const std::system_error& e) {
            result += fmt::format("std::system_error: {} ({})", e.what(), e.code().value());
            std::rethrow_if_nested(e);
        } catch (const std::exception& e) {
            result += e.what();
            std::rethrow_if_nested(e);
        } catch (...) {
            result += "Unknown exception";
        }
    } catch (...) {
        result = fmt::format("{}\n\n{}", exception_report(), result);
    }
    return result;
}

std::string exception_report(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        try {
            return exception_report();
        } catch (...) {
            return "Unknown exception";
        }
    }
}

}  // namespace kelvora::kvostd::util
