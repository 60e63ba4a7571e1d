/*
 * Checks the XML files that hold the lens list and the user's lens selections, through to_xml()
 * and from_xml(). Samples are written and read back for equality, hand-written files cover what
 * the reader accepts or refuses, and the last test pins the exact text of empty files and what a
 * failed save leaves on disk. Each test works in a temporary folder of its own.
 */
#include "kvostd/camera/lens_config_files.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/decimal_comma_locale.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace cam = kelvora::kvostd::camera;
namespace fs = std::filesystem;
using lenses = std::vector<cam::camera_lens_config>;

// The same two ids are spelled out in the XML texts below, so a change here has to be made there
// too.
const auto uid_a = cam::lens_uid::from_string("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");
const auto correction_a = cam::lens_correction_uid::from_string("11223344-5566-4778-8899-aabbccddeeff");

// The first lens has one full and one default correction; the second has a null id, an empty name
// and no corrections. The round trip so covers filled and empty values alike.
lenses sample_lenses() {
    cam::lens_correction c;
    c.uid = correction_a;
    c.name = "Kalibrierung 1";
    c.creation_date = "2026-12-14 17:30";
    // Gives the sixteen fields different values of changing sign: 0.1, about -0.0333, about 0.0111
    // and so on. Two swapped fields would show, and the values need all their digits written to
    // read back equal.
    double value = 0.1;
    for (double* field : {&c.focal_length_x, &c.focal_length_y, &c.optical_center_x, &c.optical_center_y,
                          &c.distort_factor_k1, &c.distort_factor_k2, &c.distort_factor_p1, &c.distort_factor_p2,
                          &c.distort_factor_k3, &c.distort_factor_k4, &c.distort_factor_k5, &c.distort_factor_k6,
                          &c.distort_factor_s1, &c.distort_factor_s2, &c.distort_factor_s3, &c.distort_factor_s4}) {
        *field = value;
        value = -value / 3.0 + 1e-17;
    }
    // The smallest positive double, which would become 0 if the writer or the reader rounded it
    // away.
    c.projection_error = 5e-324;
    cam::lens_correction raw;
    return {{uid_a, cam::camera_device_category::overview, "12 mm IR default", {c, raw}},
            {cam::lens_uid{}, cam::camera_device_category::umv, "", {}}};
}

cam::cameras_user_config sample_user_config() {
    return {{{cam::camera_device_category::overview, uid_a, correction_a, true},
             {cam::camera_device_category::umv, cam::lens_uid{}, cam::lens_correction_uid{}, false}}};
}

TEST(lens_config_files, what_is_written_reads_back_equal_under_any_locale) {
    ozu_test::temp_dir dir;
    for (const bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "decimal comma" : "C locale");
        // Built anew in each pass and gone at its end, so the changed locale covers just the
        // writing and reading of that pass.
        std::optional<ozu_test::decimal_comma_locale> locale;
        if (comma) {
            locale.emplace();
            // A machine without such a locale skips this pass instead of failing.
            if (!locale->active()) continue;
        }
        cam::to_xml(dir / "lenses.xml", sample_lenses());
        cam::to_xml(dir / "user.xml", sample_user_config());
        EXPECT_EQ(cam::from_xml<lenses>(dir / "lenses.xml"), sample_lenses());
        EXPECT_EQ(cam::from_xml<cam::cameras_user_config>(dir / "user.xml"), sample_user_config());
    }
    const auto text = ozu_test::read_file(dir / "user.xml");
    // Pins the layout, with tabs and one element per line, and the category as a number: overview
    // is 5 here, and the cases below read 6 as umv and 2 as top_view. Renumbering the categories
    // would change the meaning of stored files.
    EXPECT_NE(
        text.find("<element>\n\t\t\t<cat>5</cat>\n\t\t\t<lens_uid>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0</lens_uid>"),
        std::string::npos)
        << text;
}

// The first member names the test case, the second is the whole file, and the check gets the path
// because some cases expect reading to throw.
struct read_case {
    std::string what;
    std::string file;
    std::function<void(const fs::path&)> check;
};

const std::vector<read_case> read_cases = {
    {"a root alone is an empty list", "<cameras_config/>",
     [](const fs::path& p) { EXPECT_TRUE(cam::from_xml<lenses>(p).empty()); }},
    {"an empty entry is a default lens, entries of any name are read",
     "<cameras_config><lenses><element/><lens><uid>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0</uid>"
     "<camera_category>6</camera_category><name>x</name><lens_corrections><c>text only</c></lens_corrections>"
     "</lens></lenses></cameras_config>",
     [](const fs::path& p) {
         const auto read = cam::from_xml<lenses>(p);
         ASSERT_EQ(read.size(), 2u);
         EXPECT_EQ(read[0], cam::camera_lens_config{});
         // The element holding only text counts as an entry, so the lens has one default
         // correction, not none.
         EXPECT_EQ(read[1], (cam::camera_lens_config{uid_a, cam::camera_device_category::umv, "x", {{}}}));
     }},
    {"a root with other children needs the list", "<cameras_config><other/></cameras_config>",
     [](const fs::path& p) {
         EXPECT_EQ(ozu_test::thrown_text([&] { cam::from_xml<lenses>(p); }),
                   "Missing key \"lenses\" in XML Object : cameras_config");
     }},
    {"a lens needs its corrections",
     "<cameras_config><lenses><element><uid>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0</uid>"
     "<camera_category>6</camera_category><name>x</name></element></lenses></cameras_config>",
     [](const fs::path& p) {
         // The message names the element that lacks the key, here the list entry, while the case
         // above names the root.
         EXPECT_EQ(ozu_test::thrown_text([&] { cam::from_xml<lenses>(p); }),
                   "Missing key \"lens_corrections\" in XML Object : element");
     }},
    {"the wrong root is refused", "<cameras_user_config/>",
     [](const fs::path& p) {
         EXPECT_EQ(ozu_test::thrown_text([&] { cam::from_xml<lenses>(p); }),
                   "failed to parse xml missing tag cameras_config");
     }},
    {"selections read their switch as true only from true",
     "<cameras_user_config><config>"
     "<element><cat>2</cat><lens_uid>0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0</lens_uid>"
     "<lens_correction_uid>11223344-5566-4778-8899-aabbccddeeff</lens_correction_uid><active>true</active></element>"
     "<element><cat>3</cat><lens_uid>00000000-0000-0000-0000-000000000000</"
     "lens_uid><lens_correction_uid>00000000-0000-0000-0000-000000000000</lens_correction_uid><active>false</active></"
     "element>"
     "<element><cat>4</cat><lens_uid>00000000-0000-0000-0000-000000000000</"
     "lens_uid><lens_correction_uid>00000000-0000-0000-0000-000000000000</lens_correction_uid><active/></element>"
     "<element>text only</element>"
     "</config></cameras_user_config>",
     [](const fs::path& p) {
         const auto read = cam::from_xml<cam::cameras_user_config>(p);
         // The entry with only text is counted and reads as a default selection, and an empty
         // switch element reads as false.
         ASSERT_EQ(read.config.size(), 4u);
         EXPECT_EQ(read.config[0],
                   (cam::lens_selection{cam::camera_device_category::top_view, uid_a, correction_a, true}));
         EXPECT_FALSE(read.config[1].active);
         EXPECT_FALSE(read.config[2].active);
         EXPECT_EQ(read.config[3], cam::lens_selection{});
     }},
};

class lens_config_files_read : public ::testing::TestWithParam<read_case> {};

TEST_P(lens_config_files_read, reads_or_refuses) {
    ozu_test::temp_dir dir;
    const auto path = dir / "file.xml";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the check reads it.
    std::ofstream(path) << GetParam().file;
    GetParam().check(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, lens_config_files_read, ::testing::ValuesIn(read_cases), ozu_test::case_name_from_what);

TEST(lens_config_files, writing_lists_and_failures) {
    ozu_test::temp_dir dir;
    // An empty list still writes its own empty element under the root instead of leaving it out.
    cam::to_xml(dir / "lenses.xml", lenses{});
    EXPECT_EQ(ozu_test::read_file(dir / "lenses.xml"),
              "<?xml version=\"1.0\"?>\n<cameras_config>\n\t<lenses />\n</cameras_config>\n");
    cam::to_xml(dir / "user.xml", cam::cameras_user_config{});
    EXPECT_EQ(ozu_test::read_file(dir / "user.xml"),
              "<?xml version=\"1.0\"?>\n<cameras_user_config>\n\t<config />\n</cameras_user_config>\n");

    const auto missing = dir / "absent" / "lenses.xml";
    EXPECT_EQ(ozu_test::thrown_text([&] { cam::to_xml(missing, sample_lenses()); }),
              "ERROR parent of path " + missing.string() + " does not exist");
    // A save does not create the missing parent folder.
    EXPECT_FALSE(fs::exists(dir / "absent"));

    // The stored file survives a save that cannot take its place.
    const auto folder = dir / "folder";
    fs::create_directory(folder);
    // A folder in the target's place makes the final step of the save fail.
    EXPECT_EQ(ozu_test::thrown_text([&] { cam::to_xml(folder, sample_user_config()); }),
              "ERROR could not write to " + folder.string() + ": Is a directory");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // A fourth entry would be a leftover of the failed save.
    EXPECT_EQ(entries, 3u);  // lenses.xml, user.xml, folder
}

}  // namespace
