/*
 * Checks how a core_config routes typed configuration sections to storage places named by URIs.
 * write_application_file() makes the default XML file, optionally with a map from section names to
 * URIs, and setup() reads that map. The tests then store sample records and look at both what the
 * object gives back and what the files contain. Cached XML documents are written when their last
 * user goes, so file checks mostly follow the block that holds the core_config.
 */
#include "kvostd/core/core_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kvostd/config/coordinates_core_configuration_v1.h"
#include "kvostd/config/my_ozu_configuration_v1.h"
#include "kvostd/util/kvo_exception.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::config::my_ozu_configuration_v1;
using kelvora::kvostd::core::coordinates_core_configuration_v1;
using kelvora::kvostd::core::core_config;
using kelvora::kvostd::util::uri;

// The struct attribute that setup() accepts for the map section. With another value the section is
// passed over and its bindings do not apply.
const std::string bindings_tag = "struct kelvora::kvostd::core::core_config_configuration_v1";

// The two spellings of a map entry's key that are read: an attribute of the element, or a child
// element before the location text.
enum class key_form { attribute, child };

// One entry of the map: the section name, and the URI of the place where that section is kept.
struct binding {
    std::string section;
    std::string location;
    key_form form = key_form::attribute;
};

// "application.xml" holding a "core_config_configuration" section with the
// given entries; without entries the file has no such section, unless `map`
// is false: the section then holds a misspelt map.
fs::path write_application_file(const fs::path& folder, const std::vector<binding>& bindings,
                                const std::string& tag = bindings_tag, bool map = true) {
    const fs::path file = folder / "application.xml";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<root>\n";
    // A case without a map has no bindings either, so the second condition is needed to get the
    // section written at all.
    if (!bindings.empty() || !map) {
        out << "<core_config_configuration struct=\"" << tag << "\">";
        if (map) {
            out << "<section_uri_map>";
            for (const auto& b : bindings) {
                // Both forms put the location directly into the element as text; only the place of
                // the key differs.
                if (b.form == key_form::attribute)
                    out << "<element key=\"" << b.section << "\">" << b.location << "</element>";
                else
                    out << "<element><key>" << b.section << "</key>" << b.location << "</element>";
            }
            out << "</section_uri_map>";
        } else {
            out << "<section_uri_maps/>";
        }
        out << "</core_config_configuration>";
    }
    out << "</root>\n";
    // The stream closes when the function returns, so callers find the complete file on disk.
    return file;
}

uri xml_uri(const fs::path& file) {
    return uri("xml-file:" + file.string());
}

// Looks for the opening tag by its beginning, so that attributes may follow the name. The leading
// "<" keeps a section name inside the map, as in key="..." or <key>...</key>, from counting as the
// section itself. A file that does not exist counts as having no section.
bool file_has_section(const fs::path& file, const std::string& section) {
    const auto text = ozu_test::read_file_if_present(file);
    return text && text->find("<" + section) != std::string::npos;
}

// One scalar is enough to make the record differ from a default one, which is what load() returns
// when nothing is stored.
coordinates_core_configuration_v1 sample_coordinates() {
    using record = coordinates_core_configuration_v1;
    record sample;
    sample.scalars.push_back({record::scalar_key::from_string("00000000-0000-0000-0000-000000000001"), 2.5});
    return sample;
}

my_ozu_configuration_v1 sample_application_record() {
    my_ozu_configuration_v1 sample;
    sample.last_lens_config = "lens 20x";
    sample.last_hardware_setup = 1;
    return sample;
}

// Each case binds the coordinates section differently, stores a record and checks where it ends
// up. "nowhere" covers backends that take the store without an error but keep nothing.
TEST(CoreConfigTest, SectionsGoWhereTheirBindingSays) {
    enum class expected { application_file, coordinates_file, nowhere };
    struct case_row {
        const char* name;
        std::function<std::string(const fs::path&)> location;  // empty: no binding
        key_form form;
        expected where;
    };
    // The ini and eeprom locations name files in the folder, yet they are expected to behave like
    // "none:" for this section and to create no file.
    const std::vector<case_row> cases = {
        {"unbound", {}, key_form::attribute, expected::application_file},
        {"xml file, key attribute",
         [](const fs::path& d) { return "xml-file:" + (d / "coordinates.xml").string(); }, key_form::attribute,
         expected::coordinates_file},
        {"xml file, key element",
         [](const fs::path& d) { return "xml-file:" + (d / "coordinates.xml").string(); }, key_form::child,
         expected::coordinates_file},
        {"uncached xml file",
         [](const fs::path& d) { return "xml-file-no-cache:" + (d / "coordinates.xml").string(); },
         key_form::attribute, expected::coordinates_file},
        {"none", [](const fs::path&) { return std::string("none:"); }, key_form::attribute, expected::nowhere},
        {"ini file", [](const fs::path& d) { return "file-ini:" + (d / "coordinates.ini").string(); },
         key_form::attribute, expected::nowhere},
        {"eeprom", [](const fs::path& d) { return "eeprom-file:" + (d / "coordinates.bin").string(); },
         key_form::child, expected::nowhere},
    };
    const std::string section = "coordinates_core_configuration";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        std::vector<binding> bindings;
        // An empty std::function tests false, so the unbound case writes no map at all.
        if (c.location) bindings.push_back({section, c.location(dir.path()), c.form});
        const fs::path application = write_application_file(dir.path(), bindings);
        const std::string application_before = ozu_test::read_file(application);
        {
            // The block ends the life of configuration, and with it of its documents, before the
            // files are examined.
            core_config configuration;
            configuration.setup(xml_uri(application));
            EXPECT_FALSE(configuration.has_section<coordinates_core_configuration_v1>());
            configuration.store(sample_coordinates());
            if (c.where == expected::nowhere) {
                // The store was dropped without an exception: the section is still absent and
                // load() falls back to a default record.
                EXPECT_FALSE(configuration.has_section<coordinates_core_configuration_v1>());
                EXPECT_EQ(configuration.load<coordinates_core_configuration_v1>(), coordinates_core_configuration_v1{});
            } else {
                EXPECT_TRUE(configuration.has_section<coordinates_core_configuration_v1>());
                EXPECT_EQ(configuration.load<coordinates_core_configuration_v1>(), sample_coordinates());
            }
        }
        // Together the two checks show that the record is in the expected file and not in the
        // other one as well.
        EXPECT_EQ(file_has_section(application, section), c.where == expected::application_file);
        EXPECT_EQ(file_has_section(dir / "coordinates.xml", section), c.where == expected::coordinates_file);
        // A section bound elsewhere must leave the application file exactly as it was, map
        // included.
        if (c.where != expected::application_file) {
            EXPECT_EQ(ozu_test::read_file(application), application_before);
        }
        if (c.where == expected::nowhere) {
            // Exactly the application file: no backend made one of its own.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        }
    }
}

// Two sections bound to the same URI share one document in memory. Rebinding one of them releases
// only its own hold, and the file is written when the last hold is released.
TEST(CoreConfigTest, RebindingKeepsASharedDocumentUntilItsLastCopyGoes) {
    ozu_test::temp_dir dir;
    const fs::path shared = dir / "shared.xml";
    // One binding has its key as an attribute and the other as a child element, so both forms must
    // lead to the same document.
    const fs::path application = write_application_file(
        dir.path(), {{"coordinates_core_configuration", xml_uri(shared).to_string()},
                     {"my_ozu_configuration", xml_uri(shared).to_string(), key_form::child}});
    {
        core_config configuration;
        configuration.setup(xml_uri(application));
        configuration.store(sample_coordinates());
        configuration.store(sample_application_record());

        // From here on the coordinates section looks into the new file, which has no record yet.
        // The record already stored in the shared document is not moved along.
        configuration.set_section_uri<coordinates_core_configuration_v1>(xml_uri(dir / "coordinates.xml"));
        // The other section still holds a copy: nothing is written yet, and
        // its stored record is still there.
        EXPECT_FALSE(fs::exists(shared));
        EXPECT_FALSE(configuration.has_section<coordinates_core_configuration_v1>());
        EXPECT_EQ(configuration.load<my_ozu_configuration_v1>(), sample_application_record());

        // Goes into the document for coordinates.xml, which no other section uses.
        configuration.store(sample_coordinates());
        // The last copy of the new file's document goes with its binding.
        configuration.set_section_uri<coordinates_core_configuration_v1>(uri("none:"));
        // The file appears while configuration is still alive, since the rebinding released its
        // document. The shared one is still held by the other section, so its file remains absent.
        EXPECT_TRUE(file_has_section(dir / "coordinates.xml", "coordinates_core_configuration"));
        EXPECT_FALSE(fs::exists(shared));
    }
    EXPECT_TRUE(file_has_section(shared, "my_ozu_configuration"));
    // Written when stored, so it was kept although the stores before the
    // rebinding went to the shared document.
    EXPECT_TRUE(file_has_section(shared, "coordinates_core_configuration"));
    // The application file names this section in its map only; the record itself went to the
    // shared file.
    EXPECT_FALSE(file_has_section(application, "my_ozu_configuration"));
}

// A second setup() with another file is ignored as a whole: neither that file nor the bindings in
// it take effect, and the first file remains the default.
TEST(CoreConfigTest, OnlyTheFirstSetupReadsItsFile) {
    ozu_test::temp_dir first_dir;
    ozu_test::temp_dir second_dir;
    const fs::path first = write_application_file(first_dir.path(), {});
    const fs::path second = write_application_file(
        second_dir.path(), {{"coordinates_core_configuration", "xml-file:" + (second_dir / "c.xml").string()}});
    {
        core_config configuration;
        configuration.setup(xml_uri(first));
        configuration.setup(xml_uri(second));
        configuration.store(sample_coordinates());
    }
    EXPECT_TRUE(file_has_section(first, "coordinates_core_configuration"));
    // The binding to c.xml stands only in the second file, so this file would appear if that map
    // had been read.
    EXPECT_FALSE(fs::exists(second_dir / "c.xml"));
    EXPECT_FALSE(file_has_section(second, "coordinates_core_configuration"));
}

// Without setup() there is no default file. A store is then dropped without an exception, and
// load() returns a default record.
TEST(CoreConfigTest, BeforeSetupNothingIsStored) {
    core_config configuration;
    configuration.store(sample_coordinates());
    EXPECT_FALSE(configuration.has_section<coordinates_core_configuration_v1>());
    EXPECT_EQ(configuration.load<coordinates_core_configuration_v1>(), coordinates_core_configuration_v1{});
}

// Whether the map can't be used because of an unknown scheme, a foreign struct attribute or a
// misspelt element, the object must stay usable and keep the section in the application file.
TEST(CoreConfigTest, BrokenBindingsFallBackToTheDefaultFile) {
    struct case_row {
        const char* name;
        std::vector<binding> bindings;
        std::string tag;
        bool map;
        std::string thrown;
    };
    // The second case is the telling one for the struct attribute: had its "none:" binding been
    // applied, the stored record would be lost. Instead it must reach the application file, and no
    // exception is expected.
    const std::vector<case_row> cases = {
        {"unknown scheme",
         {{"coordinates_core_configuration", "ftp://host/x.xml"}},
         bindings_tag,
         true,
         "ERROR: core_config_impl::uri_to_backend() no backend for URI: ftp://host/x.xml"},
        {"record of another type",
         {{"coordinates_core_configuration", "none:"}},
         "struct kelvora::kvostd::core::other_configuration_v1",
         true,
         "(nothing thrown)"},
        {"no section map",
         {},
         bindings_tag,
         false,
         "Missing key \"section_uri_map\" in XML Object : core_config_configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::temp_dir dir;
        const fs::path application = write_application_file(dir.path(), c.bindings, c.tag, c.map);
        {
            core_config configuration;
            // An exception from setup() does not undo it: the default file is already in place,
            // and the object counts as set up. The second call therefore returns at once, and the
            // store below works.
            EXPECT_EQ(ozu_test::thrown_text([&] { configuration.setup(xml_uri(application)); }), c.thrown);
            // Not repeated.
            EXPECT_EQ(ozu_test::thrown_text([&] { configuration.setup(xml_uri(application)); }), "(nothing thrown)");
            configuration.store(sample_coordinates());
            EXPECT_EQ(configuration.load<coordinates_core_configuration_v1>(), sample_coordinates());
        }
        // Checked after the block, because the cached application file is written when
        // configuration goes.
        EXPECT_TRUE(file_has_section(application, "coordinates_core_configuration"));
    }
}

TEST(CoreConfigTest, RebindingToAnUnknownSchemeThrowsAndFallsBack) {
    ozu_test::temp_dir dir;
    // Starting from "none:" makes the outcome visible. If the failed rebinding left the old
    // binding in force, the store below would be dropped.
    const fs::path application =
        write_application_file(dir.path(), {{"coordinates_core_configuration", "none:"}});
    core_config configuration;
    configuration.setup(xml_uri(application));
    EXPECT_EQ(ozu_test::thrown_text<kelvora::kvostd::util::kvo_exception<>>([&] {
                  configuration.set_section_uri<coordinates_core_configuration_v1>(uri("ftp://host/x.xml"));
              }),
              "ERROR: core_config_impl::uri_to_backend() no backend for URI: ftp://host/x.xml");
    configuration.store(sample_coordinates());
    // True only because the section now goes to the default file and no longer to "none:".
    EXPECT_TRUE(configuration.has_section<coordinates_core_configuration_v1>());
}

TEST(CoreConfigTest, TheProcessWideObjectIsOne) {
    // Compares addresses, so two equal but separate objects would fail.
    EXPECT_EQ(&core_config::instance(), &core_config::instance());
}

}  // namespace
