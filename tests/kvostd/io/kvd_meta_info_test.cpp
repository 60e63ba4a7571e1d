// kvd_meta_info on files written by the kvd library: the walk of the
// meta-info tree, its error handling, and the parsers on what it read.

#include "kvostd/io/kvd_meta_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

using kelvora::kvostd::io::kvd_meta_info;
using kelvora::kvostd::io::kvo_kvd_dll_exception_pl;
using kelvora::kvostd::io::kvo_kvd_dll_wrapper;
using kelvora::kvostd::io::spec_map_parse_error;
using kelvora::kvostd::util::kvo_exception;
using kelvora::kvostd::util::log_level;
using ozu_test::kvd_meta_group;
using ozu_test::kvd_meta_item;
using meta_map = kvd_meta_info::meta_map;

using ozu_test::thrown_text;

// Each test gets its own temporary folder, in which it writes a small kvd file and opens that file
// through kvd_meta_info.
class KvdMetaInfoTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to call a
    // library that did not load.
    void SetUp() override { ASSERT_TRUE(kvo_kvd_dll_wrapper::is_available()); }

    // Fills in nothing but the meta-info tree; the rest of the fixture keeps its defaults. A name
    // used twice in one test means the same path, so the object that reads the earlier file has to
    // be gone first.
    std::filesystem::path write(const std::string& name, std::vector<ozu_test::kvd_meta_node> meta) {
        ozu_test::kvd_fixture fixture;
        fixture.meta = std::move(meta);
        const auto path = folder_ / name;
        ozu_test::write_kvd_fixture(path, fixture);
        return path;
    }

    ozu_test::temp_dir folder_;
};

// The walk goes down into a group before it moves to the next sibling. Count in Scan/Head is
// therefore met before the one directly in Scan and the one in Cantilever, and its text stays.
// Group names do not reach the map, and the group Empty adds nothing.
TEST_F(KvdMetaInfoTest, TreeBecomesOneMapOfBareItemNamesFirstMetWins) {
    const auto path = write(
        "tree.kvd",
        {
            kvd_meta_group("Scan", {kvd_meta_group("Head", {kvd_meta_item("Count", "deep first"),
                                                            kvd_meta_group("Empty")}),
                                    kvd_meta_item("Count", "shallow later"), kvd_meta_item("In5", "Deflection,5,1.5,V")}),
            kvd_meta_group("Cantilever", {kvd_meta_item("Prop0", "[0.2]*[N/m]"), kvd_meta_item("Count", "last")}),
            kvd_meta_group("Spectroscopy", {kvd_meta_item("Map0", "-1e-6;1e-6;0;2e-6;8;4;0;0"),
                                            kvd_meta_item("FwModDatapoints", "[1024]"),
                                            kvd_meta_item("BwModStopValue", "[-0.5]*[nN]")}),
        });

    kvd_meta_info meta(path);
    // Eight items are written, three of them named Count, which leaves six entries.
    const meta_map expected = {
        {"BwModStopValue", "[-0.5]*[nN]"},
        {"Count", "deep first"},
        {"FwModDatapoints", "[1024]"},
        {"In5", "Deflection,5,1.5,V"},
        {"Map0", "-1e-6;1e-6;0;2e-6;8;4;0;0"},
        {"Prop0", "[0.2]*[N/m]"},
    };
    EXPECT_EQ(meta.read_tree(), expected);
    // A second walk starts again from the root and gives the same map.
    EXPECT_EQ(meta.read_tree(), expected);

    // 1.5 is the third comma-separated field of "Deflection,5,1.5,V"; the spring constant is the
    // number in the first brackets of "[0.2]*[N/m]".
    EXPECT_EQ(meta.parse_deflection_sensitivity(), 1.5);
    EXPECT_EQ(meta.parse_spring_constant(), 0.2);
    const auto map = meta.parse_spec_map_info();
    // The values checked here are the first, fourth, fifth and sixth fields of Map0. Exact
    // comparison works because the text and the literal stand for the same double.
    EXPECT_EQ(map.x_first, -1e-6);
    EXPECT_EQ(map.y_second, 2e-6);
    EXPECT_EQ(map.x_point_count, 8);
    EXPECT_EQ(map.y_point_count, 4);
    EXPECT_TRUE(map.is_grid);
    const auto parameters = meta.parse_spec_parameters();
    // "[1024]" carries no unit, while "[-0.5]*[nN]" is split into the number and the unit.
    EXPECT_EQ(parameters.fw_mod_datapoints, 1024);
    EXPECT_EQ(parameters.bw_mod_stop_value, -0.5);
    EXPECT_EQ(parameters.bw_mod_stop_value_unit, "nN");
}

// A library error ends the walk of the branch it occurs in and is logged
// under "kvd_meta_info"; the walk goes on with the next sibling of the
// nearest loop over siblings, and an error outside any such loop ends it.
TEST_F(KvdMetaInfoTest, LibraryErrorsCostOnlyTheirBranch) {
    // The minimum size counts the closing NUL: a value of 8192 characters needs 8193, and a name
    // of 256 needs 257.
    const std::string value_too_long = "Unable to get info item value. Buffer to small. Minimum buffer size: 8193";
    const std::string name_too_long = "Unable to get info item name. Buffer to small. Minimum buffer size: 257";
    struct walk_case {
        const char* label;
        std::vector<ozu_test::kvd_meta_node> tree;
        meta_map expected;
        std::string logged;
    };
    // In the first case Long is not the first child, so the loop over A's items meets it and goes
    // on to After. In the second the first child of B fails before B's loop begins, so y is lost
    // too and the loop over the groups goes on with C. In the third the failure lies in the first
    // child of the first group, before any loop has begun, so even B stays unread.
    const std::vector<walk_case> cases = {
        {"unreadable item among siblings",
         {kvd_meta_group("A", {kvd_meta_item("First", "1"), kvd_meta_item("Long", std::string(8192, 'v')),
                               kvd_meta_item("After", "3")}),
          kvd_meta_group("B", {kvd_meta_item("Other", "4")})},
         {{"After", "3"}, {"First", "1"}, {"Other", "4"}},
         value_too_long},
        {"unreadable first item of a later group",
         {kvd_meta_group("A", {kvd_meta_item("x", "1")}),
          kvd_meta_group("B", {kvd_meta_item(std::string(256, 'n'), "2"), kvd_meta_item("y", "2")}),
          kvd_meta_group("C", {kvd_meta_item("z", "3")})},
         {{"x", "1"}, {"z", "3"}},
         name_too_long},
        {"unreadable first item of the first group",
         {kvd_meta_group("A", {kvd_meta_item("Long", std::string(8192, 'v')), kvd_meta_item("x", "1")}),
          kvd_meta_group("B", {kvd_meta_item("y", "2")})},
         {},
         value_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = write("walk.kvd", c.tree);
        kvd_meta_info meta(path);
        meta_map read;
        const auto records = ozu_test::records_logged_while("kvd_meta_info", log_level::info, [&] {
            read = meta.read_tree();
        });
        EXPECT_EQ(read, c.expected);
        // One record means that the error is not logged again on its way up the tree. The
        // assertion is fatal because the next line reads records[0].
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].message.find(c.logged), std::string::npos) << records[0].message;
    }
}

// The file holds usable entries, but the parsers look in the map that read_tree fills;
// construction alone reads none of them.
TEST_F(KvdMetaInfoTest, ParsersBeforeTheWalkFindNothing) {
    const auto path = write("unread.kvd", {kvd_meta_group("A", {kvd_meta_item("In5", "a,1,b"),
                                                                kvd_meta_item("Prop0", "[1]"),
                                                                kvd_meta_item("FwModDatapoints", "[100]")})});
    kvd_meta_info meta(path);
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { meta.parse_deflection_sensitivity(); }),
              "Signal \"In5\" not found. Unsupported meta data.");
    EXPECT_EQ(thrown_text<std::runtime_error>([&] { meta.parse_spring_constant(); }),
              "Cantilever \"Prop0\" not found. Unsupported meta data.");
    EXPECT_EQ(thrown_text<spec_map_parse_error>([&] { meta.parse_spec_map_info(); }),
              "Spec map info \"Map0\" not found. Unsupported meta data.");
    // The spec parameters are optional: an entry that is not in the map leaves a zero instead of
    // raising an error.
    EXPECT_EQ(meta.parse_spec_parameters().fw_mod_datapoints, 0);
}

TEST_F(KvdMetaInfoTest, OpensOnConstructionAndClosesOnDestruction) {
    const auto path = write("file.kvd", {kvd_meta_group("A")});
    EXPECT_THROW(kvd_meta_info(folder_ / "missing.kvd"), kvo_exception<kvo_kvd_dll_exception_pl>);

    // The library hands out the smallest free handle: the handle the object
    // held is free again once it is gone.
    kvo_kvd_dll_wrapper probe(path);
    // The handle is noted while the probe is open and becomes the smallest free one when the probe
    // closes.
    const std::uint64_t free_handle = probe.file_handle();
    probe.close_file();
    {
        kvd_meta_info meta(path);
        kvo_kvd_dll_wrapper while_open(path);
        // The object holds the smallest handle, so a second open of the same file has to get
        // another.
        EXPECT_NE(while_open.file_handle(), free_handle);
        while_open.close_file();
    }
    kvo_kvd_dll_wrapper after(path);
    // Had the destructor left the file open, this handle would still be taken and the library
    // would hand out a different one.
    EXPECT_EQ(after.file_handle(), free_handle);
    after.close_file();
}

}  // namespace
