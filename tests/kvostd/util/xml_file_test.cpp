/*
 * Checks saving a record as an XML file and loading it again, with the document element named by
 * the caller. picture shows how a record joins in: write_xml_file and read_xml_file hand the root
 * node to xml_write_record and xml_read_record, or to a callable given in place of a record. The
 * later tests cover what surrounds the conversion: error texts, failures without log records,
 * links, permissions and leftovers in the folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/util/log_test_support.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace xml_file_test {

// A record written through the lookup by argument type.
struct picture {
    std::wstring name;
    double scale = 0;
    std::vector<std::int32_t> marks;
    bool operator==(const picture&) const = default;
};

// Must stay in the namespace of picture: the file functions find it by argument-dependent lookup,
// and elsewhere it would be hidden from them. The order of the calls is the order of the elements
// in the file.
void xml_write_record(pugi::xml_node& root, const picture& p) {
    namespace util = kelvora::kvostd::util;
    util::xml_write_wstring(root, "name", p.name);
    util::xml_write_double(root, "scale", p.scale);
    // Appended even when the list is empty, because xml_read_record requires the element.
    pugi::xml_node marks = root.append_child("marks");
    for (const auto mark : p.marks) util::xml_write_int(marks, "element", mark);
}

// Fills the fields in turn, so a missing key throws after earlier fields have been overwritten:
// without "scale", p.name already holds the new name.
void xml_read_record(const pugi::xml_node& root, picture& p) {
    namespace util = kelvora::kvostd::util;
    util::xml_read_wstring(root, "name", p.name);
    util::xml_read_double(root, "scale", p.scale);
    // Without this, loading into a used record would append to its old marks.
    p.marks.clear();
    for (const pugi::xml_node mark : util::xml_required_child(root, "marks").children())
        p.marks.push_back(mark.text().as_int());
}

}  // namespace xml_file_test

namespace {

namespace util = kelvora::kvostd::util;
using xml_file_test::picture;

TEST(XmlFileTest, RecordRoundTripsThroughAWholeFile) {
    ozu_test::temp_dir dir;
    const auto path = dir / "experiment.xml";
    // The name has characters beyond ASCII, which the file holds as UTF-8, and 0.1 needs 17
    // significant digits in the file's form of a double.
    const picture written{L"Messung \u00B5/\u00FC", 0.1, {3, -4}};
    util::write_xml_file(path, "experiment-image", written);

    EXPECT_EQ(ozu_test::read_file(path),
              "<?xml version=\"1.0\"?>\n"
              "<experiment-image>\n"
              "\t<name>Messung \xC2\xB5/\xC3\xBC</name>\n"
              "\t<scale>0.10000000000000001</scale>\n"
              "\t<marks>\n"
              "\t\t<element>3</element>\n"
              "\t\t<element>-4</element>\n"
              "\t</marks>\n"
              "</experiment-image>\n");

    picture read;
    util::read_xml_file(path, "experiment-image", read);
    EXPECT_EQ(read, written);
}

TEST(XmlFileTest, AnExistingFileIsReplacedAndCallablesServeAsRecords) {
    ozu_test::temp_dir dir;
    const auto path = dir / "measurement";
    {
        // The block closes the stream, so the old 4096 bytes are written before the save. They are
        // longer than the new document, so a missing truncation would show in the comparison.
        std::ofstream old(path);
        old << std::string(4096, 'Z');
    }
    util::write_xml_file(path, "measurement", [](pugi::xml_node& root) { util::xml_write_int(root, "count", 7); });

    std::int32_t count = 0;
    util::read_xml_file(path, "measurement",
                        [&count](const pugi::xml_node& root) { util::xml_read_int(root, "count", count); });
    EXPECT_EQ(count, 7);
    EXPECT_EQ(ozu_test::read_file(path),
              "<?xml version=\"1.0\"?>\n<measurement>\n\t<count>7</count>\n</measurement>\n");
}

TEST(XmlFileTest, ABareFileNameIsWrittenIntoTheWorkingDirectory) {
    ozu_test::temp_dir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The parent path of a bare name is empty, and the check for a missing parent must not refuse
    // it. EXPECT_NO_THROW also catches an exception here, so the working directory of the process
    // is still restored below.
    EXPECT_NO_THROW(util::write_xml_file("data_scalar", "data_scalar", picture{}));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data_scalar"));
}

TEST(XmlFileTest, FailuresThrowTheirTextsAndLogNothing) {
    ozu_test::temp_dir dir;
    const auto plain_file = dir / "plain";
    std::ofstream(plain_file) << "no xml";
    const auto folder = dir / "folder";
    std::filesystem::create_directory(folder);
    const auto good = dir / "good.xml";
    util::write_xml_file(good, "spec_maps", picture{});
    const auto missing_key = dir / "missing_key.xml";
    // The name is present but empty, so reading gets past it and stops at the absent "scale".
    std::ofstream(missing_key) << "<spec_maps><name/></spec_maps>";

    struct failure_case {
        std::function<void()> call;
        std::string message;
    };
    // This path lacks its parent folder, while the next has a regular file as its parent; the two
    // give different texts.
    const std::string missing_parent = (dir / "absent" / "x.xml").string();
    const std::string under_file = (plain_file / "x.xml").string();
    const std::vector<failure_case> cases = {
        {[&] { util::write_xml_file(missing_parent, "r", picture{}); },
         "ERROR parent of path " + missing_parent + " does not exist"},
        {[&] { util::write_xml_file(under_file, "r", picture{}); },
         "ERROR parent of path " + under_file + " is not a directory"},
        {[&] { util::write_xml_file(folder, "r", picture{}); },
         "ERROR could not write to " + folder.string() + ": Is a directory"},
        {[&] {
             picture p;
             util::read_xml_file(dir / "absent.xml", "spec_maps", p);
         },
         "from_xml() failed to parse xml " + (dir / "absent.xml").string()},
        {[&] {
             // A file without an element gives the same text as the absent one above, only with
             // its own path.
             picture p;
             util::read_xml_file(plain_file, "spec_maps", p);
         },
         "from_xml() failed to parse xml " + plain_file.string()},
        {[&] {
             // The file parses, but its document element is spec_maps, so asking for another name
             // fails.
             picture p;
             util::read_xml_file(good, "measurement", p);
         },
         "failed to parse xml missing tag measurement"},
        {[&] {
             picture p;
             util::read_xml_file(missing_key, "spec_maps", p);
         },
         "Missing key \"scale\" in XML Object : spec_maps"},
    };
    const auto logged = ozu_test::everything_logged_while([&] {
        for (const auto& c : cases) {
            try {
                c.call();
                ADD_FAILURE() << "no exception, expected " << c.message;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    });
    // The streamed message is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(logged.empty()) << logged.front().message;
    // A failed save must not create the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(XmlFileTest, ASaveReplacesTheFileWholeThroughLinksAndKeepsItsPermissions) {
    namespace fs = std::filesystem;
    ozu_test::temp_dir dir;
    const auto target = dir / "settings.xml";
    const auto link = dir / "link.xml";
    util::write_xml_file(target, "r", [](pugi::xml_node& root) { util::xml_write_int(root, "n", 1); });
    // Mode 0640 is set between the two saves, so the second save has to carry it over; a newly
    // created file would get its mode from the umask.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative link target is resolved from the folder of the link, so the bare file name is
    // enough.
    fs::create_symlink(target.filename(), link);

    util::write_xml_file(link, "r", [](pugi::xml_node& root) { util::xml_write_int(root, "n", 2); });
    // symlink_status() looks at the link itself, where status() would follow it. A rename onto the
    // link's own path would leave a plain file here and n = 1 in the target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(ozu_test::read_file(target), "<?xml version=\"1.0\"?>\n<r>\n\t<n>2</n>\n</r>\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A save that cannot take the target's place leaves nothing behind.
    const auto folder = dir / "folder";
    fs::create_directory(folder);
    EXPECT_THROW(util::write_xml_file(folder, "r", picture{}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(folder));
    std::vector<std::string> names;
    // The listing would show a temporary file left by the failed save. It is sorted because
    // directory_iterator promises no order.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "link.xml", "settings.xml"}));

    if (::geteuid() != 0) {  // the superuser may write any file
        fs::permissions(target, fs::perms::owner_read);
        // Renaming a new file over the target needs rights on the folder only, so this checks that
        // the save also respects the missing write permission of the target.
        EXPECT_THROW(util::write_xml_file(target, "r", picture{}), std::runtime_error);
        EXPECT_EQ(ozu_test::read_file(target), "<?xml version=\"1.0\"?>\n<r>\n\t<n>2</n>\n</r>\n");
    }
}

}  // namespace
