/*
 * Checks the text lookup by numeric id, including texts with line breaks and placeholders, and the
 * helper that throws, whose exception is read through its boost diagnostic report.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/exception/diagnostic_information.hpp>

#include "GetText.h"

namespace {

using kelvora::kvostdlib::util::GetText;
using kelvora::kvostdlib::util::GetTextUtil;

TEST(GetTextTest, TableTexts) {
    EXPECT_EQ(GetText(40201), "Unknown");
    EXPECT_EQ(GetText(40205), "--------");
    EXPECT_EQ(GetText(2228), "Diagnostic information: ");
    EXPECT_EQ(GetText(40206), "File read error : %1!s!\nContent corrupted.");
    EXPECT_EQ(GetText(40013), "File read error : %1!s!\nVersion number too high.\nCheck for software update.");
    const char* const line_operations[] = {"Raw data",     "Mean fit",     "Line fit",
                                           "Derived data", "Parabola fit", "Polynomial fit"};
    // Ids 1968 to 1973 follow the array order: k = 4 asks for 1972 and expects "Parabola fit".
    for (int k = 0; k < 6; ++k) EXPECT_EQ(GetText(1968 + k), line_operations[k]) << k;
}

TEST(GetTextTest, GetTextUtilAlwaysThrowsWithItsLocation) {
    // Stays empty when nothing is thrown, so both searches below then fail and a missing throw
    // needs no check of its own.
    std::string report;
    try {
        GetTextUtil(40204);  // in the table, and still undefined here
    } catch (const kelvora::kvostdlib::string::CGetTextIdUndefinedException& e) {
        report = boost::diagnostic_information(e);
    }
    EXPECT_NE(report.find("GetTextUtil"), std::string::npos) << report;
    EXPECT_NE(report.find("std::exception::what: Unknown exception"), std::string::npos) << report;
}

}  // namespace
