/*
 * Exercises load and store of kvo_config_lib with three versions of a sample record, sample_v3
 * being the newest. On load, the struct tag of the section picks the version to read, and the
 * result is upgraded or downgraded step by step to the type the caller passed. On store, the
 * record is brought down to the requested version and tagged with it. The same calls are made on a
 * dummy_eeprom_doc_type, which yields defaults and keeps nothing. Error cases check that the
 * caller's record and the target section stay as they were.
 */
#include "kvostd/config/kvo_config_lib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib_templates.h"
#include "kvostd/util/log.h"
#include "sample_records.h"
#include "support/logged_records.h"

namespace {

using config_test::sample_v1;
using config_test::sample_v2;
using config_test::sample_v3;
using kelvora::kvostd::config::dummy_eeprom_doc_type;
using kelvora::kvostd::config::kvo_config_lib;
using kelvora::kvostd::util::log_level;

// Its values differ from the defaults and from the results expected of successful loads, so a
// field that a load failed to set would show up.
const sample_v3 caller_record{"caller", 99, {"x"}, "kept?", 7};

// A section element parsed from text; the document lives as long as the fixture.
class section_doc {
public:
    // EXPECT_TRUE in a constructor records a failure without stopping, so malformed XML is
    // reported together with its text.
    explicit section_doc(const std::string& xml) {
        const auto result = document_.load_string(xml.c_str());
        EXPECT_TRUE(result) << result.description() << " in " << xml;
    }
    // The returned node is a handle into document_, so this object must outlive it.
    pugi::xml_node section() { return document_.first_child(); }

private:
    pugi::xml_document document_;
};

struct load_case {
    const char* what;
    const char* xml;
    sample_v3 expected;
};

TEST(KvoConfigLibTest, LoadReadsTheTaggedVersionAndConvertsItToTheRecordsVersion) {
    // The upgrade from sample_v1 adds the label "upgraded" and the one from sample_v2 adds scale
    // 25. A v1 section with count 3 therefore ends with both, while a v2 section keeps its own
    // label and gains just the scale. Without a known tag the content is ignored, and a default
    // sample_v1 goes up the same two steps.
    const load_case cases[] = {
        {"newest version read as it is",
         R"(<s struct="struct config_test::sample_v3"><name>n</name><count>3</count>)"
         R"(<items><element>a</element><element>b</element></items><label>l</label><scale>4</scale></s>)",
         {"n", 3, {"a", "b"}, "l", 4}},
        {"oldest version upgraded twice",
         R"(<s struct="struct config_test::sample_v1"><name>n</name><count>3</count><items/></s>)",
         {"n", 3, {}, "upgraded", 25}},
        {"middle version upgraded once",
         R"(<s struct="struct config_test::sample_v2"><name>n</name><count>-2</count><items/><label>l</label></s>)",
         {"n", -2, {}, "l", 25}},
        {"tag without children gives that version's defaults",
         R"(<s struct="struct config_test::sample_v3"/>)",
         {"", 0, {}, "", 0}},
        {"older tag without children: its defaults, upgraded",
         R"(<s struct="struct config_test::sample_v2"></s>)",
         {"", 0, {}, "", 25}},
        {"unknown tag: the default oldest version, upgraded",
         R"(<s struct="struct config_test::sample_v4"><name>n</name></s>)",
         {"", 0, {}, "upgraded", 25}},
        {"tags compare case-sensitively",
         R"(<s struct="Struct config_test::sample_v3"><name>n</name></s>)",
         {"", 0, {}, "upgraded", 25}},
        {"no tag", R"(<s><name>n</name><count>3</count></s>)", {"", 0, {}, "upgraded", 25}},
    };
    const kvo_config_lib lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        section_doc doc(c.xml);
        pugi::xml_node section = doc.section();
        sample_v3 record = caller_record;
        lib.load(section, record);
        EXPECT_EQ(record, c.expected);
    }
}

TEST(KvoConfigLibTest, LoadIntoAnOlderVersionDowngrades) {
    section_doc doc(R"(<s struct="struct config_test::sample_v3"><name>n</name><count>3</count>)"
                    R"(<items><element>a</element></items><label>l</label><scale>4</scale></s>)");
    pugi::xml_node section = doc.section();
    const kvo_config_lib lib;

    sample_v2 middle;
    lib.load(section, middle);
    // sample_v2 has no scale, so the downgrade writes the lost value into the label: "l" and 4
    // become "l (was scale 4)".
    EXPECT_EQ(middle, (sample_v2{"n", 3, {"a"}, "l (was scale 4)"}));

    // Going down twice drops the label as well, and the caller's own values are replaced.
    sample_v1 oldest{"caller", 1, {}};
    lib.load(section, oldest);
    EXPECT_EQ(oldest, (sample_v1{"n", 3, {"a"}}));
}

TEST(KvoConfigLibTest, FailingKeyReaderLeavesTheRecordUnchanged) {
    // The label is the one key missing for sample_v2. Name, count and items are present, yet none
    // of them may reach the caller's record.
    section_doc doc(R"(<s struct="struct config_test::sample_v2"><name>n</name><count>3</count><items/></s>)");
    pugi::xml_node section = doc.section();
    sample_v3 record = caller_record;
    try {
        kvo_config_lib().load(section, record);
        FAIL() << "a missing key must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing key \"label\" in XML Object : s");
    }
    EXPECT_EQ(record, caller_record);
}

TEST(KvoConfigLibTest, LoadFromTheEepromDocumentGivesTheDefaultRecord) {
    dummy_eeprom_doc_type document;
    sample_v3 record = caller_record;
    kvo_config_lib().load(document, record);
    // The result equals that of an XML section without a tag: a default sample_v1 upgraded twice.
    EXPECT_EQ(record, (sample_v3{"", 0, {}, "upgraded", 25}));
    EXPECT_TRUE(document.data.empty());
}

TEST(KvoConfigLibTest, StoreBelowVersionOneThrowsThroughTheThrowMacroAndWritesNothing) {
    // Versions start at 1, so zero, a negative value and the smallest int64 are refused alike.
    for (const std::int64_t version : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(version);
        pugi::xml_document xml;
        pugi::xml_node section = xml.append_child("my_ozu_configuration");
        dummy_eeprom_doc_type eeprom;
        std::string xml_error;
        std::string eeprom_error;
        // The two stores have separate try blocks, so the first exception does not keep the second
        // store from running. One error record per throw is expected afterwards.
        const auto throw_lines = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
            try {
                kvo_config_lib().store(section, sample_v1{"n", 1, {}}, version);
            } catch (const std::runtime_error& e) {
                xml_error = e.what();
            }
            try {
                kvo_config_lib().store(eeprom, sample_v3{}, version);
            } catch (const std::runtime_error& e) {
                eeprom_error = e.what();
            }
        });
        // The message names the record type that was passed in, not the version asked for.
        EXPECT_EQ(xml_error, "config::store() sample_v1 with version < 1 is not suported");
        EXPECT_EQ(eeprom_error, "config::store() sample_v3 with version < 1 is not suported");
        ASSERT_EQ(throw_lines.size(), 2u);
        EXPECT_EQ(throw_lines[0].message.rfind("Exception - ", 0), 0u) << throw_lines[0].message;
        // A refused store leaves neither the struct tag nor a child on the section.
        EXPECT_FALSE(section.first_attribute());
        EXPECT_FALSE(section.first_child());
    }
}

// Counts tags at every depth below the node but not on the node itself. The recursion reaches
// entries of lists such as items.
int struct_attributes_below(const pugi::xml_node& node) {
    int count = 0;
    for (const pugi::xml_node child : node.children()) {
        if (child.attribute("struct")) ++count;
        count += struct_attributes_below(child);
    }
    return count;
}

struct store_case {
    std::int64_t version;
    const char* tag;
    const char* keys;  // child element names, in order
    sample_v3 reloaded;
};

TEST(KvoConfigLibTest, StoreWritesTheRequestedVersionTaggedOnceOnTheSection) {
    const sample_v3 record{"n", 3, {"a", "b"}, "l", 4};
    // Version 2 folds scale 4 into the label before dropping it, so the reload shows "l (was scale
    // 4)" with the upgrade's 25. Version 1 loses both fields. Requests above 3, up to the largest
    // int64, are capped at sample_v3 and come back unchanged.
    const store_case cases[] = {
        {1, "struct config_test::sample_v1", "name count items", {"n", 3, {"a", "b"}, "upgraded", 25}},
        {2, "struct config_test::sample_v2", "name count items label", {"n", 3, {"a", "b"}, "l (was scale 4)", 25}},
        {3, "struct config_test::sample_v3", "name count items label scale", record},
        {4, "struct config_test::sample_v3", "name count items label scale", record},
        {std::numeric_limits<std::int64_t>::max(), "struct config_test::sample_v3", "name count items label scale",
         record},
    };
    const kvo_config_lib lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        pugi::xml_document xml;
        pugi::xml_node section = xml.append_child("my_ozu_configuration");
        lib.store(section, record, c.version);

        EXPECT_STREQ(section.attribute("struct").value(), c.tag);
        // No attribute follows the tag on the section, and the recursive count shows that no
        // element below repeats it.
        EXPECT_FALSE(section.attribute("struct").next_attribute());
        EXPECT_EQ(struct_attributes_below(section), 0);
        // Joining the child names with single spaces checks their order and also that nothing
        // extra was written.
        std::string keys;
        for (const pugi::xml_node child : section.children())
            keys += std::string(keys.empty() ? "" : " ") + child.name();
        EXPECT_EQ(keys, c.keys);
        // The key string covers direct children, so the two entries inside items are counted
        // separately.
        EXPECT_EQ(std::distance(section.child("items").begin(), section.child("items").end()), 2);

        // Read back into the newest version: what the stored version kept,
        // upgraded again.
        sample_v3 reloaded;
        lib.load(section, reloaded);
        EXPECT_EQ(reloaded, c.reloaded);
    }
}

TEST(KvoConfigLibTest, StoreIntoTheEepromDocumentKeepsNothing) {
    dummy_eeprom_doc_type document;
    kvo_config_lib().store(document, sample_v3{"n", 3, {"a"}, "l", 4}, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(document.data.empty());
    // This is the version of the library itself, which is 4 although the sample records stop at 3.
    EXPECT_EQ(kvo_config_lib().version(), 4u);
}

}  // namespace
