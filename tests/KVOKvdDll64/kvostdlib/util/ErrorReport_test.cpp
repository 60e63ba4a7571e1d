/*
 * Checks where RunWithErrorReport sends a failure thrown by the work it runs. File exceptions of a
 * specific kind become one text for the replaceable reporter; other failures become a record on
 * the message signal. The fixture listens to both, so a test can also demand that the other
 * channel stays silent. Reporter and signal outlive a single test, which is why the fixture puts
 * them back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ios>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/util/ErrorReport.h"
#include "kvostdlib/util/KVOFileException.h"

namespace {

using namespace kelvora::kvostdlib::util;

using Message = std::tuple<int, std::string, std::string, int>;

// Replaces the reporter and listens to the message signal for one test.
class ErrorReportTest : public testing::Test {
protected:
    void SetUp() override {
        // The call returns the reporter it replaces, which TearDown needs to restore it.
        previous_ = SetErrorReporter([this](const std::string& text) { reported_.push_back(text); });
        connection_ =
            GetMessageSignal().connect([this](int kind, const std::string& caption, const std::string& text,
                                              int flags) { messages_.emplace_back(kind, caption, text, flags); });
    }
    void TearDown() override {
        // Both callbacks hold a pointer to this fixture. If either stayed registered, a report in
        // a later test would write to vectors that no longer exist.
        connection_.disconnect();
        SetErrorReporter(previous_);
    }

    std::vector<std::string> reported_;
    std::vector<Message> messages_;

private:
    ErrorReporter previous_;
    tolvo::sigslot_connection connection_;
};

// Supplies the GetMessageText that E needs before it can be thrown. Its wording appears in no
// expected reporter text, so it also shows which path builds its message from GetMessageText.
template <class E>
struct Concrete : E {
    std::string GetMessageText() const override { return "from GetMessageText"; }
};

// Attaches the name and returns the exception as E itself, so that the throw keeps the exact type
// the report depends on.
template <class E>
E WithName(E e, const std::string& name = "x.kvd") {
    e << tag_filename(name);
    return e;
}

struct ReportCase {
    const char* name;
    std::function<void()> work;
    std::string text;
};

TEST_F(ErrorReportTest, FileExceptionsGoToTheReporter) {
    // The attached records shape the text. An errno record adds the line with code and message,
    // and a version of -1 is printed as 2^32 - 1 = 4294967295. Bad content without a name, or a
    // wrong head file without a type, gives an empty text, but the reporter is still called.
    const std::vector<ReportCase> cases = {
        {"open", [] { BOOST_THROW_EXCEPTION(MakeFileOpenException("x.kvd", ENOENT)); },
         "Unable to open the file: 'x.kvd'\nError code: 2, Error message: No such file or directory\n"},
        {"open without errno", [] { BOOST_THROW_EXCEPTION(WithName(CKVOFileOpenException())); },
         "Unable to open the file: 'x.kvd'"},
        {"name is never a format", [] { BOOST_THROW_EXCEPTION(WithName(CKVOFileOpenException(), "%s%d%1%.kvd")); },
         "Unable to open the file: '%s%d%1%.kvd'"},
        {"version", [] { BOOST_THROW_EXCEPTION(WithName(CKVOFileVersionException()) << tag_fileversion(3)); },
         "The hed file has an unknown version. Please contact the Kelvora support to get a correct hed file. "
         "Version: 3, Filename: x.kvd"},
        {"negative version is unsigned, no name",
         [] { BOOST_THROW_EXCEPTION(CKVOFileVersionException() << tag_fileversion(-1)); },
         "The hed file has an unknown version. Please contact the Kelvora support to get a correct hed file. "
         "Version: 4294967295"},
        {"bad content", [] { BOOST_THROW_EXCEPTION(WithName(CKVOFileBadContentException())); },
         "The hed file is corrupted. Please contact the Kelvora support to get a correct hed file. "
         "Filename: x.kvd"},
        {"bad content without name", [] { BOOST_THROW_EXCEPTION(CKVOFileBadContentException()); }, ""},
        {"wrong head file",
         [] {
             BOOST_THROW_EXCEPTION(WithName(Concrete<CKVOFileWrongHeadFileLoadedException>()) << tag_chedtype("AFM"));
         },
         "Wrong hed file type. Filename: x.kvd, Type: AFM"},
        {"wrong head file without type",
         [] { BOOST_THROW_EXCEPTION(WithName(Concrete<CKVOFileWrongHeadFileLoadedException>())); }, ""},
        {"save", [] { BOOST_THROW_EXCEPTION(WithName(Concrete<CKVOFileSaveException>())); },
         "The specified file was not found. Filename: x.kvd"},
        {"write-protected", [] { BOOST_THROW_EXCEPTION(WithName(CKVOFileWriteProtectedException())); },
         "The specified file is write protected. Filename: x.kvd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Texts of the case before must go, because the whole vector is compared below: that
        // checks the wording and also that the reporter ran exactly once, even for an empty text.
        reported_.clear();
        RunWithErrorReport(c.work);
        EXPECT_EQ(reported_, std::vector<std::string>{c.text});
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ErrorReportTest, OtherFailuresBecomeMessageRecords) {
    RunWithErrorReport([] { BOOST_THROW_EXCEPTION(Concrete<CKVOFileException>()); });
    // Kept outside the lambda because the library may add to the wording; the expected text is
    // therefore read from what() of the same object.
    const std::ios_base::failure failure("stream broke");
    RunWithErrorReport([&] { throw failure; });
    RunWithErrorReport([] { BOOST_THROW_EXCEPTION(std::runtime_error("Not yet handled")); });
    RunWithErrorReport([] { throw 7; });

    // Must stop the test on a wrong count, since the lines below index up to 3.
    ASSERT_EQ(messages_.size(), 4u);
    EXPECT_EQ(messages_[0], Message(3, "", "CKVOFileException: from GetMessageText", 0));
    EXPECT_EQ(messages_[1], Message(3, "", failure.what(), 0));
    // This report also names the function that threw, which depends on the build, so only fixed
    // parts of it are looked for.
    const auto& report = std::get<2>(messages_[2]);
    EXPECT_EQ(std::get<0>(messages_[2]), 3);
    EXPECT_NE(report.find("Throw in function"), std::string::npos) << report;
    EXPECT_NE(report.find("std::exception::what: Not yet handled"), std::string::npos) << report;
    // A thrown int has no text of its own; the record has to name its type instead.
    EXPECT_NE(std::get<2>(messages_[3]).find("int"), std::string::npos);
    EXPECT_TRUE(reported_.empty());
}

TEST_F(ErrorReportTest, WorkThatSucceedsReportsNothing) {
    bool ran = false;
    RunWithErrorReport([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(reported_.empty());
    EXPECT_TRUE(messages_.empty());
}

TEST(ErrorReportDefaultTest, DefaultReporterWritesToStandardError) {
    // An empty reporter brings back the default one, which writes the text and a line feed to
    // standard error.
    const ErrorReporter previous = SetErrorReporter({});
    testing::internal::CaptureStderr();
    RunWithErrorReport([] { BOOST_THROW_EXCEPTION(WithName(CKVOFileWriteProtectedException())); });
    const std::string err = testing::internal::GetCapturedStderr();
    SetErrorReporter(previous);
    EXPECT_EQ(err, "The specified file is write protected. Filename: x.kvd\n");
}

}  // namespace
