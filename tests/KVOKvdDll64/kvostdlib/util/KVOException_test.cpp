/*
 * Checks the exception types of the library and the details they carry. The types share one what()
 * text and differ in their bases and in the Boost records attached to them with <<. Those records
 * show up in two places: in the diagnostic report, and in the text that GetMessageText builds for
 * the user. The helpers turn throwing into plain values, so that the cases can stand in tables.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/throw_exception.hpp>

#include "kvostdlib/string/GetTextIdUndefinedException.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/NoMappingException.h"

namespace {

using namespace kelvora::kvostdlib::util;
using kelvora::kvostdlib::string::CGetTextIdUndefinedException;

// The abstract file exceptions, made concrete so that they can be thrown.
template <class Base>
struct ConcreteFileException : Base {
    std::string GetMessageText() const override { return "test"; }
};

// True only if the thrown object can be caught as Base. Other exceptions are swallowed, so a wrong
// type gives false instead of ending the test; a thrower that returns normally gives false as
// well.
template <class Base>
bool CaughtAs(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (const Base&) {
        return true;
    } catch (...) {
    }
    return false;
}

// An exception that does not derive from std::exception passes through and fails the test.
std::string WhatOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Throws a default-constructed E, thus one without file name or version records.
// BOOST_THROW_EXCEPTION adds the throw location.
template <class E>
std::function<void()> Thrower() {
    return [] { BOOST_THROW_EXCEPTION(E()); };
}

struct TypeCase {
    const char* name;
    // Called several times per case, once for each base tried, so it has to throw afresh on every
    // call.
    std::function<void()> thrower;
    bool is_file_exception;
};

TEST(KVOExceptionTest, EveryTypeReadsUnknownExceptionAndIsCaughtByItsBases) {
    const std::vector<TypeCase> cases = {
        {"CKVOException", Thrower<CKVOException>(), false},
        {"CKVOFileException", Thrower<ConcreteFileException<CKVOFileException>>(), true},
        {"CKVOFileOpenException", Thrower<CKVOFileOpenException>(), true},
        {"CKVOFileWriteProtectedException", Thrower<CKVOFileWriteProtectedException>(), true},
        {"CKVOFileVersionException", Thrower<CKVOFileVersionException>(), true},
        {"CKVOFileBadContentException", Thrower<CKVOFileBadContentException>(), true},
        {"CKVOFileSaveException", Thrower<ConcreteFileException<CKVOFileSaveException>>(), true},
        {"CKVOFileWrongHeadFileLoadedException", Thrower<ConcreteFileException<CKVOFileWrongHeadFileLoadedException>>(),
         true},
        {"CGetTextIdUndefinedException", Thrower<CGetTextIdUndefinedException>(), false},
        {"CNoMappingException", Thrower<CNoMappingException>(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is the same for each type, so code that needs the cause must look at the type
        // or its records.
        EXPECT_EQ(WhatOf(c.thrower), "Unknown exception");
        EXPECT_TRUE(CaughtAs<CKVOException>(c.thrower));
        EXPECT_TRUE(CaughtAs<std::exception>(c.thrower));
        EXPECT_TRUE(CaughtAs<boost::exception>(c.thrower));
        // Compares with the flag rather than expecting true, so the types outside the file family
        // must not be caught as file exceptions.
        EXPECT_EQ(CaughtAs<CKVOFileException>(c.thrower), c.is_file_exception);
    }
}

TEST(KVOExceptionTest, FailedOpenReportNamesPathErrnoAndOperation) {
    const std::string path = "no/such/dir/x.kvd";
    std::string report;
    try {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // Must be read at once, because close or another library call may overwrite errno.
        const int error = errno;
        // Runs before the assertion, which returns from the test and would otherwise leave an
        // unexpectedly opened descriptor behind.
        if (fd >= 0) ::close(fd);
        ASSERT_LT(fd, 0);
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
    } catch (const boost::exception& e) {
        report = boost::diagnostic_information(e);
    }
    // Function name, source line and type spelling depend on the build, so only fixed parts are
    // looked for. Each record is printed as its tag in brackets, "=" and the value; the "] = "
    // ties the path, the errno and the operation to a record rather than to other text.
    for (const char* part : {"Throw in function", "Dynamic exception type: ", "CKVOFileOpenException",
                             "std::exception::what: Unknown exception\n", "] = no/such/dir/x.kvd\n",
                             "] = 2, \"No such file or directory\"\n", "] = open\n"}) {
        EXPECT_NE(report.find(part), std::string::npos) << "missing: " << part << "\nreport:\n" << report;
    }
}

TEST(KVOExceptionTest, RuntimeErrorThrownByTheConventionReportsItsOwnText) {
    std::string report;
    try {
        BOOST_THROW_EXCEPTION(std::runtime_error("Not yet handled"));
    } catch (const boost::exception& e) {
        // Catching std::runtime_error as boost::exception works because BOOST_THROW_EXCEPTION
        // throws a type derived from both.
        report = boost::diagnostic_information(e);
    }
    EXPECT_NE(report.find("Throw in function"), std::string::npos) << report;
    EXPECT_NE(report.find("std::exception::what: Not yet handled\n"), std::string::npos) << report;
}

TEST(KVOExceptionTest, NoMappingCarriesTheNestedLookupError) {
    std::string report;
    try {
        try {
            throw std::out_of_range("invalid map<K, T> key");
        } catch (...) {
            // The lookup error has to be captured inside this handler, the only place where it is
            // the current exception. Attached as a record, it outlives the handler, and the report
            // of the outer exception prints it too.
            BOOST_THROW_EXCEPTION(CNoMappingException() << boost::errinfo_nested_exception(boost::current_exception()));
        }
    } catch (const CNoMappingException& e) {
        report = boost::diagnostic_information(e);
    }
    EXPECT_NE(report.find("invalid map<K, T> key"), std::string::npos) << report;
}

struct MessageCase {
    const char* name;
    // Builds the exception and returns its GetMessageText, so that nothing has to be thrown.
    std::function<std::string()> build;
    std::string expected;
};

// A null pointer leaves the record out altogether, which is not the same as attaching an empty
// name or a version of 0.
template <class E>
E With(const std::string* file_name, const std::int32_t* version = nullptr) {
    E e;
    if (file_name) e << tag_filename(*file_name);
    if (version) e << tag_fileversion(*version);
    return e;
}

TEST(KVOExceptionTest, MessageTextsFillTheFileNameOrUnknown) {
    const std::string x = "x.kvd";
    const std::string marker_name = "a%1!s!b.kvd";
    const std::int32_t three = 3;
    // Without a name the text says "Unknown"; without a version the whole "Version: 3" line is
    // dropped. The file name "a%1!s!b.kvd" contains a placeholder itself: if the inserted name
    // were scanned again, the %1!s! in it would be replaced once more. These texts differ from
    // those the error reporter gets for the same types.
    const std::vector<MessageCase> cases = {
        {"open", [&] { return With<CKVOFileOpenException>(&x).GetMessageText(); }, "File open error: x.kvd"},
        {"open without name", [&] { return With<CKVOFileOpenException>(nullptr).GetMessageText(); },
         "File open error: Unknown"},
        {"open with the result of MakeFileOpenException",
         [&] { return MakeFileOpenException(x, ENOENT).GetMessageText(); }, "File open error: x.kvd"},
        {"name holding the marker is inserted once",
         [&] { return With<CKVOFileOpenException>(&marker_name).GetMessageText(); }, "File open error: a%1!s!b.kvd"},
        {"write-protected", [&] { return With<CKVOFileWriteProtectedException>(&x).GetMessageText(); },
         "File is write protected.\nx.kvd"},
        {"bad content", [&] { return With<CKVOFileBadContentException>(&x).GetMessageText(); },
         "File read error : x.kvd\nContent corrupted."},
        {"version", [&] { return With<CKVOFileVersionException>(&x, &three).GetMessageText(); },
         "Version: 3\nFile read error : x.kvd\nVersion number too high.\nCheck for software update."},
        {"version without name", [&] { return With<CKVOFileVersionException>(nullptr, &three).GetMessageText(); },
         "Version: 3\nFile read error : Unknown\nVersion number too high.\nCheck for software update."},
        {"version without version", [&] { return With<CKVOFileVersionException>(&x).GetMessageText(); },
         "File read error : x.kvd\nVersion number too high.\nCheck for software update."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.build(), c.expected) << c.name;
}

}  // namespace
