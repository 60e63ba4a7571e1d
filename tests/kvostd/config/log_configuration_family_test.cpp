/*
 * Covers reading log_configuration sections of versions 1 to 3 into log_configuration_v3, the
 * conversions between these versions, and a run in which a loaded record drives real log output.
 * String helpers build sections, and load_log_configuration parses them and loads through
 * kvo_config_lib. The tag on the section decides which sink types its entries may have, and a sink
 * entry is in turn identified by a tag of its own. Whole records are compared where possible, with
 * common_fields supplying the values that section_xml writes around the sinks and filters.
 */
#include "kvostd/config/log_configuration_family.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/config/backend.h"
#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_test_support.h"
#include "parsed_section.h"
#include "support/temp_dir.h"

namespace {

namespace config = kelvora::kvostd::config;
namespace util = kelvora::kvostd::util;
using util::log_configuration_v1;
using util::log_configuration_v2;
using util::log_configuration_v3;

const std::string v1_tag = "struct kelvora::kvostd::util::log_configuration_v1";
const std::string v2_tag = "struct kelvora::kvostd::util::log_configuration_v2";
const std::string v3_tag = "struct kelvora::kvostd::util::log_configuration_v3";

// Sink types are nested in the record of a version, so the argument carries that version too:
// "v1::file_sink" gives a tag ending in log_configuration_v1::file_sink.
std::string sink_tag(const std::string& type) {
    return "struct kelvora::kvostd::util::log_configuration_" + type;
}

// A section of the given version; `sinks` and `filters` are the list contents.
std::string section_xml(const std::string& tag, const std::string& sinks, const std::string& filters = "",
                        const std::string& directory = "<log_directory>/var/log/ozu</log_directory>") {
    // The directory argument is a whole element rather than a path. A caller can thus pass an
    // empty string to leave the key out, or an element without text to have it present but empty.
    return "<log_configuration struct=\"" + tag +
           "\">"
           "<log_pattern>[%n] %v</log_pattern><default_log_level>info</default_log_level>" +
           directory +
           "<queue_size>64</queue_size><flush_interval>-5</flush_interval>"
           "<sinks>" +
           sinks + "</sinks><channel_filter>" + filters +
           "</channel_filter>"
           "</log_configuration>";
}

log_configuration_v3 load_log_configuration(const std::string& xml) {
    config_test::parsed_section section(xml);
    log_configuration_v3 record;
    record.sinks = {log_configuration_v3::msvc_sink{false}};  // replaced by any successful load
    config::kvo_config_lib().load(section.node(), record);
    return record;
}

// The record every section above holds apart from its sinks and filters.
log_configuration_v3 common_fields() {
    // These values must match the text in section_xml, or the comparisons built on them fail. The
    // negative flush interval also checks that a sign is read.
    log_configuration_v3 record;
    record.log_pattern = "[%n] %v";
    record.default_log_level = "info";
    record.log_directory = "/var/log/ozu";
    record.queue_size = 64;
    record.flush_interval = -5;
    return record;
}

// Names the sink type for a braced list, so that the result can be placed directly in a list of
// sink entries.
log_configuration_v3::file_sink v3_file(bool enabled, const std::string& pattern, std::uint64_t size,
                                        std::uint64_t count) {
    return {enabled, pattern, size, count};
}

// The sinks member holds what the entries have become once the section is converted to version 3,
// in document order.
struct log_load_case {
    const char* name;
    std::string xml;
    std::vector<log_configuration_v3::sink_entry> sinks;
};

TEST(LogConfigurationFamilyTest, SinkEntriesOfEachVersionLoadAsVersionThree) {
    const std::string v1_file = "<element struct=\"" + sink_tag("v1::file_sink") +
                                "\"><enabled>false</enabled><file_name_pattern>app_%P.log</file_name_pattern>"
                                "</element>";
    // The texts 0 and no both read as false, as do false and f in the other entries.
    const std::string console = "<element struct=\"" + sink_tag("v1::console_sink") +
                                "\"><enabled>0</enabled><use_color>no</use_color></element>";
    // This entry's element is called sink rather than element. The struct tag selects the type,
    // and the element name does not matter.
    const std::string sigslot = "<sink struct=\"" + sink_tag("v1::sigslot_sink") + "\"><enabled>1</enabled></sink>";
    // There is no enabled key here, and the entry still loads with enabled set to true. A console
    // sink without that key fails instead, as a later test shows.
    const std::string syslog = "<element struct=\"" + sink_tag("v2::syslog_sink") +
                               "\"><ident>ozu</ident><option>3</option><facility>16</facility></element>";
    const std::string v3_file_entry = "<element struct=\"" + sink_tag("v3::file_sink") +
                                      "\"><enabled>true</enabled><file_name_pattern>x_%P.log</file_name_pattern>"
                                      "<max_file_size_mb>5</max_file_size_mb><max_file_count>2</max_file_count>"
                                      "</element>";
    // An entry without children keeps the defaults of its type, which for this sink means enabled.
    const std::string msvc = "<element struct=\"" + sink_tag("v3::msvc_sink") + "\"/>";
    const std::string ui = "<element struct=\"" + sink_tag("v3::ui_sink") +
                           "\"><enabled>f</enabled><auto_scroll>false</auto_scroll>"
                           "<max_line_count>500</max_line_count></element>";
    // The content says enabled false, but without a tag it is not read. The result is the default
    // file sink, which is enabled.
    const std::string untagged = "<element><enabled>false</enabled></element>";
    const std::string unknown = "<element struct=\"struct kelvora::kvostd::util::log_configuration_v1::tcp_sink\"/>";

    // The fallback for entries that are not recognized depends on the section's version. In
    // versions 1 and 2 it is the v1 file sink, whose pattern starts with kvo_ozu_ and which gains
    // the limits 512 and 100 in the upgrade. In version 3 it is the v3 file sink, whose pattern
    // lacks that prefix.
    const auto v1_default_file = v3_file(true, "kvo_ozu_%Y%m%d_%H%M%S_%P.log", 512, 100);
    const auto v3_default_file = v3_file(true, "%Y%m%d_%H%M%S_%P.log", 512, 100);
    // Later versions go on accepting the console, sigslot and syslog tags, but version 3 has its
    // own file sink, so a v1::file_sink entry there falls back to the default and loses its
    // pattern and its enabled flag. Unrecognized entries are replaced one for one and not skipped:
    // four of them give four file sinks.
    const log_load_case cases[] = {
        {"version 1 file sink upgraded", section_xml(v1_tag, v1_file), {v3_file(false, "app_%P.log", 512, 100)}},
        {"version 1 console and signal sinks",
         section_xml(v1_tag, console + sigslot),
         {log_configuration_v1::console_sink{false, false}, log_configuration_v1::sigslot_sink{true}}},
        {"untagged and unknown entries in version 1",
         section_xml(v1_tag, untagged + unknown),
         {v1_default_file, v1_default_file}},
        {"version 3 entries are unknown in version 1",
         section_xml(v1_tag, syslog + v3_file_entry + msvc + ui),
         {v1_default_file, v1_default_file, v1_default_file, v1_default_file}},
        {"version 2 syslog sink without enabled",
         section_xml(v2_tag, syslog + v1_file),
         {log_configuration_v2::syslog_sink{true, "ozu", 3, 16}, v3_file(false, "app_%P.log", 512, 100)}},
        {"untagged entry in version 2", section_xml(v2_tag, untagged), {v1_default_file}},
        {"version 3 sinks",
         section_xml(v3_tag, v3_file_entry + console + sigslot + syslog + msvc + ui),
         {v3_file(true, "x_%P.log", 5, 2), log_configuration_v1::console_sink{false, false},
          log_configuration_v1::sigslot_sink{true}, log_configuration_v2::syslog_sink{true, "ozu", 3, 16},
          log_configuration_v3::msvc_sink{true}, log_configuration_v3::ui_sink{false, false, 500}}},
        {"version 1 file sink is unknown in version 3",
         section_xml(v3_tag, v1_file + untagged),
         {v3_default_file, v3_default_file}},
        {"entries without children keep their defaults",
         section_xml(v3_tag, "<element struct=\"" + sink_tag("v3::ui_sink") + "\"/><element struct=\"" +
                                 sink_tag("v3::file_sink") + "\"></element>"),
         {log_configuration_v3::ui_sink{}, v3_default_file}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison spans the whole record, so a sink case also fails if the pattern, level,
        // directory or numbers are read wrongly.
        log_configuration_v3 expected = common_fields();
        expected.sinks = c.sinks;
        EXPECT_EQ(load_log_configuration(c.xml), expected);
    }
}

TEST(LogConfigurationFamilyTest, DirectoryAndChannelFilter) {
    // The directory is optional: leaving its element out does not fail the load but gives an empty
    // optional.
    log_configuration_v3 no_directory = load_log_configuration(section_xml(v3_tag, "", "", ""));
    EXPECT_FALSE(no_directory.log_directory.has_value());

    const log_configuration_v3 empty_directory =
        load_log_configuration(section_xml(v3_tag, "", "", "<log_directory/>"));
    // An element without text counts as given, so the optional holds an empty path. ASSERT guards
    // the dereference on the next line.
    ASSERT_TRUE(empty_directory.log_directory.has_value());
    EXPECT_TRUE(empty_directory.log_directory->empty());

    // The two escaped bytes form one UTF-8 character. The second escape ends where it should
    // because the letter after it, r, is not a hex digit.
    const std::string utf8_folder = "/home/j\xC3\xBCrgen/log";
    const log_configuration_v3 utf8_directory =
        load_log_configuration(section_xml(v3_tag, "", "", "<log_directory>" + utf8_folder + "</log_directory>"));
    EXPECT_EQ(utf8_directory.log_directory, std::filesystem::path(utf8_folder));

    // An entry without children becomes a filter with two empty strings. The two keys may come in
    // either order, the level text is kept as written, as Debug shows, and the entry's element
    // name does not matter.
    const log_configuration_v3 filtered = load_log_configuration(
        section_xml(v2_tag, "",
                    "<element><channel_name>StateMachine</channel_name><log_level>info</log_level></element>"
                    "<element/>"
                    "<filter><log_level>Debug</log_level><channel_name>data_buffer</channel_name></filter>"));
    const std::vector<util::log_channel_filter> expected = {
        {"StateMachine", "info"}, {"", ""}, {"data_buffer", "Debug"}};
    EXPECT_EQ(filtered.channel_filter, expected);
}

TEST(LogConfigurationFamilyTest, UntaggedEmptyOrUnknownSectionsGiveTheDefaultRecord) {
    // The first two sections have known tags but no children. The next three have content under a
    // tag that matches no version: an unknown number, a capital letter and an empty text. The last
    // has no tag and is wrapped in std::string because the list's element type is deduced and must
    // be the same throughout.
    for (const std::string& xml : {
             "<log_configuration struct=\"" + v3_tag + "\"/>",
             "<log_configuration struct=\"" + v1_tag + "\"></log_configuration>",
             section_xml("struct kelvora::kvostd::util::log_configuration_v4", "<element/>"),
             section_xml("struct kelvora::kvostd::util::Log_configuration_v3", "<element/>"),
             section_xml("", "<element/>"),
             std::string("<log_configuration><log_pattern>x</log_pattern></log_configuration>"),
         }) {
        SCOPED_TRACE(xml);
        // The defaults of version 1, upgraded twice, equal those of version 3, so one expectation
        // serves both tags.
        EXPECT_EQ(load_log_configuration(xml), log_configuration_v3{});
        EXPECT_TRUE(load_log_configuration(xml).sinks.empty());
    }
    config::dummy_eeprom_doc_type eeprom;
    // The record starts with filled fields, so the check fails unless the load puts the defaults
    // in their place.
    log_configuration_v3 record = common_fields();
    config::kvo_config_lib().load(eeprom, record);
    EXPECT_EQ(record, log_configuration_v3{});
}

TEST(LogConfigurationFamilyTest, TheFirstMissingKeyFailsAndKeepsTheRecord) {
    // The closing tag is left off here and is appended by the case that uses this text.
    const std::string full_console =
        "<element struct=\"" + sink_tag("v1::console_sink") + "\"><enabled>1</enabled><use_color>1</use_color>";
    struct failure_case {
        std::string xml;
        std::string message;
    };
    // The message names the missing key and the element that lacks it, which for nested entries is
    // the entry itself: element, e or f. Elements without text count as present, so in the second
    // case queue_size is the key reported. The third and fourth cases also lack log_directory,
    // which goes unreported because it is optional.
    const failure_case cases[] = {
        {"<log_configuration struct=\"" + v3_tag + "\"><log_pattern>x</log_pattern></log_configuration>",
         "Missing key \"default_log_level\" in XML Object : log_configuration"},
        {"<log_configuration struct=\"" + v3_tag +
             "\"><log_pattern/><default_log_level/><log_directory/><flush_interval/><sinks/><channel_filter/>"
             "</log_configuration>",
         "Missing key \"queue_size\" in XML Object : log_configuration"},
        {"<log_configuration struct=\"" + v3_tag +
             "\"><log_pattern/><default_log_level/><queue_size/><flush_interval/>"
             "<sinks>" +
             full_console + "</element></sinks></log_configuration>",
         "Missing key \"channel_filter\" in XML Object : log_configuration"},
        {"<log_configuration struct=\"" + v1_tag +
             "\"><log_pattern/><default_log_level/><queue_size/><flush_interval/><channel_filter/>"
             "</log_configuration>",
         "Missing key \"sinks\" in XML Object : log_configuration"},
        {section_xml(v2_tag,
                     "<element struct=\"" + sink_tag("v1::console_sink") + "\"><use_color>1</use_color></element>"),
         "Missing key \"enabled\" in XML Object : element"},
        {section_xml(v3_tag, "<element struct=\"" + sink_tag("v3::ui_sink") +
                                 "\"><enabled>1</enabled><auto_scroll>1</auto_scroll></element>"),
         "Missing key \"max_line_count\" in XML Object : element"},
        {section_xml(v2_tag, "<e struct=\"" + sink_tag("v2::syslog_sink") + "\"><ident/><option/></e>"),
         "Missing key \"facility\" in XML Object : e"},
        {section_xml(v3_tag, "", "<f><channel_name>a</channel_name></f>"),
         "Missing key \"log_level\" in XML Object : f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        config_test::parsed_section section(c.xml);
        log_configuration_v3 record = common_fields();
        try {
            config::kvo_config_lib().load(section.node(), record);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // One side is a C string and the other a std::string, so this compares the contents
            // and not the pointers.
            EXPECT_EQ(e.what(), c.message);
        }
        // Even where the failure lies inside a sink or filter entry, none of the values that could
        // be read reaches the caller's record.
        EXPECT_EQ(record, common_fields());
    }
}

TEST(LogConfigurationFamilyTest, DowngradesLeaveOutWhatTheOlderVersionCannotHold) {
    log_configuration_v3 v3 = common_fields();
    v3.channel_filter = {{"StateMachine", "info"}};
    // One sink of each type that version 3 accepts, with those that will be dropped placed between
    // the others, so the results also show that the remaining sinks keep their order.
    v3.sinks = {v3_file(false, "a_%P.log", 7, 3),
                log_configuration_v3::msvc_sink{},
                log_configuration_v2::syslog_sink{false, "id", 1, 2},
                log_configuration_v3::ui_sink{},
                log_configuration_v1::console_sink{true, false},
                log_configuration_v1::sigslot_sink{false}};

    // A trait converts by one version, so reaching version 1 takes a second call on this result.
    // This step drops the msvc and ui sinks and reduces the file sink to its enabled flag and
    // pattern, which loses the limits 7 and 3.
    const log_configuration_v2 v2 = config::config_record_traits<log_configuration_v3>::downgrade(v3);
    const std::vector<log_configuration_v2::sink_entry> v2_sinks = {
        log_configuration_v1::file_sink{false, "a_%P.log"}, log_configuration_v2::syslog_sink{false, "id", 1, 2},
        log_configuration_v1::console_sink{true, false}, log_configuration_v1::sigslot_sink{false}};
    EXPECT_EQ(v2.sinks, v2_sinks);
    EXPECT_EQ(v2.log_pattern, v3.log_pattern);
    EXPECT_EQ(v2.default_log_level, v3.default_log_level);
    EXPECT_EQ(v2.log_directory, v3.log_directory);
    EXPECT_EQ(v2.queue_size, v3.queue_size);
    EXPECT_EQ(v2.flush_interval, v3.flush_interval);
    EXPECT_EQ(v2.channel_filter, v3.channel_filter);

    // Version 1 has no syslog sink, so that entry goes as well. The file, console and sigslot
    // sinks are unchanged by this step.
    const log_configuration_v1 v1 = config::config_record_traits<log_configuration_v2>::downgrade(v2);
    const std::vector<log_configuration_v1::sink_entry> v1_sinks = {log_configuration_v1::file_sink{false, "a_%P.log"},
                                                                    log_configuration_v1::console_sink{true, false},
                                                                    log_configuration_v1::sigslot_sink{false}};
    EXPECT_EQ(v1.sinks, v1_sinks);
    EXPECT_EQ(v1.channel_filter, v3.channel_filter);
    EXPECT_EQ(v1.flush_interval, v3.flush_interval);

    // Up again: the file sink gets the fixed rotation limits, not its old ones.
    const log_configuration_v3 back = config::config_record_traits<log_configuration_v2>::upgrade(
        config::config_record_traits<log_configuration_v1>::upgrade(v1));
    // The msvc, syslog and ui sinks do not come back, since the version 1 record holds no trace of
    // them. The limits 7 and 3 return as 512 and 100.
    log_configuration_v3 expected = common_fields();
    expected.channel_filter = v3.channel_filter;
    expected.sinks = {v3_file(false, "a_%P.log", 512, 100), log_configuration_v1::console_sink{true, false},
                      log_configuration_v1::sigslot_sink{false}};
    EXPECT_EQ(back, expected);
}

TEST(LogConfigurationFamilyTest, ALoadedConfigurationSetsUpLogging) {
    ozu_test::temp_dir dir;
    const auto log_folder = dir / "log";
    std::filesystem::create_directory(log_folder);
    const auto file = dir / "log_config.xml";
    // The file name pattern has no % fields, so the name of the log file is known in advance. The
    // channel quiet gets the level error, which is stricter than the default info.
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<root>\n\t<log_configuration struct=\"" << v3_tag << "\">\n"
                        << "\t\t<log_pattern>[%L] [%n] - %v</log_pattern>\n"
                        << "\t\t<default_log_level>info</default_log_level>\n"
                        << "\t\t<log_directory>" << log_folder.string() << "</log_directory>\n"
                        << "\t\t<queue_size>256</queue_size>\n\t\t<flush_interval>1000</flush_interval>\n"
                        << "\t\t<sinks>\n\t\t\t<element struct=\"" << sink_tag("v3::file_sink") << "\">\n"
                        << "\t\t\t\t<enabled>true</enabled>\n"
                        << "\t\t\t\t<file_name_pattern>fixture.log</file_name_pattern>\n"
                        << "\t\t\t\t<max_file_size_mb>1</max_file_size_mb>\n"
                        << "\t\t\t\t<max_file_count>2</max_file_count>\n\t\t\t</element>\n\t\t</sinks>\n"
                        << "\t\t<channel_filter>\n\t\t\t<element>\n"
                        << "\t\t\t\t<channel_name>quiet</channel_name>\n\t\t\t\t<log_level>error</log_level>\n"
                        << "\t\t\t</element>\n\t\t</channel_filter>\n\t</log_configuration>\n</root>\n";

    config::backend storage = *config::make_backend(util::uri("xml-file:" + file.string()));
    // ASSERT ends the test here if the section cannot be found, so logging is not set up from a
    // record that was never read.
    ASSERT_TRUE(config::has_section(storage, "log_configuration"));
    const log_configuration_v3 loaded = config::load_record<log_configuration_v3>(storage);

    // Neither init_logging nor log takes a logger object, so their state is shared with other
    // tests in the process. It is reset before use and again afterwards.
    ozu_test::reset_logging();
    util::init_logging(loaded);
    // Of these four calls the first and the last reach the file. Debug lies below the default
    // info, and the warning would pass that default but lies below the level set for quiet.
    util::log(util::log_level::info, "fixture", "written");
    util::log(util::log_level::debug, "fixture", "below the default level");
    util::log(util::log_level::warning, "quiet", "below the channel level");
    util::log(util::log_level::error, "quiet", "at the channel level");
    // The drain comes before the reset and the reading of the file, because with a queue and a
    // flush interval configured a line need not be on disk when log() returns.
    ozu_test::drain_logging();
    ozu_test::reset_logging();

    const std::vector<std::string> lines = ozu_test::crlf_lines(ozu_test::read_file(log_folder / "fixture.log"));
    // The lines follow log_pattern: %L gives the letter of the level, %n the channel and %v the
    // text, so info on fixture becomes "[I] [fixture] - written".
    const std::vector<std::string> expected = {"[I] [fixture] - written", "[E] [quiet] - at the channel level"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
