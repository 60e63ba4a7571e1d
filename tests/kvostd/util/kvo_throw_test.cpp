/*
 * Checks an exception type that carries a payload as a base class, and the macro that throws it.
 * The macro first logs the expression with a stack trace, then throws an object that also holds
 * its origin and the trace for the handler. The tests begin with the type alone, go on to what a
 * handler can catch and read, and end with the log line and the report built inside a handler.
 */
#include "kvostd/util/kvo_throw.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>

#include "kvostd/util/exception_error_info.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace util = kelvora::kvostd::util;

namespace {

// Two type parameters put a comma into the type name, which the macro has to cope with. As an
// aggregate it can be filled from braces.
template <typename First, typename Second>
struct expl_pair_failure {
    First first;
    Second second;
};

// An empty payload: its type alone tells one kind of failure from another.
struct unit_test_failure_pl {};

// A non-void function that ends in a throw must compile without a warning.
int parse_or_throw(const std::string& text) {
    if (text == "1") return 1;
    KVO_THROW(util::kvo_exception<>{"m"});
}

TEST(kvo_exception, carries_message_and_payload_as_bases) {
    const util::kvo_exception<> message_only("only a message");
    EXPECT_STREQ(message_only.what(), "only a message");

    // Without a message what() is an empty string, not null.
    const util::kvo_exception<unit_test_failure_pl> kind_only(unit_test_failure_pl{});
    EXPECT_STREQ(kind_only.what(), "");

    const util::kvo_exception<expl_pair_failure<std::string, int>> with_fields({"FT_Write", 4}, "FT_IO_ERROR");
    // Fields and message have to survive copying, since throwing may copy the object.
    const util::kvo_exception<expl_pair_failure<std::string, int>> copy(with_fields);
    const auto& payload = static_cast<const expl_pair_failure<std::string, int>&>(copy);
    EXPECT_EQ(payload.first, "FT_Write");
    EXPECT_EQ(payload.second, 4);
    EXPECT_STREQ(copy.what(), "FT_IO_ERROR");
    const std::runtime_error& as_base = copy;
    EXPECT_STREQ(as_base.what(), "FT_IO_ERROR");
}

TEST(kvo_throw, throws_an_object_caught_as_its_type_its_bases_and_boost_exception) {
    EXPECT_THROW(parse_or_throw("2"), util::kvo_exception<>);
    EXPECT_THROW(parse_or_throw("2"), std::runtime_error);
    EXPECT_THROW(parse_or_throw("2"), boost::exception);
    EXPECT_EQ(parse_or_throw("1"), 1);

    // The kind selects the handler; commas inside the expression need no
    // extra parentheses.
    try {
        // The preprocessor splits arguments at commas inside angle brackets and braces, as only
        // parentheses protect them. The macro has to join the pieces again.
        KVO_THROW(util::kvo_exception<expl_pair_failure<std::string, int>>{{"FT_OpenEx", 2}, "FT_DEVICE_NOT_FOUND"});
    } catch (const util::kvo_exception<>&) {
        // This handler stands first, so it would win if one kind derived from the other.
        FAIL() << "caught as the wrong kind";
    } catch (const util::kvo_exception<expl_pair_failure<std::string, int>>& e) {
        EXPECT_EQ(e.first, "FT_OpenEx");
        EXPECT_STREQ(e.what(), "FT_DEVICE_NOT_FOUND");
    }
}

TEST(kvo_throw, attaches_origin_and_a_stack_trace) {
    int throw_line = 0;
    try {
        // The throw has to stay on the very next line, or the expected number is wrong.
        throw_line = __LINE__ + 1;
        KVO_THROW(std::runtime_error("origin"));
    } catch (const boost::exception& e) {
        // Each lookup gives null when the item is not attached, so all four are asserted before
        // they are dereferenced.
        const auto* file = boost::get_error_info<boost::throw_file>(e);
        const auto* line = boost::get_error_info<boost::throw_line>(e);
        const auto* function = boost::get_error_info<boost::throw_function>(e);
        const auto* trace = boost::get_error_info<util::errinfo_stacktrace>(e);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(line, nullptr);
        ASSERT_NE(function, nullptr);
        ASSERT_NE(trace, nullptr);
        EXPECT_NE(std::string(*file).find("kvo_throw_test.cpp"), std::string::npos);
        EXPECT_EQ(*line, throw_line);
        // The test's name is part of the class that gtest generates, while the method itself is
        // TestBody, so the origin has to hold the full qualified name.
        EXPECT_NE(std::string(*function).find("attaches_origin_and_a_stack_trace"), std::string::npos) << *function;
        EXPECT_FALSE(trace->empty());
        // A cast across from one base of the thrown object to the other. It would throw
        // std::bad_cast if the object were not also a runtime_error.
        EXPECT_STREQ(dynamic_cast<const std::runtime_error&>(e).what(), "origin");
    }
}

std::vector<ozu_test::log_record> kvostd_errors_while(const std::function<void()>& body) {
    return ozu_test::records_logged_while("kvostd", util::log_level::error, body);
}

TEST(kvo_throw, logs_one_error_line_with_the_expression_and_the_stack_before_throwing) {
    std::string report;
    const auto errors = kvostd_errors_while([&] {
        try {
            KVO_THROW(util::kvo_exception<>{"m"});
        } catch (const util::kvo_exception<>&) {
            // The report describes the exception being handled, so it has to be made inside the
            // catch block.
            report = util::exception_report();
        }
    });
    // Exactly one: making the report in the handler adds no error line.
    ASSERT_EQ(errors.size(), 1u);
    const std::string& text = errors[0].message;
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(text.rfind("Exception - ", 0), 0u) << text;
    EXPECT_NE(text.find("kvo_throw_test.cpp:"), std::string::npos) << text;
    // The expression is logged as it stands in the source, up to the end of that line. The stack
    // follows, and "0# " marks its first frame.
    EXPECT_NE(text.find(" util::kvo_exception<>{\"m\"}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0# "), std::string::npos) << text;

    EXPECT_EQ(report.rfind("Exception with diagnostic:", 0), 0u) << report;
    EXPECT_NE(report.find("m"), std::string::npos);
}

TEST(kvo_throw, a_report_outside_a_handler_is_logged_and_refused) {
    // With no exception in flight the function itself throws, and that throw is logged like any
    // other. It is caught inside the lambda so that the records can still be returned.
    const auto errors = kvostd_errors_while([] { EXPECT_THROW(util::exception_report(), util::kvo_exception<>); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("must be called from inside a catch hanlder"), std::string::npos);
}

}  // namespace
