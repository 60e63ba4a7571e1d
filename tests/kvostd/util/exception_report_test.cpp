/*
 * Checks the text that exception_report() builds from the exception being handled. Each test
 * throws an object and compares the report: plain values, standard exceptions, nested causes, and
 * Boost exceptions with a diagnostic. Causes come before the exceptions that wrap them, separated
 * by a blank line. The function takes no argument and works on the current exception, so it has to
 * be called inside a catch block; the last test calls it outside one.
 */
#include "kvostd/util/exception_report.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>

#include "kvostd/util/exception_error_info.h"
#include "kvostd/util/kvo_throw.h"

namespace util = kelvora::kvostd::util;

namespace {

// The report is taken inside the handler, while the exception is still current. A thrower that
// returns normally is recorded as a failure and gives an empty report.
std::string report_of(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return util::exception_report();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Has no std::exception base, so there is no what() to report.
struct unrelated_class {};

struct plain_case {
    const char* name;
    std::function<void()> thrower;
    std::string expected;
};

TEST(exception_report, describes_each_kind_of_caught_object) {
    // Built once and captured by reference, so that the expected text can use its what(), whose
    // wording for the error code comes from the system library.
    const std::system_error io_error(std::error_code(5, std::generic_category()), "reading the header");
    // Reports of plain values end with a line feed, those of exception classes do not. A handler
    // matches arithmetic types exactly, without conversion, so an unsigned long is not taken for
    // an int and ends as unknown.
    const std::vector<plain_case> cases = {
        {"char", [] { throw 'x'; }, "Exception (char): x\n"},
        {"string literal", [] { throw "txt"; }, "Exception (char*): txt\n"},
        {"short", [] { throw static_cast<short>(-7); }, "Exception (short): -7\n"},
        {"int", [] { throw 42; }, "Exception (int): 42\n"},
        {"float", [] { throw 1.5f; }, "Exception (float): 1.5\n"},
        {"double", [] { throw 0.25; }, "Exception (double): 0.25\n"},
        {"runtime_error", [] { throw std::runtime_error("a"); }, "a"},
        {"system_error", [&] { throw io_error; }, std::string("std::system_error: ") + io_error.what() + " (5)"},
        {"logic_error", [] { throw std::out_of_range("invalid vector<T> subscript"); }, "invalid vector<T> subscript"},
        {"unrelated class", [] { throw unrelated_class{}; }, "Unknown exception"},
        {"unsigned long (no clause of its own)", [] { throw 3ul; }, "Unknown exception"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_of(c.thrower), c.expected) << c.name;
    }
}

TEST(exception_report, puts_the_innermost_cause_first_to_any_depth) {
    EXPECT_EQ(report_of([] {
                  try {
                      throw std::runtime_error("inner");
                  } catch (...) {
                      // Throws the outer exception with the one being handled stored inside it, so
                      // it has to stand in the catch block.
                      std::throw_with_nested(std::runtime_error("outer"));
                  }
              }),
              "inner\n\nouter");

    // The int's report ends with its own line feed and the separator adds two, which makes three
    // after "7". The texts of "middle" and "top" have none, so just two follow "middle".
    EXPECT_EQ(report_of([] {
                  try {
                      try {
                          throw 7;
                      } catch (...) {
                          std::throw_with_nested(std::logic_error("middle"));
                      }
                  } catch (...) {
                      std::throw_with_nested(std::system_error(std::error_code(2, std::generic_category()), "top"));
                  }
              }),
              "Exception (int): 7\n\n\nmiddle\n\nstd::system_error: top: " +
                  std::error_code(2, std::generic_category()).message() + " (2)");
}

TEST(exception_report, reports_a_kvo_throw_object_through_its_diagnostic) {
    const std::string report = report_of([] { KVO_THROW(util::kvo_exception<>{"m"}); });
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(report.rfind("Exception with diagnostic:\n", 0), 0u) << report;
    EXPECT_NE(report.find("std::exception::what: m\n"), std::string::npos) << report;
    // The stack trace depends on the build, so only its tag and the number of its first frame are
    // looked for.
    EXPECT_NE(report.find("tag_stacktrace"), std::string::npos) << report;
    EXPECT_NE(report.find("0# "), std::string::npos) << report;
}

// Outer exceptions that name a cause through an error info, with the cause
// present or missing. Boost's diagnostic text of the outer object is the
// tail of every report.
TEST(exception_report, follows_causes_named_by_error_infos) {
    // The same cause in both pointer types, as the Boost error info and the project's own one each
    // take a different one.
    const auto cause = std::make_exception_ptr(std::runtime_error("cause"));
    const auto boost_cause = boost::copy_exception(std::runtime_error("cause"));
    struct info_case {
        const char* name;
        std::function<void()> thrower;
        const char* inner_text;
    };
    // enable_error_info() gives the thrown object a boost::exception base beside
    // std::runtime_error. The << operator needs it, and so does the handler below. An empty
    // pointer must yield a fixed sentence in place of the cause.
    const std::vector<info_case> cases = {
        {"boost pointer set",
         [&] {
             throw boost::enable_error_info(std::runtime_error("outer"))
                 << boost::errinfo_nested_exception(boost_cause);
         },
         "cause"},
        {"boost pointer empty",
         [] {
             throw boost::enable_error_info(std::runtime_error("outer"))
                 << boost::errinfo_nested_exception(boost::exception_ptr());
         },
         "Pointer based nested exception was a null pointer and can't be processed"},
        {"own pointer set",
         [&] { throw boost::enable_error_info(std::runtime_error("outer")) << util::errinfo_nested_exception(cause); },
         "cause"},
        {"own pointer empty",
         [] {
             throw boost::enable_error_info(std::runtime_error("outer"))
                 << util::errinfo_nested_exception(std::exception_ptr());
         },
         "Pointer based nested exception was a null pointer and can't be processed"},
    };
    for (const auto& c : cases) {
        std::string report;
        std::string outer_report;
        try {
            c.thrower();
        } catch (const boost::exception& e) {
            // Taken from the same caught object as the report, since the diagnostic text names
            // details that a second throw could change.
            outer_report = "Exception with diagnostic:\n" + boost::diagnostic_information(e);
            report = util::exception_report();
        }
        const std::string tail = "\n\n" + outer_report;
        // Must hold before the subtractions below, which would wrap around on a shorter report.
        // Being strictly longer also means that some text stands before the tail.
        ASSERT_GT(report.size(), tail.size()) << c.name;
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << c.name;
        // What remains in front of the outer report is the part about the cause.
        const std::string head = report.substr(0, report.size() - tail.size());
        EXPECT_NE(head.find(c.inner_text), std::string::npos) << c.name << ": " << head;
    }
}

TEST(exception_report, refuses_to_run_without_an_exception_in_flight) {
    try {
        // No handler is active here, so the function itself throws instead of returning a text.
        util::exception_report();
        FAIL() << "no exception";
    } catch (const util::kvo_exception<>& e) {
        EXPECT_STREQ(e.what(),
                     "Exception processing without current exception not possible. This function must be called from "
                     "inside a catch hanlder");
    }
}

}  // namespace
