/*
 * Checks how the session's properties are stored in the file my_ozu_session of an experiment
 * folder: the exact bytes written, the values or error texts read back, and the log lines on the
 * way. The fixture gives each test a new temporary folder, which the counts of directory entries
 * rely on. Reading is tested from raw text that the helpers put in place, with the outcome turned
 * into a string so that one table holds successes and failures alike. Error messages are compared
 * whole, so a changed wording fails here.
 */
#include "application/session_properties.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::session_properties;

// Opening truncates, so a case replaces the former content completely. The stream closes on
// return, and a read that follows finds the whole text.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The body goes between the root tags as it is, so a case can leave out or misspell any element
// below the root.
std::string file_with(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<my_ozu_properties>" + body + "</my_ozu_properties>\n";
}

// The message of what from_xml throws, or "" when it returns.
std::string from_xml_error(const fs::path& folder, session_properties& read) {
    try {
        // The assignment happens only when from_xml() returns; after a throw the caller's object
        // keeps what it held.
        read = session_properties::from_xml(folder);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// GoogleTest builds a new fixture object for each test, so no file is left over from the test
// before.
class SessionPropertiesTest : public ::testing::Test {
protected:
    ozu_test::temp_dir folder_;
};

TEST_F(SessionPropertiesTest, WritesTheGoldenFileAndReadsItBack) {
    session_properties written;
    written.session_name_ = "Versuch ä";
    // Set but empty, which differs from unset: the file gets an empty element, and reading gives
    // back an optional that holds "".
    written.overview_lens_config_name_ = "";
    written.user_mode_.type_ = session_properties::user_mode::expert;
    // Unsorted and with a duplicate on purpose: b, a, a must come out in the file as the two
    // elements a and b.
    written.measurement_names_ = {"b", "a", "a"};
    written.current_measurement_ = "a";

    const fs::path file = folder_ / "my_ozu_session";
    // Writing and reading happen inside one capture, so exactly two records are expected, the
    // write's before the read's.
    const auto logged = ozu_test::records_logged_while("session_properties", log_level::info, [&] {
        session_properties::to_xml(folder_.path(), written);
        EXPECT_EQ(session_properties::from_xml(folder_.path()), written);
    });
    // The text is compared byte for byte: the ä as its UTF-8 bytes C3 A4, one tab for each level,
    // and the expert mode as the number 1.
    EXPECT_EQ(ozu_test::read_file(file),
              "<?xml version=\"1.0\"?>\n"
              "<my_ozu_properties>\n"
              "\t<session_name_>Versuch \xC3\xA4</session_name_>\n"
              "\t<overview_lens_config_name_></overview_lens_config_name_>\n"
              "\t<user_mode_>\n"
              "\t\t<type_>1</type_>\n"
              "\t</user_mode_>\n"
              "\t<measurement_names_>\n"
              "\t\t<element>a</element>\n"
              "\t\t<element>b</element>\n"
              "\t</measurement_names_>\n"
              "\t<current_measurement_>a</current_measurement_>\n"
              "</my_ozu_properties>\n");
    // An assertion that ends the test, since the next lines index both records.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].message, "session_properties::to_xml() file_path: " + file.string());
    EXPECT_EQ(logged[1].message, "session_properties::from_xml() " + file.string());
    const auto read = session_properties::from_xml(folder_.path());
    ASSERT_TRUE(read.overview_lens_config_name_.has_value());
    EXPECT_EQ(*read.overview_lens_config_name_, "");

    // Unset, the lens name is not written at all; empty sets write an empty list.
    written.overview_lens_config_name_.reset();
    written.measurement_names_.clear();
    session_properties::to_xml(folder_.path(), written);
    const std::string text = ozu_test::read_file(file);
    EXPECT_EQ(text.find("overview_lens_config_name_"), std::string::npos);
    EXPECT_NE(text.find("\t<measurement_names_ />\n"), std::string::npos);
    EXPECT_EQ(session_properties::from_xml(folder_.path()), written);
    // The replacing write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator{}), 1);
}

TEST_F(SessionPropertiesTest, ReadsFileContentsIntoValuesOrNamedErrors) {
    session_properties defaults;
    session_properties named_31;
    // The hexadecimal 0x1F in the table is 1 * 16 + 15 = 31.
    named_31.user_mode_.type_ = 31;
    session_properties two_names;
    two_names.session_name_ = "s";
    // The matching case lists y, x and y under three different tags: the tag of a list entry does
    // not matter, and the repeated y counts once.
    two_names.measurement_names_ = {"x", "y"};
    two_names.current_measurement_ = "y";
    const std::string path = (folder_ / "my_ozu_session").string();
    // Completes a file after its user mode, so that those cases succeed or fail by the user mode
    // alone.
    const std::string tail = "<measurement_names_/><current_measurement_/>";

    // An empty error means that the read must succeed; only then is the expected value compared.
    struct case_ {
        std::string content;
        std::string error;
        session_properties expected;
    };
    // A root without children reads as the defaults, but once session_name_ is there the other
    // keys are required and the first one missing is named. The same holds one level down: an
    // empty user_mode_ gives the default, while one that has children but no type_ is an error. A
    // type_ that is no number, such as abc, falls back to the default instead of failing.
    const std::vector<case_> cases = {
        {file_with(""), "", defaults},
        {"<my_ozu_properties/>", "", defaults},
        {file_with("<session_name_/>"), "Missing key \"user_mode_\" in XML Object : my_ozu_properties", {}},
        {file_with("<session_name_/><user_mode_/>" + tail), "", defaults},
        {file_with("<session_name_/><user_mode_><mode_>1</mode_></user_mode_>" + tail),
         "Missing key \"type_\" in XML Object : user_mode_", {}},
        {file_with("<session_name_/><user_mode_><type_>0x1F</type_></user_mode_>" + tail), "", named_31},
        {file_with("<session_name_/><user_mode_><type_>abc</type_></user_mode_>" + tail), "", defaults},
        {file_with("<session_name_/><user_mode_/><current_measurement_/>"),
         "Missing key \"measurement_names_\" in XML Object : my_ozu_properties", {}},
        {file_with("<session_name_/><user_mode_/><measurement_names_/>"),
         "Missing key \"current_measurement_\" in XML Object : my_ozu_properties", {}},
        {file_with("<session_name_>s</session_name_><user_mode_/>"
                   "<measurement_names_><element>y</element><name>x</name><other>y</other></measurement_names_>"
                   "<current_measurement_>y</current_measurement_>"),
         "", two_names},
        {"no xml at all <", "from_xml() failed to parse xml " + path, {}},
        {"<?xml version=\"1.0\"?>\n<other/>\n", "failed to parse xml missing tag my_ozu_properties", {}},
    };
    for (const auto& c : cases) {
        write_text(folder_ / "my_ozu_session", c.content);
        session_properties read;
        // No case expects this name, so a successful read must have replaced it.
        read.session_name_ = "before";
        EXPECT_EQ(from_xml_error(folder_.path(), read), c.error) << c.content;
        if (c.error.empty()) {
            EXPECT_EQ(read, c.expected) << c.content;
        }
    }
    // With the file gone, the message is the same as for content that is no XML.
    fs::remove(folder_ / "my_ozu_session");
    session_properties read;
    EXPECT_EQ(from_xml_error(folder_.path(), read), "from_xml() failed to parse xml " + path);
}

// A folder that does not exist and a plain file in its place are each tried for writing and for
// reading, four runs with one message. That no record comes from the session_properties logger
// shows that the folder is checked before the file path is logged.
TEST_F(SessionPropertiesTest, MissingExperimentFolderIsReportedBeforeAnythingElse) {
    const fs::path missing = folder_ / "missing" / "experiment";
    const std::string message = "session_properties::prepare_file_path() path is not diretory";
    write_text(folder_ / "a_file", "x");
    for (const fs::path& folder : {missing, folder_ / "a_file"}) {
        for (const bool writing : {true, false}) {
            std::string what;
            // The exception is caught inside the captured call, so that the capture ends normally
            // and hands over its records.
            const auto logged = ozu_test::everything_logged_while([&] {
                try {
                    if (writing)
                        session_properties::to_xml(folder, {});
                    else
                        session_properties::from_xml(folder);
                } catch (const std::runtime_error& e) {
                    what = e.what();
                }
            });
            EXPECT_EQ(what, message) << folder;
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged[0].logger_name, "kvostd");
            EXPECT_EQ(logged[0].level, log_level::error);
            // rfind() with position 0 can match only at the start, so this checks the prefix
            // alone.
            EXPECT_EQ(logged[0].message.rfind("Exception - ", 0), 0u) << logged[0].message;
            for (const auto& record : logged) EXPECT_NE(record.logger_name, "session_properties");
        }
    }
}

// A directory takes the place of the session file. The presence check still says yes, the write
// fails with the system's reason, and afterwards the directory is untouched and the only entry, so
// the failed write has removed its temporary file.
TEST_F(SessionPropertiesTest, SessionFileAsFolderCannotBeWrittenAndStillCountsAsPresent) {
    EXPECT_FALSE(session_properties::session_file_exists(folder_.path()));
    fs::create_directory(folder_ / "my_ozu_session");
    EXPECT_TRUE(session_properties::session_file_exists(folder_.path()));
    try {
        session_properties::to_xml(folder_.path(), {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ERROR could not write to " + (folder_ / "my_ozu_session").string() + ": Is a directory");
    }
    EXPECT_TRUE(fs::is_directory(folder_ / "my_ozu_session"));
    EXPECT_TRUE(fs::is_empty(folder_ / "my_ozu_session"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator{}), 1);

    // Any entry of that name counts, even a link to nowhere.
    ozu_test::temp_dir other;
    // The link's target is never created. A check that follows links, as fs::exists() does, would
    // answer false here.
    fs::create_symlink(other / "nowhere", other / "my_ozu_session");
    EXPECT_TRUE(session_properties::session_file_exists(other.path()));
    EXPECT_FALSE(session_properties::session_file_exists(other / "missing"));
}

}  // namespace
