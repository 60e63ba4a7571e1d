/*
 * Checks how a core_config_configuration_v1 record is read from XML, first through kvo_config_lib
 * on a section parsed from text, then through a backend opened on a file in a temporary directory.
 * The load helper wraps the content in a tagged element and passes in a record that already holds
 * an entry, so the tests see what is read as well as what is dropped.
 */
#include "kvostd/config/core_config_configuration_v1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "kvostd/config/backend.h"
#include "parsed_section.h"
#include "support/temp_dir.h"

namespace {

namespace config = kelvora::kvostd::config;
using kelvora::kvostd::core::core_config_configuration_v1;
using kelvora::kvostd::util::uri;

const std::string core_config_tag = "struct kelvora::kvostd::core::core_config_configuration_v1";

core_config_configuration_v1 load(const std::string& content) {
    config_test::parsed_section section("<core_config_configuration struct=\"" + core_config_tag + "\">" + content +
                                        "</core_config_configuration>");
    core_config_configuration_v1 record;
    // This entry must be gone after the load. The exact comparison and the empty() checks below
    // would fail if loading added to the map instead of replacing it.
    record.section_uri_map.emplace("stale", uri("none:"));
    config::kvo_config_lib().load(section.node(), record);
    return record;
}

TEST(CoreConfigConfigurationTest, EntriesMapSectionNamesToUris) {
    // The key attribute names an entry, a key child does so where the attribute is absent, and
    // with neither the key is empty. Of the two log_configuration entries the later one stays, and
    // it makes no difference whether the element is called element or entry.
    const core_config_configuration_v1 record = load(
        "<section_uri_map>"
        "<element key=\"coordinates_core_configuration\">xml-file:/home/a/coordinates.xml</element>"
        "<entry key=\"log_configuration\">xml-file:/home/a/first.xml</entry>"
        "<element>none:</element>"
        "<element key=\"log_configuration\">xml-file-no-cache:/home/a/log_config.xml</element>"
        "<element key=\"lenses\">xml-file:it's.xml</element>"
        "<element><key>camera_lens_configuration</key>xml-file:/home/a/lenses.xml</element>"
        "<element key=\"attribute_wins\"><key>child_loses</key>none:</element>"
        "</section_uri_map>");
    const std::map<std::string, uri> expected = {
        {"", uri("none:")},
        {"attribute_wins", uri("none:")},
        {"camera_lens_configuration", uri("xml-file:/home/a/lenses.xml")},
        {"coordinates_core_configuration", uri("xml-file:/home/a/coordinates.xml")},
        {"lenses", uri("xml-file:it's.xml")},
        {"log_configuration", uri("xml-file-no-cache:/home/a/log_config.xml")},
    };
    EXPECT_EQ(record.section_uri_map, expected);
    // A URI that is not valid is still stored and does not fail the load; is_valid() tells it
    // apart.
    EXPECT_FALSE(record.section_uri_map.at("lenses").is_valid());
    EXPECT_EQ(record.section_uri_map.at("log_configuration").path(), "/home/a/log_config.xml");
}

TEST(CoreConfigConfigurationTest, EmptySectionsAndMissingMap) {
    EXPECT_TRUE(load("").section_uri_map.empty());
    EXPECT_TRUE(load("<section_uri_map/>").section_uri_map.empty());
    try {
        // This section has a child, so the map is required, whereas the section without children
        // passed above.
        load("<section_uri_maps/>");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing key \"section_uri_map\" in XML Object : core_config_configuration");
    }
}

TEST(CoreConfigConfigurationTest, LoadsFromTheApplicationFile) {
    ozu_test::temp_dir dir;
    const auto file = dir / "application.xml";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<root>\n\t<core_config_configuration struct=\"" << core_config_tag
                        << "\">\n\t\t<section_uri_map>\n\t\t\t<element key=\"coordinates_core_configuration\">"
                        << "xml-file:" << (dir / "coordinates.xml").string()
                        << "</element>\n\t\t</section_uri_map>\n\t</core_config_configuration>\n</root>\n";
    config::backend storage = *config::make_backend(uri("xml-file:" + file.string()));
    // ASSERT stops the test here if the section is not found by its element name, before the load
    // is tried.
    ASSERT_TRUE(config::has_section(storage, "core_config_configuration"));
    const auto record = config::load_record<core_config_configuration_v1>(storage);
    ASSERT_EQ(record.section_uri_map.size(), 1u);
    EXPECT_EQ(record.section_uri_map.at("coordinates_core_configuration").path(), (dir / "coordinates.xml").string());
}

}  // namespace
