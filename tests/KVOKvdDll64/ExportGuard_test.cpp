/*
 * Checks the guard that runs the body of an exported function and turns an exception into a stored
 * line of text plus a flag, together with two helpers that check text arguments and output
 * buffers. RunGuarded hands back the body's result, or the given fallback when the body throws.
 * HasLastError reads the flag, while TakeLastError returns the text and clears the flag. That
 * stored error is shared between calls and between tests, so the fixture takes it before each test
 * and the tests take it again after each expected failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>

#include "ExportGuard.h"
#include "FileManager.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/NoMappingException.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvostdlib::util::CKVOFileBadContentException;
using kelvora::kvostdlib::util::CNoMappingException;
using kelvora::kvostdlib::util::tag_filename;
using kelvora::kvostdlib::util::tag_key;
using kelvora::kvostdlib::util::tag_reason;
using kelvora::kvostdlib::util::tag_section;
using ::testing::HasSubstr;

class ExportGuardTest : public ::testing::Test {
protected:
    void SetUp() override { TakeLastError(); }
};

// What the guard stores for each kind of exception a body can raise: one
// line, never a report with throw location nor "Unknown exception".
TEST_F(ExportGuardTest, StoresOneLinePerKindOfException) {
    struct Case {
        const char* name;
        // The bodies do nothing but throw, so each lambda has to spell out its return type to fit
        // this signature.
        std::function<std::uint64_t()> body;
        std::string expected;
    };
    const Case cases[] = {
        {"int", []() -> std::uint64_t { throw 42; }, "A failure of unknown kind (no standard exception)"},
        {"plain standard exception", []() -> std::uint64_t { throw std::out_of_range("invalid vector<T> subscript"); },
         "invalid vector<T> subscript"},
        {"standard exception thrown with location",
         []() -> std::uint64_t { BOOST_THROW_EXCEPTION(std::runtime_error("fileHandle does not exist")); },
         "fileHandle does not exist"},
        {"library exception with record",
         []() -> std::uint64_t { BOOST_THROW_EXCEPTION(CKVOFileBadContentException() << tag_filename("a.kvd")); },
         "kvd file \"a.kvd\": the content is corrupted"},
        {"library exception with a place in a file",
         []() -> std::uint64_t {
             // The tags are joined into one line that leads from file to section to key, and the
             // reason takes the place of the general text about corrupted content.
             BOOST_THROW_EXCEPTION(CKVOFileBadContentException()
                                   << tag_filename("a.kvd") << tag_section("DataSet") << tag_key("GroupCount")
                                   << tag_reason("-1 is negative"));
         },
         "kvd file \"a.kvd\", section [DataSet], key GroupCount: -1 is negative"},
        {"library exception without text, nesting the lookup's",
         []() -> std::uint64_t {
             try {
                 throw std::out_of_range("invalid map<K, T> key");
             } catch (const std::out_of_range&) {
                 // The nested exception's message is appended after the outer one, so the cause
                 // found by the lookup is not lost.
                 BOOST_THROW_EXCEPTION(CNoMappingException()
                                       << boost::errinfo_nested_exception(boost::current_exception()));
             }
         },
         "no mapping for the value: invalid map<K, T> key"},
        {"message with a line break", []() -> std::uint64_t { BOOST_THROW_EXCEPTION(std::runtime_error("a\nb")); },
         "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body never returns a value here, so the 7 can only be the fallback.
        EXPECT_EQ(RunGuarded(std::uint64_t{7}, c.body), 7u);
        ASSERT_TRUE(HasLastError());
        // Taking the error clears the flag, so the check for the next case cannot pass on this
        // one's failure.
        EXPECT_EQ(std::string(TakeLastError()), c.expected);
    }
}

TEST_F(ExportGuardTest, SuccessLeavesAnEarlierFailureStanding) {
    RunGuarded([] { throw std::runtime_error("first"); });
    // Returns the body's 5 and not the fallback 0, and leaves the flag as it was.
    EXPECT_EQ(RunGuarded(0, [] { return 5; }), 5);
    RunGuarded([] {});
    EXPECT_TRUE(HasLastError());
    EXPECT_STREQ(TakeLastError(), "first");
    EXPECT_FALSE(HasLastError());
    // The text stays until the next failure.
    EXPECT_STREQ(TakeLastError(), "first");
    RunGuarded([] { throw std::runtime_error("second"); });
    EXPECT_STREQ(TakeLastError(), "second");
}

TEST_F(ExportGuardTest, NullTextIsRefused) {
    const char* text = "x";
    // Compares the pointers, not the characters: the argument itself has to come back.
    EXPECT_EQ(RequireText(text), text);
    RunGuarded([] { RequireText(nullptr); });
    ASSERT_TRUE(HasLastError());
    EXPECT_EQ(std::string(TakeLastError()), "Null text argument");
}

TEST_F(ExportGuardTest, BufferMustHoldTextAndZero) {
    const std::string message = "Unable to get x. Buffer to small. Minimum buffer size: ";
    // "Root" needs 5 bytes with its terminating zero. Size 4 is the edge case that holds the
    // letters but not the zero.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{4}}) {
        SCOPED_TRACE(size);
        char buffer[8] = "#######";
        RunGuarded([&] { CopyTextToBuffer("Root", buffer, size, message); });
        ASSERT_TRUE(HasLastError());
        EXPECT_EQ(std::string(TakeLastError()), message + "5");
        // A refused copy leaves the buffer untouched, without even a truncated text.
        EXPECT_STREQ(buffer, "#######");
    }
    char buffer[8] = "#######";
    CopyTextToBuffer("Root", buffer, 5, message);
    // The length is given because the expected bytes contain a zero; the two '#' after it show
    // that nothing is written past the terminator.
    EXPECT_EQ(std::string(buffer, 7), std::string("Root\0##", 7));
    // An empty text still needs one byte for its zero.
    CopyTextToBuffer("", buffer, 1, message);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(HasLastError());
}

}  // namespace
