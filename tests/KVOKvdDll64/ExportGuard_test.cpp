#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/throw_exception.hpp>

#include "ExportGuard.h"
#include "FileManager.h"
#include "kvostdlib/util/KVOFileException.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvostdlib::util::CKVOFileBadContentException;
using kelvora::kvostdlib::util::tag_filename;
using ::testing::HasSubstr;

class ExportGuardTest : public ::testing::Test {
protected:
    void SetUp() override { TakeLastError(); }
};

// What the guard stores for each kind of exception a body can raise.
TEST_F(ExportGuardTest, StoresOneTextPerKindOfException) {
    struct Case {
        const char* name;
        std::function<std::uint64_t()> body;
        std::vector<std::string> expected_parts;
        bool exact;
    };
    const Case cases[] = {
        {"int", []() -> std::uint64_t { throw 42; }, {"Unknown exception"}, true},
        {"plain standard exception",
         []() -> std::uint64_t { throw std::out_of_range("invalid vector<T> subscript"); },
         {"invalid vector<T> subscript"},
         true},
        {"standard exception thrown with location",
         []() -> std::uint64_t { BOOST_THROW_EXCEPTION(std::runtime_error("fileHandle does not exist")); },
         {"ExportGuard_test.cpp(", "Dynamic exception type: boost::wrapexcept<std::runtime_error>",
          "std::exception::what: fileHandle does not exist"},
         false},
        {"library exception with record",
         []() -> std::uint64_t { BOOST_THROW_EXCEPTION(CKVOFileBadContentException() << tag_filename("a.kvd")); },
         {"ExportGuard_test.cpp(", "kelvora::kvostdlib::util::CKVOFileBadContentException", "tag_filename", "= a.kvd"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunGuarded(std::uint64_t{7}, c.body), 7u);
        ASSERT_TRUE(HasLastError());
        const std::string text = TakeLastError();
        if (c.exact) {
            EXPECT_EQ(text, c.expected_parts.front());
        } else {
            for (const std::string& part : c.expected_parts) EXPECT_THAT(text, HasSubstr(part));
        }
    }
}

TEST_F(ExportGuardTest, SuccessLeavesAnEarlierFailureStanding) {
    RunGuarded([] { throw std::runtime_error("first"); });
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
    EXPECT_EQ(RequireText(text), text);
    RunGuarded([] { RequireText(nullptr); });
    ASSERT_TRUE(HasLastError());
    EXPECT_THAT(std::string(TakeLastError()), HasSubstr("std::exception::what: Null text argument"));
}

TEST_F(ExportGuardTest, BufferMustHoldTextAndZero) {
    const std::string message = "Unable to get x. Buffer to small. Minimum buffer size: ";
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{4}}) {
        SCOPED_TRACE(size);
        char buffer[8] = "#######";
        RunGuarded([&] { CopyTextToBuffer("Root", buffer, size, message); });
        ASSERT_TRUE(HasLastError());
        EXPECT_THAT(std::string(TakeLastError()), HasSubstr("std::exception::what: " + message + "5\n"));
        EXPECT_STREQ(buffer, "#######");
    }
    char buffer[8] = "#######";
    CopyTextToBuffer("Root", buffer, 5, message);
    EXPECT_EQ(std::string(buffer, 7), std::string("Root\0##", 7));
    CopyTextToBuffer("", buffer, 1, message);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(HasLastError());
}

}  // namespace
