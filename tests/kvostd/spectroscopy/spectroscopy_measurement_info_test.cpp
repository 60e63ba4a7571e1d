// The two measurement information files of a measurement folder: what is
// written, what comes back, the position lists rebuilt from kvd files, and
// how gaps and errors in a folder are reported.

#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "kvostd/util/xml_file.h"
#include "support/decimal_comma_locale.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;
using point3 = kelvora::kvostd::math::point_xyz_template<double>;
using info_ptr = std::shared_ptr<spectroscopy_measurement_info>;
using info_list_ptr = std::shared_ptr<spectroscopy_measurement_info_list>;

using ozu_test::thrown_text;

// The stream is a temporary that closes at the end of the statement, so a read on the next line
// sees the whole text. Opening truncates an existing file, which the error cases rely on when they
// put bad content over a good file, and binary mode keeps "\n" as a single byte on Windows too.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets nothing but the placement. The other fields keep the defaults of a fresh record, so what a
// test adds afterwards is the whole difference between two such maps.
info_ptr grid_map(grid_placement grid) {
    auto info = std::make_shared<spectroscopy_measurement_info>();
    info->placement = grid;
    return info;
}

// The vector is moved into the list but the records stay shared with the caller, so a test can
// change or compare the record it passed in. A null pointer is passed on as it is; the refusal
// test uses this to build a list that cannot be written.
info_list_ptr list_of(std::vector<info_ptr> maps) {
    return std::make_shared<spectroscopy_measurement_info_list>(std::move(maps));
}

// Every field set, each to a value of its own.
info_ptr full_map(int seed) {
    auto info = std::make_shared<spectroscopy_measurement_info>();
    // Most fields are a factor times the seed, so a seed of 0 would collapse them to 0 and hide a
    // mix-up. Seed 1 gives the forward ramp 1025, 2e-9, 1.5e-6, 2e-6 and seed 2 gives 1026, 4e-9,
    // 3e-6, 4e-6, so swapped ramps or swapped maps show up as unequal records. The picture
    // position is left unset for the caller to add.
    const double s = seed;
    info->forward_ramp = {1024u + seed, 2e-9 * s, 1.5e-6 * s, 2e-6 * s};
    info->backward_ramp = {512u + seed, 3e-9 * s, 2.5e-6 * s, 4e-6 * s};
    info->forward_pause = {0.25 * s, 10u + seed, 1 + seed};
    info->backward_pause = {0.5 * s, 20u + seed, 2 + seed};
    info->modulation_output = 3 + seed;
    info->status = 2 + seed;
    info->placement = grid_placement{1, {-1e-6 * s, -2e-6 * s}, {3e-6 * s, 4e-6 * s}, 0.1 * s, 8u + seed, 4u + seed};
    // No such kvd file is created by the tests that use this record. Reading then keeps the stored
    // grid, which the round trip needs to come back equal.
    info->kvd_file = "map_" + std::to_string(seed) + ".kvd";
    info->spring_constant = 0.2 * s;
    info->deflection_sensitivity = 1e-7 * s;
    return info;
}

// googletest builds a new fixture object for each test, so folder_ is constructed anew and the
// files one test writes do not serve another.
class SpectroscopyMeasurementInfoTest : public testing::Test {
protected:
    // Wraps the items in one metadata group named "Spectroscopy" and writes the file into the test
    // folder. The returned path is the bare name, relative to that folder, in the same form as a
    // record's kvd_file.
    fs::path write_kvd(const std::string& name, std::vector<ozu_test::kvd_meta_node> items) {
        ozu_test::kvd_fixture fixture;
        fixture.meta = {ozu_test::kvd_meta_group("Spectroscopy", std::move(items))};
        ozu_test::write_kvd_fixture(folder_ / name, fixture);
        return name;
    }

    ozu_test::temp_dir folder_;
};

TEST_F(SpectroscopyMeasurementInfoTest, TwoGridMapsComeBackFieldEqual) {
    auto with_picture = full_map(1);
    // The picture centre is given in whole numbers because a fraction is cut off in the file, and
    // the comparison below expects the record back unchanged.
    with_picture->image_position = image_position{1e-6, 1e-6, 640, 480, 1.25e-3, -2.5e-3};
    auto without_picture = full_map(2);
    const auto list = list_of({with_picture, without_picture});

    // Neither of the two folder levels exists yet, so to_xml has to create the parents as well.
    // The space in the name must do no harm on the way to the disk and back.
    const fs::path folder = folder_ / "experiment" / "measurement 1";
    to_xml(list, folder);
    const auto back = from_xml(folder);

    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(*(*back)[0], *with_picture);
    EXPECT_EQ(*(*back)[1], *without_picture);
    // A record without a picture is stored with scales of 0 and a centre of -1, -1. That must come
    // back as no picture at all, not as a picture centred at -1.
    EXPECT_FALSE((*back)[1]->image_position.has_value());
    // Compares the two shared pointers, not the records behind them: from_xml has to build new
    // objects, so that changing a loaded record leaves the written one alone.
    EXPECT_NE((*back)[0], with_picture) << "fresh records";

    // Writing again replaces both files.
    to_xml(list_of({without_picture}), folder);
    ASSERT_EQ(from_xml(folder)->size(), 1u);
}

// Both files are compared byte for byte. A reordered key, another indentation or a different
// number format fails here even if from_xml could still read the result.
TEST_F(SpectroscopyMeasurementInfoTest, FilesHoldEveryKeyInOrderWithTheStoredQuirks) {
    auto grid = grid_map({1, {1, 2}, {3, 4}, 0.5, 10, 20});
    // The two escaped bytes are the UTF-8 form of ü and have to reach the file as they are, not as
    // a character reference. The escape \xBC ends there because the following n is not a hex
    // digit.
    grid->kvd_file = "d\xC3\xBCnn.kvd";
    // 0.1 has no exact binary form and is stored with 17 significant digits as
    // 0.10000000000000001, which is enough to get the identical double back. Values with an exact
    // short form, such as 2 or 0.5, stay short.
    grid->spring_constant = 0.1;
    grid->deflection_sensitivity = 2;
    auto positions = std::make_shared<spectroscopy_measurement_info>();
    // The point 1, 2, 3 appears in neither expected file. A position list is stored as a placement
    // of mode 0 with zeros throughout, and it can be rebuilt from a kvd file alone, which this
    // record does not name.
    positions->placement = position_list{{1, 2, 3}};
    // 640.9 shows that the centre is cut and not rounded: the file holds 640 where rounding would
    // give 641. The scales and the stage centre keep their fractions.
    positions->image_position = image_position{2e-6, 3e-6, 640.9, 480.2, 0.5, 0.25};

    {
        // The inner block confines the locale to the write. A writer that followed it would store
        // the rotation as 0,5, and the comparison with 0.5 would fail.
        OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
        to_xml(list_of({grid, positions}), folder_.path());
    }

    // The first line starts with one tab fewer than the others, because the text placed in front
    // of it ends in "\n\t". One tab plus two gives the same depth of three as the lines that
    // follow.
    const std::string zero_ramp =
        "\t\t<datapoints_>0</datapoints_>\n\t\t\t<maximum_force_>0</maximum_force_>\n"
        "\t\t\t<ramp_length_>0</ramp_length_>\n\t\t\t<ramp_speed_>0</ramp_speed_>\n"
        "\t\t\t<pause_time_>0</pause_time_>\n\t\t\t<pause_data_points_>0</pause_data_points_>\n"
        "\t\t\t<pause_mode_>0</pause_mode_>\n";
    // A record keeps ramps and pauses as separate fields, but in the file the pause keys sit
    // inside the ramp of the same direction, after its four ramp keys.
    const auto ramps = "\t\t<forward_>\n\t" + zero_ramp + "\t\t</forward_>\n\t\t<backward_>\n\t" + zero_ramp +
                       "\t\t</backward_>\n";
    // The grid's first pair {1, 2} is stored under x_start and x_end and its second pair {3, 4}
    // under y_start and y_end. Reader and writer have to agree on this assignment, or a grid comes
    // back with its coordinates exchanged.
    const std::string expected_maps =
        "<?xml version=\"1.0\"?>\n<spec_maps>\n"
        "\t<element>\n"
        "\t\t<meter_per_pixel_x>0</meter_per_pixel_x>\n\t\t<meter_per_pixel_y>0</meter_per_pixel_y>\n"
        "\t\t<center_x_on_image>-1</center_x_on_image>\n\t\t<center_y_on_image>-1</center_y_on_image>\n"
        "\t\t<center_x_on_stage>0</center_x_on_stage>\n\t\t<center_y_on_stage>0</center_y_on_stage>\n"
        "\t\t<status_>0</status_>\n" +
        ramps +
        "\t\t<spec_map_>\n"
        "\t\t\t<placement_mode>1</placement_mode>\n"
        "\t\t\t<x_start>1</x_start>\n\t\t\t<x_end>2</x_end>\n\t\t\t<y_start>3</y_start>\n\t\t\t<y_end>4</y_end>\n"
        "\t\t\t<rotation>0.5</rotation>\n"
        "\t\t\t<x_point_count>10</x_point_count>\n\t\t\t<y_point_count>20</y_point_count>\n"
        "\t\t</spec_map_>\n"
        "\t\t<modulation_output_>0</modulation_output_>\n"
        "\t</element>\n"
        "\t<element>\n"
        "\t\t<meter_per_pixel_x>1.9999999999999999e-06</meter_per_pixel_x>\n"
        "\t\t<meter_per_pixel_y>3.0000000000000001e-06</meter_per_pixel_y>\n"
        "\t\t<center_x_on_image>640</center_x_on_image>\n\t\t<center_y_on_image>480</center_y_on_image>\n"
        "\t\t<center_x_on_stage>0.5</center_x_on_stage>\n\t\t<center_y_on_stage>0.25</center_y_on_stage>\n"
        "\t\t<status_>0</status_>\n" +
        ramps +
        "\t\t<spec_map_>\n"
        "\t\t\t<placement_mode>0</placement_mode>\n"
        "\t\t\t<x_start>0</x_start>\n\t\t\t<x_end>0</x_end>\n\t\t\t<y_start>0</y_start>\n\t\t\t<y_end>0</y_end>\n"
        "\t\t\t<rotation>0</rotation>\n"
        "\t\t\t<x_point_count>0</x_point_count>\n\t\t\t<y_point_count>0</y_point_count>\n"
        "\t\t</spec_map_>\n"
        "\t\t<modulation_output_>0</modulation_output_>\n"
        "\t</element>\n"
        "</spec_maps>\n";
    EXPECT_EQ(ozu_test::read_file(folder_ / "spec_maps"), expected_maps);

    // The three lists run parallel to the elements of spec_maps: entry i belongs to map i. A
    // record without a kvd file therefore still takes an empty element, since leaving it out would
    // shift the names of later maps by one.
    const std::string expected_measurement =
        "<?xml version=\"1.0\"?>\n<measurement>\n"
        "\t<spec_kvd_files_>\n\t\t<element>d\xC3\xBCnn.kvd</element>\n\t\t<element></element>\n\t</spec_kvd_files_>\n"
        "\t<spring_constants_>\n\t\t<element>0.10000000000000001</element>\n\t\t<element>0</element>\n"
        "\t</spring_constants_>\n"
        "\t<deflection_sensitivities_>\n\t\t<element>2</element>\n\t\t<element>0</element>\n"
        "\t</deflection_sensitivities_>\n"
        "\t<measurement_done_>false</measurement_done_>\n"
        "</measurement>\n";
    EXPECT_EQ(ozu_test::read_file(folder_ / "measurement"), expected_measurement);

    // Read back: the position list had nothing to come back from, and the
    // picture centre lost its fraction.
    const auto back = from_xml(folder_.path());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(*(*back)[0], *grid);
    // get_grid_placement throws for a record that holds a position list, so this line checks the
    // kind of the placement as well as its default values.
    EXPECT_EQ(get_grid_placement((*back)[1]), grid_placement{});
    EXPECT_EQ((*back)[1]->image_position, (image_position{2e-6, 3e-6, 640, 480, 0.5, 0.25}));
}

TEST_F(SpectroscopyMeasurementInfoTest, PositionListsComeBackFromPositionModeKvdFiles) {
    // Asserted first, so that an unavailable kvd library ends the test here instead of showing up
    // as a row of wrong placements further down.
    ASSERT_TRUE(kelvora::kvostd::io::kvo_kvd_dll_wrapper::is_available());
    using ozu_test::kvd_meta_item;
    // The position texts cover the ways a triple can be incomplete. "1;2" has too few fields and
    // gives the origin as a whole, not 1, 2, 0. "-3e-6;;4e-7;extra" has an empty middle field,
    // which reads as 0, and a fourth field, which is ignored, so it gives -3e-6, 0, 4e-7.
    const auto three_positions = [](std::string mode) {
        return std::vector<ozu_test::kvd_meta_node>{
            kvd_meta_item("SpecMode", "Position"), kvd_meta_item("Count", "3"), kvd_meta_item("Repetition", "2"),
            kvd_meta_item("Repetition Mode", mode),  kvd_meta_item("Pos0", "1.5e-6;2e-6;0"),
            kvd_meta_item("Pos1", "1;2"),            kvd_meta_item("Pos2", "-3e-6;;4e-7;extra")};
    };
    const point3 p0{1.5e-6, 2e-6, 0}, zero{}, p2{-3e-6, 0, 4e-7};

    struct kvd_case {
        std::string name;
        std::vector<ozu_test::kvd_meta_node> meta;  // empty: no kvd file at all
        // Compared with the record's placement as a variant, where the kind has to match before
        // the values count. An empty position list is thus different from a grid of zeros.
        std::variant<grid_placement, position_list> expected;
    };
    // Differs from a default grid, so the cases that expect it prove that the stored placement was
    // kept and not reset.
    const grid_placement stored_grid{1, {1, 2}, {3, 4}, 0, 2, 2};
    // With three positions and a Repetition of 2, repeating the whole list yields the three points
    // once, while repeating each position yields six, with equal neighbours. Once SpecMode reads
    // exactly "Position" the stored grid is given up even if nothing replaces it: a Count of
    // "many" or an absent Repetition ends in an empty list. With another mode, or none, the grid
    // stays.
    const std::vector<kvd_case> cases = {
        {"whole list repeated", three_positions("Repeat position list"), position_list{p0, zero, p2}},
        {"each position repeated", three_positions("Repeat each position"),
         position_list{p0, p0, zero, zero, p2, p2}},
        {"missing keys are the origin",
         {kvd_meta_item("SpecMode", "Position"), kvd_meta_item("Count", "2"), kvd_meta_item("Repetition", "1")},
         position_list{zero, zero}},
        {"count without number", {kvd_meta_item("SpecMode", "Position"), kvd_meta_item("Count", "many")},
         position_list{}},
        {"no repetition", {kvd_meta_item("SpecMode", "Position"), kvd_meta_item("Count", "2")}, position_list{}},
        {"grid mode", {kvd_meta_item("SpecMode", "Grid"), kvd_meta_item("Count", "2")}, stored_grid},
        {"mode must match exactly", {kvd_meta_item("SpecMode", "position"), kvd_meta_item("Count", "1")},
         stored_grid},
        {"no mode", {kvd_meta_item("Count", "1"), kvd_meta_item("Repetition", "1")}, stored_grid},
        {"no kvd file", {}, stored_grid},
    };

    // One measurement holding a map per case; the kvd files lie in the folder.
    auto list = list_of({});
    // Maps are appended in case order, so index i of the list read back belongs to cases[i]. The
    // garbage file is appended after them and is therefore found with back().
    for (const auto& c : cases) {
        auto map = grid_map(stored_grid);
        map->kvd_file = c.name + ".kvd";
        // An empty meta stands for a kvd file that is named in the record but absent from the
        // folder.
        if (!c.meta.empty()) write_kvd(map->kvd_file.string(), c.meta);
        list->push_back(map);
    }
    auto not_a_kvd_file = grid_map(stored_grid);
    not_a_kvd_file->kvd_file = "garbage.kvd";
    // The text mentions the position mode but is not in the kvd format. Its map has to keep the
    // stored grid, and reading must not throw, since that would lose the other maps of the
    // measurement too.
    write_text(folder_ / "garbage.kvd", "SpecMode=Position");
    list->push_back(not_a_kvd_file);
    to_xml(list, folder_.path());

    // The same files are read twice, the second time under a decimal comma. A parser that followed
    // the locale would stop at the point in "1.5e-6" and return 1.
    for (bool decimal_comma : {false, true}) {
        // Being optional, the locale lives for one turn of the loop at most. Where it cannot be
        // activated, the second turn is skipped and the first still counts.
        std::optional<ozu_test::decimal_comma_locale> locale;
        if (decimal_comma) {
            locale.emplace();
            if (!locale->active()) continue;
        }
        const auto back = from_xml(folder_.path());
        ASSERT_NE(back, nullptr);
        // The size is asserted before the loop, because indexing a shorter list would be undefined
        // behaviour. The extra map is the garbage file.
        ASSERT_EQ(back->size(), cases.size() + 1);
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ((*back)[i]->placement, cases[i].expected) << cases[i].name << " comma " << decimal_comma;
        EXPECT_EQ(get_grid_placement(back->back()), stored_grid);
    }
}

TEST_F(SpectroscopyMeasurementInfoTest, GapsInTheFilesAreDefaultsOrNamedErrors) {
    const auto maps_header = std::string("<?xml version=\"1.0\"?>\n<spec_maps>\n");
    // Has the keys that an element with children must have. The ramps and the grid are present but
    // empty, and the picture scales are left out.
    const std::string complete_element =
        "<element><center_x_on_image>5</center_x_on_image><center_y_on_image>6</center_y_on_image>"
        "<center_x_on_stage>1</center_x_on_stage><center_y_on_stage>2</center_y_on_stage><status_>2</status_>"
        "<forward_/><backward_/><spec_map_/><modulation_output_>1</modulation_output_></element>";
    const std::string short_measurement =
        "<measurement><spec_kvd_files_><file>a.kvd</file></spec_kvd_files_>"
        "<spring_constants_><element>0.5</element></spring_constants_>"
        "<deflection_sensitivities_/><measurement_done_>true</measurement_done_></measurement>";

    // A bare element, and one whose sub-records and scales are left out, read
    // as defaults; shorter lists leave the later maps at 0.
    write_text(folder_ / "spec_maps", maps_header + "<element/>\n" + complete_element + "</spec_maps>");
    write_text(folder_ / "measurement", short_measurement);
    const auto back = from_xml(folder_.path());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), 2u);
    // The bare element supplies nothing, yet the record still receives entry 0 of the measurement
    // lists: a.kvd and 0.5. Its sensitivity stays at the default because that list is empty.
    spectroscopy_measurement_info first;
    first.kvd_file = "a.kvd";
    first.spring_constant = 0.5;
    // The element gives a picture centre of 5, 6 but no metres per pixel, and the expected record
    // has no image_position. The stage centre of 1, 2 is dropped along with it.
    spectroscopy_measurement_info second;
    second.modulation_output = 1;
    second.status = 2;
    EXPECT_EQ(*(*back)[0], first);
    EXPECT_EQ(*(*back)[1], second);

    // An empty "measurement" root is read as having no lists.
    write_text(folder_ / "measurement", "<measurement/>");
    // The number of records comes from the elements of spec_maps, not from the lists, so it is
    // still 2 with no lists at all.
    ASSERT_EQ(from_xml(folder_.path())->size(), 2u);

    struct error_case {
        std::string file;
        std::string content;
        std::string error;
    };
    const std::string measurement_path = (folder_ / "measurement").string();
    // The error names the first required key that is missing, in the order the keys are read: an
    // element holding just a ramp is reported for center_x_on_image. A single child is enough to
    // make the keys compulsory, whereas the bare <element/> and <measurement/> above were
    // accepted.
    const std::vector<error_case> cases = {
        {"spec_maps", maps_header + "<element><center_x_on_image>1</center_x_on_image></element></spec_maps>",
         "Missing key \"center_y_on_image\" in XML Object : element"},
        {"spec_maps",
         maps_header + "<element><center_x_on_image>1</center_x_on_image><center_y_on_image>1</center_y_on_image>"
                       "<center_x_on_stage>1</center_x_on_stage><center_y_on_stage>2</center_y_on_stage>"
                       "<forward_/></element></spec_maps>",
         "Missing key \"status_\" in XML Object : element"},
        {"spec_maps", maps_header + "<element><forward_><datapoints_>1</datapoints_></forward_></element></spec_maps>",
         "Missing key \"center_x_on_image\" in XML Object : element"},
        {"spec_maps", "<spec_maps><element>", "from_xml() failed to parse xml " + (folder_ / "spec_maps").string()},
        {"spec_maps", "<maps/>", "failed to parse xml missing tag spec_maps"},
        {"measurement", "<measurement><spring_constants_/></measurement>",
         "Missing key \"spec_kvd_files_\" in XML Object : measurement"},
        {"measurement", "<measurement><spec_kvd_files_/><spring_constants_/><deflection_sensitivities_/></measurement>",
         "Missing key \"measurement_done_\" in XML Object : measurement"},
        {"measurement", "", "from_xml() failed to parse xml " + measurement_path},
    };
    for (const auto& c : cases) {
        // Good versions of both files are restored on every turn before one of them is
        // overwritten. Otherwise the bad content of an earlier case would still be there and could
        // be reported in place of the present one.
        write_text(folder_ / "spec_maps", maps_header + complete_element + "</spec_maps>");
        write_text(folder_ / "measurement", short_measurement);
        write_text(folder_ / c.file, c.content);
        EXPECT_EQ(thrown_text<std::runtime_error>([&] { from_xml(folder_.path()); }), c.error) << c.content;
        // The error names the file that failed, and its reason reads
        // without the file's path.
        try {
            // Read a second time because thrown_text hands back the text alone, while the checks
            // below need the exception object with its file member.
            from_xml(folder_.path());
            // Without this, a read that does not throw would skip the catch block and its checks
            // unnoticed.
            ADD_FAILURE() << "no error: " << c.content;
        } catch (const kelvora::kvostd::util::unreadable_xml_file_error& error) {
            EXPECT_EQ(error.file, folder_ / c.file) << c.content;
            // rfind with position 0 can match at the start alone, so this asks whether the text
            // begins with the prefix. Those messages end in the path, which the reason has to
            // drop; the others contain no path and come back unchanged.
            const bool unparsable = c.error.rfind("from_xml() failed to parse xml ", 0) == 0;
            EXPECT_EQ(kelvora::kvostd::util::xml_read_failure_reason(error, error.file),
                      unparsable ? "failed to parse xml" : c.error)
                << c.content;
        }
    }

    // A ramp or grid with children must have them all.
    write_text(folder_ / "measurement", short_measurement);
    for (const char* partial : {"<forward_><datapoints_>1</datapoints_></forward_><backward_/><spec_map_/>",
                                "<forward_/><backward_/><spec_map_><placement_mode>1</placement_mode></spec_map_>"}) {
        write_text(folder_ / "spec_maps",
                   maps_header + "<element><center_x_on_image>1</center_x_on_image><center_y_on_image>1</center_y_on_image>"
                                 "<center_x_on_stage>1</center_x_on_stage><center_y_on_stage>2</center_y_on_stage>"
                                 "<status_>0</status_>" + partial +
                       "<modulation_output_>0</modulation_output_></element></spec_maps>");
        // Looks for the common part of the message, so the test does not pin which of the missing
        // keys is named first.
        EXPECT_NE(thrown_text<std::runtime_error>([&] { from_xml(folder_.path()); }).find("Missing key"),
                  std::string::npos)
            << partial;
    }
}

TEST_F(SpectroscopyMeasurementInfoTest, MissingFolderOrFileIsLoggedAndGivesNull) {
    to_xml(list_of({full_map(1)}), folder_.path());
    const fs::path missing_folder = folder_ / "nowhere";
    struct case_ {
        std::string remove;
        fs::path folder;
        std::string message;
    };
    // The order matters, as a removed file is not put back. The first two cases remove nothing,
    // the third deletes measurement, and by the fourth both files are gone, so its message also
    // shows that spec_maps is checked before measurement. The second case passes a file as the
    // folder and gets the same answer as for a missing folder.
    const std::vector<case_> cases = {
        {"", missing_folder, "from_xml() folder " + missing_folder.string() + " does not exist"},
        {"", folder_ / "spec_maps", "from_xml() folder " + (folder_ / "spec_maps").string() + " does not exist"},
        {"measurement", folder_.path(),
         "from_xml() file_path_measurement " + (folder_ / "measurement").string() + " does not exist"},
        {"spec_maps", folder_.path(),
         "from_xml() file_path_spec_maps " + (folder_ / "spec_maps").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        if (!c.remove.empty()) fs::remove(folder_ / c.remove);
        // Starts as a non-null list, so the null found below must have come from from_xml and not
        // from an assignment that did not happen.
        info_list_ptr result = std::make_shared<spectroscopy_measurement_info_list>();
        const auto logged = ozu_test::everything_logged_while([&] {
            EXPECT_NO_THROW(result = from_xml(c.folder));
        });
        EXPECT_EQ(result, nullptr) << c.message;
        // Asserted and not merely expected, because the following lines index the first record. It
        // also rules out a second message for the same cause.
        ASSERT_EQ(logged.size(), 1u) << c.message;
        EXPECT_EQ(logged[0].logger_name, "spectroscopy_measurement_info");
        EXPECT_EQ(logged[0].level, log_level::error);
        EXPECT_EQ(logged[0].message, c.message);
    }
}

TEST_F(SpectroscopyMeasurementInfoTest, WritingRefusesWhatIsNotAFolderAndWritesNothingForANullRecord) {
    const fs::path file = folder_ / "occupied";
    write_text(file, "keep me");
    std::string text;
    // The exception is caught inside the logged body, so one call shows both effects: the error is
    // logged and also thrown to the caller.
    const auto logged = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
        text = thrown_text<std::runtime_error>([&] { to_xml(list_of({full_map(1)}), file); });
    });
    EXPECT_EQ(text, "spectroscopy::to_xml() path folder is not a directory");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].message.find("Exception - "), std::string::npos);
    EXPECT_EQ(ozu_test::read_file(file), "keep me");

    // A file in the way of a parent folder: the file system's own error.
    EXPECT_THROW(to_xml(list_of({}), file / "below"), fs::filesystem_error);

    // Nothing is replaced when the list cannot be written whole.
    to_xml(list_of({full_map(1)}), folder_.path());
    const std::string before = ozu_test::read_file(folder_ / "spec_maps");
    // The valid first map is what makes this case useful. A writer that streamed records as it
    // went would already have replaced spec_maps with map 2 before it met the null pointer.
    EXPECT_THROW(to_xml(list_of({full_map(2), nullptr}), folder_.path()), std::invalid_argument);
    EXPECT_THROW(to_xml(nullptr, folder_.path()), std::invalid_argument);
    EXPECT_EQ(ozu_test::read_file(folder_ / "spec_maps"), before);
}

TEST(GridPlacementTest, PrintsEveryFieldAndAccessorsTellTheKind) {
    std::ostringstream out;
    out << grid_placement{1, {1, 2}, {3, 4}, 0.5, 10, 20};
    // The fields follow one another without a separator, so the mode 1 runs straight into
    // "start_". Anything that compares or parses this output depends on exactly this text.
    EXPECT_EQ(out.str(), "point_placement_mode: 1start_: 1, 2end_: 3, 4rotation: 0.5x_point_count: 10y_point_count: 20");

    // A mode of 2 with the grid type still counts as a grid below: the accessors go by the type
    // the placement holds, not by the number in placement_mode.
    const auto grid = grid_map({2, {1, 2}, {3, 4}, 0, 1, 1});
    auto positions = std::make_shared<spectroscopy_measurement_info>();
    positions->placement = position_list{{1, 2, 3}};

    EXPECT_TRUE(holds_grid_placement(grid));
    EXPECT_FALSE(holds_position_list(grid));
    EXPECT_EQ(get_grid_placement(grid).placement_mode, 2);
    EXPECT_THROW(get_position_list(grid), std::bad_variant_access);

    EXPECT_TRUE(holds_position_list(positions));
    EXPECT_FALSE(holds_grid_placement(positions));
    EXPECT_EQ(get_position_list(positions), (position_list{{1, 2, 3}}));
    EXPECT_THROW(get_grid_placement(positions), std::bad_variant_access);

    // A fresh record holds an empty grid.
    EXPECT_TRUE(holds_grid_placement(std::make_shared<spectroscopy_measurement_info>()));
}

}  // namespace
