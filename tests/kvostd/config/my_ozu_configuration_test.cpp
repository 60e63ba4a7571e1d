/*
 * Checks my_ozu_configuration_v1 on its way to an XML file and back, and the ways a load or store
 * can fail. One test goes through backends and compares the file text exactly, while the others
 * call kvo_config_lib directly on a section. Loads start from the filled sample record, which
 * makes two outcomes visible: a section without usable content must replace it with defaults, and
 * a failed load must leave it untouched.
 */
#include "kvostd/config/my_ozu_configuration_v1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kvostd/config/backend.h"
#include "kvostd/util/log_test_support.h"
#include "parsed_section.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace config = kelvora::kvostd::config;
using config::my_ozu_configuration_v1;
using kelvora::kvostd::util::uri;

const std::string my_ozu_tag = "struct kelvora::kvostd::config::my_ozu_configuration_v1";

// The first and third strings contain characters outside ASCII and the last number is negative, so
// the round trip checks encoding and sign as well.
my_ozu_configuration_v1 sample() {
    return {L"/home/anna/Messung \u00B5/\u00FC", L"/opt/heads/scan head 7.hed", "40x \u00DCbersicht", 2, -3};
}

TEST(MyOzuConfigurationTest, RoundTripsThroughTheXmlBackend) {
    ozu_test::temp_dir dir;
    const auto file = dir / "application.xml";
    // Narrow literals are UTF-8 here: the file holds exactly these bytes.
    {
        // The inner block ends the life of the storing backend before the file is read, and a
        // second backend is opened for loading, so the values have to come from the file.
        config::backend storage = *config::make_backend(uri("xml-file-no-cache:" + file.string()));
        config::store_record(storage, sample());
    }
    // The exact text pins down the order of the keys, the tab indentation and the tag on the
    // section. The wide strings must arrive as UTF-8.
    EXPECT_EQ(ozu_test::read_file(file),
              "<?xml version=\"1.0\"?>\n"
              "<root>\n"
              "\t<my_ozu_configuration struct=\"" +
                  my_ozu_tag +
                  "\">\n"
                  "\t\t<last_session>/home/anna/Messung \u00B5/\u00FC</last_session>\n"
                  "\t\t<last_hed_file>/opt/heads/scan head 7.hed</last_hed_file>\n"
                  "\t\t<last_lens_config>40x \u00DCbersicht</last_lens_config>\n"
                  "\t\t<last_user_mode_type>2</last_user_mode_type>\n"
                  "\t\t<last_hardware_setup>-3</last_hardware_setup>\n"
                  "\t</my_ozu_configuration>\n"
                  "</root>\n");

    config::backend fresh = *config::make_backend(uri("xml-file:" + file.string()));
    EXPECT_EQ(config::load_record<my_ozu_configuration_v1>(fresh), sample());
}

TEST(MyOzuConfigurationTest, AMissingKeyFailsWithoutLogAndKeepsTheRecord) {
    // The other four keys are present, so the load fails on last_hardware_setup alone.
    config_test::parsed_section section("<my_ozu_configuration struct=\"" + my_ozu_tag +
                                        "\">"
                                        "<last_session>a</last_session><last_hed_file>b</last_hed_file>"
                                        "<last_lens_config>c</last_lens_config>"
                                        "<last_user_mode_type>1</last_user_mode_type>"
                                        "</my_ozu_configuration>");
    my_ozu_configuration_v1 record = sample();
    // The exception is caught inside the lambda, so the capture covers the whole load and still
    // returns its records. A missing key is reported by the exception and by no log line.
    const auto logged = ozu_test::everything_logged_while([&] {
        try {
            config::kvo_config_lib().load(section.node(), record);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Missing key \"last_hardware_setup\" in XML Object : my_ozu_configuration");
        }
    });
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(record, sample());
}

TEST(MyOzuConfigurationTest, SectionsWithoutKeysOrWithAnotherTagGiveDefaults) {
    // The list's element type is deduced and must be the same throughout, so plain literals are
    // wrapped in std::string.
    for (const std::string& xml : {
             "<my_ozu_configuration struct=\"" + my_ozu_tag + "\"/>",
             "<my_ozu_configuration struct=\"" + my_ozu_tag + "\"></my_ozu_configuration>",
             // The tag decides, not the content.
             std::string("<my_ozu_configuration struct=\"struct kelvora::kvostd::config::my_ozu_configuration_v2\">"
                         "<last_session>a</last_session></my_ozu_configuration>"),
             std::string("<my_ozu_configuration><last_session>a</last_session></my_ozu_configuration>"),
         }) {
        SCOPED_TRACE(xml);
        config_test::parsed_section section(xml);
        my_ozu_configuration_v1 record = sample();
        config::kvo_config_lib().load(section.node(), record);
        EXPECT_EQ(record, my_ozu_configuration_v1{});
    }
    // The EEPROM document gives the same defaults as a section without keys.
    config::dummy_eeprom_doc_type eeprom;
    my_ozu_configuration_v1 record = sample();
    config::kvo_config_lib().load(eeprom, record);
    EXPECT_EQ(record, my_ozu_configuration_v1{});
}

TEST(MyOzuConfigurationTest, TextsAreReadAsTheyStand) {
    config_test::parsed_section section("<my_ozu_configuration struct=\"" + my_ozu_tag +
                                        "\">"
                                        "<last_session/><last_hed_file> b </last_hed_file>"
                                        "<last_lens_config><![CDATA[<lens>]]></last_lens_config>"
                                        "<last_user_mode_type>0x10</last_user_mode_type>"
                                        "<last_hardware_setup>two</last_hardware_setup>"
                                        "</my_ozu_configuration>");
    my_ozu_configuration_v1 record = sample();
    config::kvo_config_lib().load(section.node(), record);
    // An element without text gives an empty string, the spaces around b stay, and CDATA content
    // is taken literally. The text 0x10 is read as hexadecimal 16, and a text that is no number
    // gives 0 instead of an error.
    EXPECT_EQ(record, (my_ozu_configuration_v1{L"", L" b ", "<lens>", 16, 0}));
}

TEST(MyOzuConfigurationTest, InvalidUtf8InAWidePathFailsTheLoad) {
    config_test::parsed_section section("<my_ozu_configuration struct=\"" + my_ozu_tag +
                                        "\">"
                                        "<last_session>a</last_session><last_hed_file>b</last_hed_file>"
                                        "<last_lens_config>c</last_lens_config>"
                                        "<last_user_mode_type>1</last_user_mode_type>"
                                        "<last_hardware_setup>1</last_hardware_setup>"
                                        "</my_ozu_configuration>");
    // The byte \xC3 opens a two-byte UTF-8 sequence, but the parenthesis is no continuation byte.
    // It is set on the tree after parsing, so the failure comes from the conversion to a wide
    // string.
    section.node().child("last_hed_file").text().set("\xC3(");
    my_ozu_configuration_v1 record = sample();
    // std::range_error derives from std::runtime_error, so a handler written for missing keys
    // catches this one too.
    EXPECT_THROW(config::kvo_config_lib().load(section.node(), record), std::range_error);
    EXPECT_EQ(record, sample());
}

TEST(MyOzuConfigurationTest, StoreBelowVersionOneIsRefused) {
    pugi::xml_document document;
    pugi::xml_node section = document.append_child("my_ozu_configuration");
    try {
        // Version 0 lies just below the lowest version that can be stored.
        config::kvo_config_lib().store(section, sample(), 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "config::store() my_ozu_configuration_v1 with version < 1 is not suported");
    }
    // The refused store must leave the section as it was created, with neither keys nor a struct
    // tag.
    EXPECT_FALSE(section.first_child());
    EXPECT_FALSE(section.first_attribute());
}

}  // namespace
