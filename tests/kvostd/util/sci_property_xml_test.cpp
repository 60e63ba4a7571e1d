// The XML form of a value with its unit.

#include "kvostd/util/sci_property_xml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "support/decimal_comma_locale.h"

namespace {

using kelvora::kvostd::util::sci_property_double_with_unit;
using kelvora::kvostd::util::sci_property_from_xml;
using kelvora::kvostd::util::sci_property_to_xml;

// Turns the outcome of a read into a string that can be compared: the message of the exception, or
// a fixed marker if the read succeeds. Exceptions not derived from std::runtime_error pass through
// to the test.
std::string thrown_text(const char* xml, const char* name) {
    pugi::xml_document document;
    document.load_string(xml);
    try {
        sci_property_from_xml(document.child("root"), name);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(SciPropertyXmlTest, ValueAndUnitAreAppendedAndReadBack) {
    // A writer that followed a decimal-comma locale would put a comma into the number and miss the
    // expected text.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("root");
    root.append_child("first");
    sci_property_to_xml(root, "k", sci_property_double_with_unit(0.1, std::string("N/m")));

    std::ostringstream text;
    root.print(text, "", pugi::format_raw);
    // 0.1 has no exact binary form. Seventeen significant digits are enough to read the same
    // double back, which the exact comparison below relies on.
    EXPECT_EQ(text.str(), "<root><first/><k><value>0.10000000000000001</value><unit>N/m</unit></k></root>");

    const sci_property_double_with_unit back = sci_property_from_xml(root, "k");
    EXPECT_EQ(back.get_value(), 0.1);
    EXPECT_EQ(back.get_unit(), "N/m");
}

TEST(SciPropertyXmlTest, MissingPiecesAreNamed) {
    EXPECT_EQ(thrown_text("<root><other/></root>", "k"), "Failed to parse xml missing tag k");
    EXPECT_EQ(thrown_text("<root><k><unit>m</unit></k></root>", "k"), "Failed to parse xml missing tag value");
    EXPECT_EQ(thrown_text("<root><k><value>1</value></k></root>", "k"), "Failed to parse xml missing tag unit");
    // Only an absent tag is an error; tags that are present but empty are accepted.
    EXPECT_EQ(thrown_text("<root><k><value/><unit/></k></root>", "k"), "(nothing thrown)");
}

}  // namespace
