/*
 * Checks the stored form of the coordinates record: the exact XML text, the rules for reading it
 * back, and the errors for incomplete or invalid entries. The first test goes through a backend
 * and a file; the others call load and store of kvo_config_lib directly on an XML node. One fixed
 * record serves as data to store and as earlier content, which a successful load must replace and
 * a failed one must keep.
 */
#include "kvostd/config/coordinates_core_configuration_v1.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kvostd/config/backend.h"
#include "kvostd/util/log_test_support.h"
#include "parsed_section.h"
#include "support/temp_dir.h"

namespace {

namespace config = kelvora::kvostd::config;
using record_type = kelvora::kvostd::core::coordinates_core_configuration_v1;
using kelvora::kvostd::util::uri;

// Expected value of the "struct" attribute; the sections written by hand below carry the same
// text.
const std::string tag = "struct kelvora::kvostd::core::coordinates_core_configuration_v1";

// The keys are given in upper case, in braces, without hyphens and in plain form. The reader
// accepts each of these, and the expected file below shows the first three written in lower case
// with hyphens.
const auto stage = record_type::system_key::from_string("7AC70B04-CC95-480B-9E9A-3A83B37EB21E");
const auto camera = record_type::system_key::from_string("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
const auto cantilever = record_type::element_key::from_string("00112233445566778899aabbccddeeff");
const auto spring = record_type::scalar_key::from_string("ffffffff-0000-0000-0000-000000000001");

record_type two_transformations_one_position() {
    record_type record;
    // The matrix has no fixed length: six values here, none in the next entry, and four in a later
    // test.
    record.systems.push_back({stage, camera, {0.1, -2.5, 1e-7, 3.0, 0.0, 1e300}});
    record.systems.push_back({camera, stage, {}});
    record.elements.push_back({camera, cantilever, 0.1, -7.25});
    // The scalars stay empty, so the expected file also covers a list without entries.
    return record;
}

TEST(CoordinatesCoreConfigurationTest, RoundTripsThroughTheXmlBackend) {
    ozu_test::temp_dir dir;
    const auto file = dir / "coordinates.xml";
    {
        // The only owner of the cached document goes at the closing brace, and that writes the
        // file; inside the braces it would not exist yet.
        config::backend storage = *config::make_backend(uri("xml-file:" + file.string()));
        config::store_record(storage, two_transformations_one_position());
    }
    // Numbers are written with up to 17 significant digits, enough to bring a double back exactly:
    // 0.1 becomes 0.10000000000000001 and 1e-7 becomes 9.9999999999999995e-08, while 3.0 is just
    // 3. Empty lists are still written as elements, since a load fails when one of the three is
    // absent.
    EXPECT_EQ(ozu_test::read_file(file),
              "<?xml version=\"1.0\"?>\n"
              "<root>\n"
              "\t<coordinates_core_configuration struct=\"" +
                  tag +
                  "\">\n"
                  "\t\t<systems>\n"
                  "\t\t\t<element>\n"
                  "\t\t\t\t<src>7ac70b04-cc95-480b-9e9a-3a83b37eb21e</src>\n"
                  "\t\t\t\t<dst>0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</dst>\n"
                  "\t\t\t\t<matrix>\n"
                  "\t\t\t\t\t<element>0.10000000000000001</element>\n"
                  "\t\t\t\t\t<element>-2.5</element>\n"
                  "\t\t\t\t\t<element>9.9999999999999995e-08</element>\n"
                  "\t\t\t\t\t<element>3</element>\n"
                  "\t\t\t\t\t<element>0</element>\n"
                  "\t\t\t\t\t<element>1.0000000000000001e+300</element>\n"
                  "\t\t\t\t</matrix>\n"
                  "\t\t\t</element>\n"
                  "\t\t\t<element>\n"
                  "\t\t\t\t<src>0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</src>\n"
                  "\t\t\t\t<dst>7ac70b04-cc95-480b-9e9a-3a83b37eb21e</dst>\n"
                  "\t\t\t\t<matrix />\n"
                  "\t\t\t</element>\n"
                  "\t\t</systems>\n"
                  "\t\t<elements>\n"
                  "\t\t\t<element>\n"
                  "\t\t\t\t<sys>0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</sys>\n"
                  "\t\t\t\t<key>00112233-4455-6677-8899-aabbccddeeff</key>\n"
                  "\t\t\t\t<x>0.10000000000000001</x>\n"
                  "\t\t\t\t<y>-7.25</y>\n"
                  "\t\t\t</element>\n"
                  "\t\t</elements>\n"
                  "\t\t<scalars />\n"
                  "\t</coordinates_core_configuration>\n"
                  "</root>\n");

    // A new backend has to start from the file, so equality shows that nothing was lost on the way
    // through the disk.
    config::backend fresh = *config::make_backend(uri("xml-file:" + file.string()));
    EXPECT_EQ(config::load_record<record_type>(fresh), two_transformations_one_position());

    record_type with_scalar;
    with_scalar.scalars.push_back({spring, 0.25});
    // This record has no systems or elements, so the load that follows would reveal anything left
    // of the section it replaces.
    config::store_record(fresh, with_scalar);
    EXPECT_EQ(config::load_record<record_type>(fresh), with_scalar);
}

TEST(CoordinatesCoreConfigurationTest, EntriesOfAnyNameAndWithoutChildren) {
    config_test::parsed_section section(
        "<coordinates_core_configuration struct=\"" + tag +
        "\">"
        "<systems><transformation/>"
        "<t><src>7ac70b04-cc95-480b-9e9a-3a83b37eb21e</src><dst>00112233445566778899aabbccddeeff</dst>"
        "<matrix><a>1.5</a><b>abc</b><c/><d> -2e-3</d></matrix></t></systems>"
        "<elements><position/></elements>"
        "<scalars><s><key>ffffffff-0000-0000-0000-000000000001</key><value>4.5</value></s><empty/></scalars>"
        "</coordinates_core_configuration>");
    // Starts from a filled record, so the comparison also shows that a load replaces the lists and
    // does not append to them.
    record_type record = two_transformations_one_position();
    config::kvo_config_lib().load(section.node(), record);

    record_type expected;
    // An entry without children is no error and gives a default element, here for
    // "transformation"; it still takes its place in the list.
    expected.systems.push_back({});
    // The four matrix entries in turn: "1.5" is read as it stands, "abc" and the empty element
    // both give 0.0, and " -2e-3" gives -0.002 in spite of the leading space.
    expected.systems.push_back(
        {stage, record_type::system_key::from_string("00112233445566778899aabbccddeeff"), {1.5, 0.0, 0.0, -0.002}});
    expected.elements.push_back({});
    expected.scalars.push_back({spring, 4.5});
    expected.scalars.push_back({});
    EXPECT_EQ(record, expected);
}

TEST(CoordinatesCoreConfigurationTest, TheFirstMissingKeyOrBadUuidFailsAndKeepsTheRecord) {
    const std::string key = "<key>00112233445566778899aabbccddeeff</key>";
    const std::string sys = "<sys>7ac70b04-cc95-480b-9e9a-3a83b37eb21e</sys>";
    struct failure_case {
        std::string content;
        std::string message;
    };
    // Once an entry has any child, its keys are required, unlike in the childless entries of the
    // preceding test. The message gives the enclosing element by the name it has in the document,
    // so a position called "p" is reported as "p".
    const failure_case cases[] = {
        {"<elements/><scalars/>", "Missing key \"systems\" in XML Object : coordinates_core_configuration"},
        {"<systems/><scalars/>", "Missing key \"elements\" in XML Object : coordinates_core_configuration"},
        {"<systems/><elements/>", "Missing key \"scalars\" in XML Object : coordinates_core_configuration"},
        {"<systems><element><src>" + stage.to_string() + "</src><matrix/></element></systems><elements/><scalars/>",
         "Missing key \"dst\" in XML Object : element"},
        {"<systems><element><src>" + stage.to_string() + "</src><dst>" + stage.to_string() +
             "</dst></element></systems><elements/><scalars/>",
         "Missing key \"matrix\" in XML Object : element"},
        {"<systems/><elements><p>" + sys + "<x>1</x><y>2</y></p></elements><scalars/>",
         "Missing key \"key\" in XML Object : p"},
        {"<systems/><elements><p>" + sys + key + "<x>1</x></p></elements><scalars/>",
         "Missing key \"y\" in XML Object : p"},
        {"<systems/><elements/><scalars><s>" + key + "</s></scalars>", "Missing key \"value\" in XML Object : s"},
        {"<systems/><elements/><scalars><s><key>xyz</key><value>1</value></s></scalars>", "invalid uuid string"},
        {"<systems/><elements><p><sys>7ac70b04</sys>" + key + "<x>1</x><y>2</y></p></elements><scalars/>",
         "invalid uuid string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        config_test::parsed_section section("<coordinates_core_configuration struct=\"" + tag + "\">" + c.content +
                                            "</coordinates_core_configuration>");
        record_type record = two_transformations_one_position();
        try {
            config::kvo_config_lib().load(section.node(), record);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(e.what(), c.message);
        }
        // In the rows that fail in the scalars, systems and elements have already been found
        // valid. Even then no part of them may show in the record, so a caller can go on using the
        // old one after an exception.
        EXPECT_EQ(record, two_transformations_one_position());
    }
}

TEST(CoordinatesCoreConfigurationTest, StoreBelowVersionOneIsRefused) {
    pugi::xml_document document;
    // The node is only a handle into document, which owns the content and has to outlive it.
    pugi::xml_node section = document.append_child("coordinates_core_configuration");
    try {
        // The last argument is the version to write; -1 lies below 1, the lowest one accepted.
        config::kvo_config_lib().store(section, two_transformations_one_position(), -1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "config::store() coordinates_core_configuration_v1 with version < 1 is not suported");
    }
    // The refusal has to come before the first child is added, so the caller's section is not left
    // half written.
    EXPECT_FALSE(section.first_child());
}

}  // namespace
