// Grids on the experiment picture: placing them within the measurement
// area, what a new grid holds, selection and removal with their signals,
// refusals while a measurement runs, the picture moving pending grids, the
// picture-to-stage mapping, and a list replaced while another thread reads.

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
using kelvora::kvostd::util::experiment_image;
using kelvora::kvostd::util::log_level;
using workflow::automated_spec_workflow_impl;
using point = automated_spec_workflow_impl::stage_point;
using area = automated_spec_workflow_impl::image_area;
using grid_record = spectroscopy::spectroscopy_measurement_info;
using grid_list = spectroscopy::spectroscopy_measurement_info_list;

const std::string grids_impl_logger = "automated_spec_workflow_impl";
const std::string grids_module_logger = "automated_spec_workflow";
// The largest 64-bit unsigned value. selected_grid() returns it when no grid is selected, and
// on_grid_selected carries it when the selection is cleared.
constexpr std::uint64_t none = 18446744073709551615u;
// Exact exception text, compared as a whole string; a change of wording in the workflow must be
// made here too.
const char* const editing_refused = "Manipulation of spec_maps only allowed when idle";
// Unlike the text above, this one arrives through the error channel and not as an exception.
const char* const out_of_reach = "Grid position is out of reach.";

// The system the pictures of these tests are taken in; one pixel is 10 um
// on the stage, with no offset.
const core::system_key picture_system = core::system_key::from_string("0b6f3c8e-2d51-4a7e-9c13-5e8d2f4a6b70");
// No test registers a transformation for this key, so a lookup with it fails even on a mapped
// bench.
const core::system_key unmapped_system = core::system_key::from_string("9d2a7b14-6c3e-4f85-a1b0-3e7c5d9f8a21");
const point cantilever_on_stage{1e-3, 2e-3};
const point picture_on_stage{5e-3, 5e-3};
// (400, 100) maps to (4e-3, 1e-3), so the stage goes to (2e-3, 6e-3).
const point picked{400.0, 100.0};
// The picked point lies at (4e-3, 1e-3), so the way to the cantilever is (1e-3 - 4e-3, 2e-3 -
// 1e-3) = (-3e-3, 1e-3). Added to the picture's position (5e-3, 5e-3), this gives (2e-3, 6e-3).
const point picked_on_stage{2e-3, 6e-3};

// cv::Mat takes rows before columns, so 80, 100 means 100 pixels wide and 80 high. The two axes
// have different scales on purpose of the checks: swapping x and y changes the expected numbers.
std::shared_ptr<experiment_image> picture(const core::system_key& key) {
    // 100 x 80 pixels over 1 x 1.6 mm: 1e-5 m per pixel in x, 2e-5 in y.
    return experiment_image::create(cv::Mat(80, 100, CV_8UC3, cv::Scalar(0, 0, 0)), key, {0.0, 0.0},
                                    {1e-3, 1.6e-3});
}

// The signals and the error channel, in the order they fired.
struct recorder {
    // The slots capture this, so a recorder must stay at its address while connected. Tests create
    // it after their set-up, which keeps the signals of the set-up out of the record.
    explicit recorder(ozu_test::automated_spec_probe& flow) {
        const auto s = flow.signals_pi();
        connections.push_back(s.on_spec_map_list_changed.connect([this] { seen.push_back("list"); }));
        connections.push_back(
            s.on_grid_selected.connect([this](std::uint64_t i) { seen.push_back("selected " + std::to_string(i)); }));
        connections.push_back(s.on_experiment_image_changed.connect([this] { seen.push_back("picture"); }));
        // The reset comes from the data set and not from the workflow's own signals; recording
        // both in one vector lets a test check their order against each other.
        connections.push_back(flow.data_set().reset_.connect([this] { seen.push_back("reset"); }));
        connections.push_back(kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
            [this](kelvora::kvostd::app_framework::message_base<0> m) { seen.push_back("error " + m.text_); }));
    }
    // Hands out what was recorded and leaves the vector empty, so a check sees just the signals
    // fired since the previous take().
    std::vector<std::string> take() { return std::exchange(seen, {}); }

    std::vector<std::string> seen;
    std::vector<tolvo::sigslot_connection> connections;
};

// A workflow configured for stage set-up 0, with the cantilever and the
// picture placed on the stage and the picture system mapped onto it.
struct grid_bench {
    // With mapped set to false the transformation is left out while both stage positions are still
    // stored, so a failing mapping can be put down to the matrix alone.
    explicit grid_bench(bool mapped = true) : flow(rig.make_workflow()), impl(flow->impl()) {
        impl.store_configuration({core::stage_setup_system_key, core::cantilever_element_key,
                                  core::experiment_image_element_key, 0, {}});
        // The first four numbers scale x and y by 1e-5 with no cross terms, and the last two are a
        // zero offset: pixel 400 becomes 4e-3.
        if (mapped)
            rig.coordinates->add(picture_system, core::stage_setup_system_key,
                                 std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                                     std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
        rig.coordinates->position_for(core::cantilever_element_key, core::stage_setup_system_key,
                                      cantilever_on_stage);
        rig.coordinates->position_for(core::experiment_image_element_key, core::stage_setup_system_key,
                                      picture_on_stage);
    }
    // The workflow's own list and not a copy; it may be null, which is why count() and several
    // tests check it before use.
    std::shared_ptr<grid_list> list() const { return flow->spec_maps(); }
    std::size_t count() const { return list() ? list()->size() : 0; }
    // The quiet bodies must be bound to the state machine before start(). The assertion returns
    // from this function alone, and gtest allows it here because the function returns void.
    void run() {
        ozu_test::bind_quiet_bodies(impl.machine());
        flow->start();
        ASSERT_TRUE(flow->running());
    }

    // Declaration order matters: flow is made from rig and impl refers into flow, so they are
    // initialised in this order and destroyed in reverse.
    ozu_test::automated_spec_rig rig;
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    automated_spec_workflow_impl& impl;
};

// The "x, y" after the prefix, read without the process locale.
point point_after(const std::string& line, const std::string& prefix) {
    // rfind with position 0 tests whether the line starts with the prefix. A gtest ASSERT cannot
    // be used in a function that returns a value, so the failure is recorded here and the next
    // line returns.
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // NaN is within no tolerance, so expect_point fails as well for a line with the wrong prefix.
    if (line.rfind(prefix, 0) != 0) return {std::nan(""), std::nan("")};
    const char* first = line.data() + prefix.size();
    const char* last = line.data() + line.size();
    point p{};
    // Parsing stops at the first character that is not part of the number. For "400, 100" it reads
    // 400 and leaves the pointer on the comma, where the separator is checked next.
    auto parsed = std::from_chars(first, last, p.x);
    // The length is capped at what is left of the line, so comparing the separator does not read
    // beyond its end.
    EXPECT_EQ(std::string(parsed.ptr, std::min<std::size_t>(2, static_cast<std::size_t>(last - parsed.ptr))), ", ")
        << line;
    parsed = std::from_chars(parsed.ptr + 2, last, p.y);
    // The second number must reach the end of the line; trailing text counts as a failure.
    EXPECT_EQ(parsed.ptr, last) << line;
    return p;
}

// The tolerance absorbs rounding in stage values around 1e-3. Near 400 neighbouring doubles lie
// about 6e-14 apart, so pixel values must match exactly.
void expect_point(const point& actual, const point& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-15);
    EXPECT_NEAR(actual.y, expected.y, 1e-15);
}

// A mapping needs both a stored transformation and the matching system key. Of the three cases
// only the first has both; the other two must give the same zero point and the same error line.
TEST(automated_spec_workflow_grids, a_picked_point_maps_to_the_stage_position_under_the_cantilever) {
    struct mapping_case {
        const char* name;
        bool mapped;
        core::system_key system;
    };
    for (const auto& c : {mapping_case{"mapped", true, picture_system},
                          mapping_case{"other system", true, unmapped_system},
                          mapping_case{"no transformation stored", false, picture_system}}) {
        SCOPED_TRACE(c.name);
        grid_bench bench(c.mapped);
        // Starts at a value no case expects, so the zero point of a failed mapping cannot be
        // mistaken for a variable that was never assigned.
        point result{-1.0, -1.0};
        const auto records =
            ozu_test::everything_logged_while([&] { result = bench.impl.image_to_stage_position(picked, c.system); });
        const auto debug = ozu_test::messages(records, grids_impl_logger, log_level::debug);
        const auto errors = ozu_test::messages(records, grids_impl_logger, log_level::error);
        // A failed mapping does not throw: it returns (0, 0), logs one error and writes none of
        // the intermediate debug lines. Callers cannot tell this result from a real stage origin
        // by its value.
        if (!c.mapped || c.system != picture_system) {
            EXPECT_EQ(result, (point{0.0, 0.0}));
            EXPECT_TRUE(debug.empty());
            EXPECT_EQ(errors, (std::vector<std::string>{
                                  "image_to_stage_position() Cannot transform from image_to_stage_position, "
                                  "matrix missing "}));
            continue;
        }
        expect_point(result, picked_on_stage);
        EXPECT_TRUE(errors.empty());
        // The lines follow the calculation step by step: the inputs, the picked point scaled to
        // (4e-3, 1e-3), the cantilever minus that point, and finally the picture's position plus
        // the difference.
        const std::vector<std::pair<std::string, point>> lines = {
            {"image_to_stage_position() image_position : ", picked},
            {"image_to_stage_position() stage_canti_pos : ", cantilever_on_stage},
            {"image_to_stage_position() stage_experiment_image_pos : ", picture_on_stage},
            {"image_to_stage_position() stage_pos_z_min : ", {4e-3, 1e-3}},
            {"image_to_stage_position() distance_min : ", {-3e-3, 1e-3}},
            {"image_to_stage_position() pos_xy_min : ", picked_on_stage},
        };
        // Must stop the test on a mismatch, because the loop below indexes debug by the positions
        // in lines.
        ASSERT_EQ(debug.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) expect_point(point_after(debug[i], lines[i].first), lines[i].second);
    }
}

// The edges belong to the area, so (0, 0) and (1000, 800) are accepted in a 1000 by 800 frame
// while half a pixel outside is refused. A refusal goes to the error channel, leaves the list
// alone and throws nothing.
TEST(automated_spec_workflow_grids, a_grid_is_placed_only_within_the_measurement_image_area) {
    // In the last case the area starts at int_max - 10 and is 100 wide, so its right edge is
    // int_max + 90. The point at int_max + 50 is inside only if that sum is formed in a type wider
    // than 32 bits.
    constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
    // Comparisons with NaN are false, so a check that looks only for values beyond an edge would
    // accept it. The point has to be shown to lie inside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct reach_case {
        const char* name;
        bool set_area;  // false: the all-zero area of a new workflow
        area rectangle;
        double x, y;
        bool added;
    };
    const area frame{0, 0, 1000, 800};
    for (const auto& c : {
             reach_case{"far corner", true, frame, 1000.0, 800.0, true},
             reach_case{"near corner", true, frame, 0.0, 0.0, true},
             reach_case{"past the right edge", true, frame, 1000.5, 10.0, false},
             reach_case{"before the left edge", true, frame, -0.5, 0.0, false},
             reach_case{"below the bottom edge", true, frame, 10.0, 800.5, false},
             reach_case{"not a number", true, frame, nan, 10.0, false},
             reach_case{"new workflow, origin", false, {}, 0.0, 0.0, true},
             reach_case{"new workflow, beside the origin", false, {}, 0.0, 0.5, false},
             // The right edge lies beyond what 32 bits hold.
             reach_case{"area at the end of the range", true, {int_max - 10, 0, 100, 10}, int_max + 50.0, 5.0, true},
         }) {
        SCOPED_TRACE(c.name);
        grid_bench bench;
        if (c.set_area) bench.flow->measurement_image_area(c.rectangle);
        // The area at the end of the range does not contain (1, 1) either, so that case also
        // starts without a grid.
        bench.flow->add_grid(1.0, 1.0, picture_system);  // a grid already there, or refused on the zero area
        // Copies the list because add_grid grows it in place; a kept pointer would show the new
        // grid in the "before" state too.
        const auto before = bench.list() ? *bench.list() : grid_list{};
        recorder signals(*bench.flow);
        EXPECT_EQ(ozu_test::thrown_text([&] { bench.flow->add_grid(c.x, c.y, picture_system); }),
                  "(nothing thrown)");
        if (c.added) {
            // Stops the test when nothing was added, since back() on the next line needs a grid in
            // the list.
            ASSERT_EQ(bench.count(), before.size() + 1);
            EXPECT_EQ(bench.list()->back()->image_position->center_x_on_image, c.x);
            // Adding a grid clears the selection first and then announces the list, even when
            // nothing was selected.
            EXPECT_EQ(signals.take(), (std::vector<std::string>{"selected " + std::to_string(none), "list"}));
        } else {
            EXPECT_EQ(bench.list() ? *bench.list() : grid_list{}, before);
            EXPECT_EQ(signals.take(), (std::vector<std::string>{std::string("error ") + out_of_reach}));
        }
    }
}

// The three cases differ in whether the stage mapping and the picture exist, the two sources
// add_grid draws on besides the definition. Ramps, pauses and point counts must come out the same
// in all of them.
TEST(automated_spec_workflow_grids, a_new_grid_takes_the_definition_and_where_it_lies) {
    struct placement_case {
        const char* name;
        bool mapped;
        bool with_picture;
        point start, end;
        point meter_per_pixel;
        point stage;
        std::vector<std::string> debug;
    };
    // The corners are offsets from the grid's centre, half a length to each side: 1e-5 by 2e-5
    // gives ±5e-6 and ±1e-5. Without a picture the scale is zero and no size in pixels is logged.
    // Without a mapping the grid is 1e-5 square whatever the definition says, its scale and stage
    // position stay zero, and no add_grid() line appears.
    const std::vector<placement_case> cases = {
        {"mapped, on a picture",
         true,
         true,
         {-5e-6, -1e-5},
         {5e-6, 1e-5},
         {1e-5, 2e-5},
         picked_on_stage,
         {"add_grid() meter_per_pixel: x:1e-05; y:2e-05 ", "add_grid() size in meter w:1e-05; h:2e-05 ",
          "add_grid() size in pixel w:1; h:1 "}},
        {"mapped, no picture",
         true,
         false,
         {-5e-6, -1e-5},
         {5e-6, 1e-5},
         {0.0, 0.0},
         picked_on_stage,
         {"add_grid() meter_per_pixel: x:0; y:0 ", "add_grid() size in meter w:1e-05; h:2e-05 "}},
        {"not mapped", false, true, {-5e-6, -5e-6}, {5e-6, 5e-6}, {0.0, 0.0}, {0.0, 0.0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid_bench bench(c.mapped);
        // A reference to the workflow's own definition, so the values set below are what add_grid
        // reads later.
        auto& d = bench.flow->properties();
        d.grid_x_length_.set_value(1e-5, true);
        d.grid_y_length_.set_value(2e-5, true);
        d.x_point_count_.set_value(3u, true);
        d.y_point_count_.set_value(5u, true);
        d.forward_datapoints_per_spectroscopy_.set_value(1024u, true);
        d.backward_ramp_speed_.set_value(7e-6, true);
        d.forward_pause_time_.set_value(0.25, true);
        d.backward_pause_data_points_.set_value(16u, true);
        d.modulation_output_.set_value(workflow::measurement_definition::modulation_output{1}, true);
        // Needed before add_grid: a new workflow has an all-zero area, in which the picked point
        // would be out of reach.
        bench.flow->measurement_image_area({0, 0, 1000, 800});
        // The picture has to be in place before the grid is added, because the new grid takes its
        // metres per pixel from it.
        if (c.with_picture) bench.flow->experiment_image(picture(picture_system));

        const auto records =
            ozu_test::everything_logged_while([&] { bench.flow->add_grid(picked.x, picked.y, picture_system); });
        ASSERT_EQ(bench.count(), 1u);
        const auto& grid = *bench.list()->front();
        // Status 0 marks a grid that is still pending; a later picture moves grids with this
        // status.
        EXPECT_EQ(grid.status, 0);
        EXPECT_EQ(grid.forward_ramp.datapoints, 1024u);
        EXPECT_EQ(grid.backward_ramp.ramp_speed, 7e-6);
        EXPECT_EQ(grid.forward_pause.pause_time, 0.25);
        EXPECT_EQ(grid.backward_pause.pause_data_points, 16u);
        EXPECT_EQ(grid.modulation_output, 1);
        // Applies the definition to a fresh record and compares whole ramps and pauses, which also
        // covers the fields not spelled out above.
        spectroscopy::spectroscopy_measurement_info expected_settings;
        d.apply_to_grid(expected_settings);
        EXPECT_EQ(grid.forward_ramp, expected_settings.forward_ramp);
        EXPECT_EQ(grid.backward_ramp, expected_settings.backward_ramp);
        EXPECT_EQ(grid.forward_pause, expected_settings.forward_pause);
        EXPECT_EQ(grid.backward_pause, expected_settings.backward_pause);

        // std::get throws when the variant holds another type, so the alternative is checked
        // first.
        ASSERT_TRUE(std::holds_alternative<spectroscopy::grid_placement>(grid.placement));
        const auto& placement = std::get<spectroscopy::grid_placement>(grid.placement);
        EXPECT_EQ(placement.placement_mode, 0);
        EXPECT_EQ(placement.rotation, 0.0);
        EXPECT_EQ(placement.x_point_count, 3u);
        EXPECT_EQ(placement.y_point_count, 5u);
        expect_point(placement.start, c.start);
        expect_point(placement.end, c.end);

        ASSERT_TRUE(grid.image_position.has_value());
        const auto& where = *grid.image_position;
        expect_point({where.meter_per_pixel_x, where.meter_per_pixel_y}, c.meter_per_pixel);
        EXPECT_EQ((point{where.center_x_on_image, where.center_y_on_image}), picked);
        expect_point({where.center_x_on_stage, where.center_y_on_stage}, c.stage);

        // The mapping logs under the same logger name, so the lines are filtered by their prefix
        // before they are compared.
        std::vector<std::string> add_lines;
        for (const auto& line : ozu_test::messages(records, grids_impl_logger, log_level::debug))
            if (line.rfind("add_grid()", 0) == 0) add_lines.push_back(line);
        EXPECT_EQ(add_lines, c.debug);
        // Holds for the unmapped case too: add_grid leaves the stage position at zero there
        // without logging an error.
        EXPECT_TRUE(ozu_test::messages(records, grids_impl_logger, log_level::error).empty());
    }
}

TEST(automated_spec_workflow_grids, selection_removal_and_a_new_list_signal_what_changed) {
    grid_bench bench;
    auto& flow = *bench.flow;
    flow.measurement_image_area({0, 0, 1000, 800});
    flow.add_grid(10.0, 20.0, picture_system);
    // Shares ownership of the record, so its status can still be read after the grid has left the
    // list.
    const auto only = bench.list()->front();
    // Changed directly in the shared record, so the definition can show 777 later only if
    // selecting the grid loaded it.
    only->forward_ramp.datapoints = 777;
    recorder signals(flow);

    // The steps run in order on one workflow, and each starts from the selection the previous one
    // left.
    struct step {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> seen;
        std::uint64_t selected_after;
    };
    const std::string unselected = "selected " + std::to_string(none);
    // Selecting the grid that is already selected, or an index past the end, is silent and keeps
    // the selection. Unselecting signals even with nothing selected, and removing past the end
    // does nothing at all.
    const std::vector<step> steps = {
        {"select the grid", [&] { flow.select_grid(0); }, {"selected 0"}, 0},
        {"select it again", [&] { flow.select_grid(0); }, {}, 0},
        {"select past the end", [&] { flow.select_grid(1); }, {}, 0},
        {"unselect", [&] { flow.unselect_grid(); }, {unselected}, none},
        {"unselect with nothing selected", [&] { flow.unselect_grid(); }, {unselected}, none},
        {"remove past the end", [&] { flow.remove_grid(1); }, {}, none},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.call();
        EXPECT_EQ(signals.take(), s.seen);
        EXPECT_EQ(flow.selected_grid(), s.selected_after);
    }
    // Selecting loaded the grid into the definition.
    EXPECT_EQ(flow.properties().forward_datapoints_per_spectroscopy_.get_value(), 777u);

    const auto list = bench.list();
    // Selected again so that the removal has a selection to clear; its signal is then discarded.
    flow.select_grid(0);
    signals.take();
    const auto removal = ozu_test::records_logged_while(grids_impl_logger, log_level::debug, [&] { flow.remove_grid(0); });
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_EQ(removal[0].message, "removing grid idx=0");
    // Removal marks the record itself with status 4, so whoever still holds the grid can see that
    // it was taken out.
    EXPECT_EQ(only->status, 4);
    EXPECT_EQ(bench.list(), list);
    EXPECT_TRUE(list->empty());
    // Removing the selected grid signals the cleared selection but not a changed list.
    EXPECT_EQ(signals.take(), (std::vector<std::string>{unselected}));
    EXPECT_EQ(flow.selected_grid(), none);

    // A new list keeps the selection: the caller unselects.
    auto replaced = std::make_shared<grid_list>();
    for (int i = 0; i < 3; ++i) replaced->push_back(std::make_shared<grid_record>());
    flow.spec_maps(replaced);
    flow.select_grid(1);
    signals.take();
    // A different list object holding the same grid records, so the check below can tell the new
    // list from the old one by its pointer.
    auto next = std::make_shared<grid_list>(*replaced);
    flow.spec_maps(next);
    // The data set is reset before the new list is announced.
    EXPECT_EQ(signals.take(), (std::vector<std::string>{"reset", "list"}));
    EXPECT_EQ(flow.spec_maps(), next);
    EXPECT_EQ(flow.selected_grid(), 1u);
    // Later grids move up when one leaves.
    const auto last = (*next)[2];
    flow.remove_grid(1);
    // Guards the access to index 1 below: of three grids, the one at index 2 must now be at index
    // 1.
    ASSERT_EQ(next->size(), 2u);
    EXPECT_EQ((*next)[1], last);
}

// Calls that edit grids or move the stage throw while a measurement runs, whereas a new picture,
// no picture and a new area are ignored without an exception. In both cases the list, the records,
// the selection, the picture and the signals must stay as they were.
TEST(automated_spec_workflow_grids, nothing_changes_while_a_measurement_runs) {
    grid_bench bench;
    auto& flow = *bench.flow;
    flow.measurement_image_area({0, 0, 1000, 800});
    const auto first_picture = picture(picture_system);
    flow.experiment_image(first_picture);
    flow.add_grid(10.0, 20.0, picture_system);
    flow.add_grid(30.0, 40.0, picture_system);
    flow.select_grid(1);
    const auto list = bench.list();
    const auto grids_before = *list;
    // The list holds pointers, so comparing lists would miss a change inside a grid; the records
    // are therefore copied by value as well.
    const auto records_before = std::vector<grid_record>{*(*list)[0], *(*list)[1]};
    bench.run();
    recorder signals(flow);

    struct refused_case {
        const char* name;
        std::function<void()> call;
        std::string thrown;
    };
    // A removal past the end is ignored when idle but throws here, so the check for a running
    // measurement comes before the index check.
    const std::vector<refused_case> cases = {
        {"add_grid", [&] { flow.add_grid(50.0, 50.0, picture_system); }, editing_refused},
        {"remove_grid", [&] { flow.remove_grid(0); }, editing_refused},
        {"remove_grid past the end", [&] { flow.remove_grid(3); }, editing_refused},
        {"select_grid", [&] { flow.select_grid(0); }, editing_refused},
        {"unselect_grid", [&] { flow.unselect_grid(); }, editing_refused},
        {"move_to_position",
         [&] { bench.impl.move_to_position(50.0, 50.0, picture_system); },
         "Moving to position only allowed when idle"},
        {"a new picture", [&] { flow.experiment_image(picture(picture_system)); }, "(nothing thrown)"},
        {"no picture", [&] { flow.experiment_image(nullptr); }, "(nothing thrown)"},
        {"an area", [&] { flow.measurement_image_area({0, 0, 10, 10}); }, "(nothing thrown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>(c.call), c.thrown);
        EXPECT_EQ(bench.list(), list);
        EXPECT_EQ(*list, grids_before);
        EXPECT_EQ(*(*list)[0], records_before[0]);
        EXPECT_EQ(*(*list)[1], records_before[1]);
        EXPECT_EQ(flow.selected_grid(), 1u);
        EXPECT_EQ(flow.experiment_image(), first_picture);
        EXPECT_TRUE(signals.take().empty());
    }
    // The area kept: once idle again, a point outside the ignored one is in reach.
    flow.abort();
    // abort() is followed by the clean-up event, which the test passes to the machine itself, and
    // the next line makes sure the workflow is idle before it is edited again.
    bench.impl.process(workflow::automated_spec_workflow_sm::cleanup_done_e{});
    ASSERT_TRUE(flow.idle());
    // (500, 500) is inside the original 1000 by 800 area but outside the 10 by 10 one that was set
    // during the run, so it is accepted only if the original was kept.
    flow.add_grid(500.0, 500.0, picture_system);
    EXPECT_EQ(list->size(), 3u);

    // A refused removal still says which grid it was asked for.
    bench.run();
    const auto records = ozu_test::everything_logged_while(
        [&] { EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { flow.remove_grid(3); }), editing_refused); });
    EXPECT_EQ(ozu_test::messages(records, grids_impl_logger, log_level::debug),
              (std::vector<std::string>{"removing grid idx=3"}));
}

TEST(automated_spec_workflow_grids, a_picture_moves_the_pending_grids_and_no_picture_clears_them) {
    grid_bench bench;
    auto& flow = *bench.flow;
    // The scale of 3e-5 and the stage position (9, 9) match neither the picture nor the mapping,
    // so a grid that was not updated stands out.
    const spectroscopy::image_position old_place{3e-5, 3e-5, picked.x, picked.y, 9.0, 9.0};
    auto list = std::make_shared<grid_list>();
    for (int status : {0, 2, 0}) {
        auto grid = std::make_shared<grid_record>();
        grid->status = status;
        // The first grid and the measured one get a place of their own. The third is pending
        // without one, which covers the start from the picture's origin.
        if (status == 2 || list->empty()) grid->image_position = old_place;
        list->push_back(grid);
    }
    flow.spec_maps(list);
    // A copy by value, because the list shares its records and a pointer would follow any change.
    const auto measured = *(*list)[1];
    recorder signals(flow);

    const auto taken = picture(picture_system);
    auto debug = ozu_test::messages(ozu_test::everything_logged_while([&] { flow.experiment_image(taken); }),
                                    grids_impl_logger, log_level::debug);
    EXPECT_EQ(flow.experiment_image(), taken);
    // The grids moved, yet only the picture is signalled; the list itself did not change.
    EXPECT_EQ(signals.take(), (std::vector<std::string>{"picture"}));

    struct grid_case {
        std::size_t index;
        point on_image;
        point on_stage;
    };
    // Without a place of its own a grid starts from the picture's origin.
    const point origin_on_stage{picture_on_stage.x + cantilever_on_stage.x, picture_on_stage.y + cantilever_on_stage.y};
    std::vector<std::string> settings;
    for (const auto& line : debug)
        if (line.rfind("experiment_image() setting", 0) == 0) settings.push_back(line);
    // One line for each pending grid and none for the measured one. The loop below also relies on
    // this count when it steps through settings.
    ASSERT_EQ(settings.size(), 2u);
    std::size_t n = 0;
    for (const auto& c : {grid_case{0, picked, picked_on_stage}, grid_case{2, {0.0, 0.0}, origin_on_stage}}) {
        SCOPED_TRACE(c.index);
        const auto& grid = *(*list)[c.index];
        ASSERT_TRUE(grid.image_position.has_value());
        EXPECT_EQ(grid.image_position->meter_per_pixel_x, taken->meter_per_pixel().x);
        EXPECT_EQ(grid.image_position->meter_per_pixel_y, taken->meter_per_pixel().y);
        EXPECT_EQ((point{grid.image_position->center_x_on_image, grid.image_position->center_y_on_image}), c.on_image);
        expect_point({grid.image_position->center_x_on_stage, grid.image_position->center_y_on_stage}, c.on_stage);
        const std::string prefix = "experiment_image() setting map.image_coordinates_: ";
        const auto& line = settings[n++];
        // Splits the line at the second label so that each half is a prefix followed by one "x, y"
        // pair, the form point_after() needs.
        const auto stage_at = line.find(", map.stage_coordinates_: ");
        ASSERT_NE(stage_at, std::string::npos) << line;
        expect_point(point_after(line.substr(0, stage_at), prefix), c.on_image);
        expect_point(point_after(line.substr(stage_at), ", map.stage_coordinates_: "), c.on_stage);
    }
    EXPECT_EQ(*(*list)[1], measured);

    debug = ozu_test::messages(ozu_test::everything_logged_while([&] { flow.experiment_image(nullptr); }),
                               grids_impl_logger, log_level::debug);
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "experiment_image() experiment_image is empty, clearing measurement_info_list_"}));
    EXPECT_EQ(flow.experiment_image(), nullptr);
    EXPECT_EQ(flow.spec_maps(), list);
    // Taking the picture away empties the shared list in place, including the measured grid that a
    // new picture leaves alone.
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(signals.take(), (std::vector<std::string>{"picture"}));
}

TEST(automated_spec_workflow_grids, the_module_logs_each_grid_operation_before_it_forwards) {
    grid_bench bench;
    auto& flow = *bench.flow;
    const auto taken = picture(picture_system);
    struct line_case {
        std::function<void()> call;
        std::string line;
    };
    // The calls build on one another: the area lets the grid be added, and the grid must exist
    // before it is selected and removed.
    const std::vector<line_case> cases = {
        {[&] { flow.measurement_image_area({0, 0, 1000, 800}); }, "measurement_image_area()"},
        {[&] { flow.experiment_image(taken); }, "experiment_image(const experiment_image_type& image) "},
        {[&] { flow.add_grid(12.5, 40.0, picture_system); },
         "add_grid x:12.5 y:40 system: 0b6f3c8e-2d51-4a7e-9c13-5e8d2f4a6b70"},
        {[&] { flow.select_grid(0); }, "select_grid() 0"},
        {[&] { flow.unselect_grid(); }, "unselect_grid()"},
        {[&] { flow.remove_grid(0); }, "remove_grid() 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Listens to the module's logger at info level, so the debug lines the implementation
        // writes under its own name do not count.
        const auto lines = ozu_test::records_logged_while(grids_module_logger, log_level::info, c.call);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, c.line);
    }
    EXPECT_EQ(bench.count(), 0u);
    EXPECT_EQ(flow.experiment_image(), taken);
}

// The writer swaps in lists of 0, 1 and 2 grids while the reader fetches the current one. The
// reader may find any of them, or null before the first swap, but never a larger size.
TEST(automated_spec_workflow_grids, a_list_set_while_another_thread_reads_it_is_no_race) {
    grid_bench bench;
    auto& flow = *bench.flow;
    auto list_of = [](std::size_t n) {
        auto list = std::make_shared<grid_list>();
        for (std::size_t i = 0; i < n; ++i) list->push_back(std::make_shared<grid_record>());
        return list;
    };
    std::atomic<bool> done{false};
    std::atomic<std::size_t> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Holding the shared pointer keeps this list alive while the writer replaces it, so
            // size() is read from a list that still exists.
            const auto list = flow.spec_maps();
            if (list) {
                EXPECT_LE(list->size(), 2u);
            }
            flow.has_selected_grid();
            ++reads;
        }
    });
    for (int i = 0; i < 2000; ++i) flow.spec_maps(list_of(static_cast<std::size_t>(i % 3)));
    // The reader had its share of turns before the writer stops.
    while (reads.load() < 100) std::this_thread::yield();
    done = true;
    reader.join();
    // The last pass has i = 1999, and 1999 = 3 * 666 + 1, so one grid remains.
    EXPECT_EQ(bench.count(), 1999u % 3u);
}

// The session, the workflow and the views share one list, which add_grid
// grows in place; a view reads a copy taken under the same lock.
TEST(automated_spec_workflow_grids, grids_added_while_another_thread_reads_copies_are_no_race) {
    grid_bench bench;
    auto& flow = *bench.flow;
    flow.measurement_image_area({0, 0, 1000, 800});
    // Added before the reader starts, so a list exists from its first copy on.
    flow.add_grid(10.0, 10.0, picture_system);
    const auto shared = flow.spec_maps();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> reads{0};
    std::thread reader([&] {
        std::size_t last = 0;
        while (!done.load()) {
            const auto copy = flow.spec_maps_copy();
            ASSERT_TRUE(copy);
            // Grids are only added during this test, so a copy smaller than the previous one would
            // be wrong.
            EXPECT_GE(copy->size(), last);
            // A grid must be complete before it enters the list; a reader must not meet one whose
            // image position is still unset.
            for (const auto& grid : *copy) EXPECT_TRUE(grid && grid->image_position.has_value());
            last = copy->size();
            ++reads;
        }
    });
    // x runs from 10 to 309 at y = 20, all inside the area, so none of the 300 additions is
    // refused.
    for (int i = 0; i < 300; ++i) flow.add_grid(10.0 + i, 20.0, picture_system);
    while (reads.load() < 100) std::this_thread::yield();
    done = true;
    reader.join();
    // Grown in place: the list everybody holds has them all.
    EXPECT_EQ(flow.spec_maps(), shared);
    // The first grid plus 300 from the loop.
    EXPECT_EQ(shared->size(), 301u);
    const auto copy = flow.spec_maps_copy();
    // The copy is a list of its own with the same grids in it, so later additions to the shared
    // list do not touch it.
    EXPECT_NE(copy, shared);
    EXPECT_EQ(*copy, *shared);
}

// Without the cantilever's (or the picture's) place on the stage no pending
// grid can be moved: the new picture is refused whole, before anything changed.
TEST(automated_spec_workflow_grids, a_picture_whose_grids_cannot_be_placed_changes_nothing) {
    for (const auto& missing : {core::cantilever_element_key, core::experiment_image_element_key}) {
        grid_bench bench;
        auto& flow = *bench.flow;
        const auto first = picture(picture_system);
        // Accepted because there are no pending grids yet; it is the picture that must survive the
        // refusal.
        flow.experiment_image(first);
        const spectroscopy::image_position old_place{3e-5, 3e-5, picked.x, picked.y, 9.0, 9.0};
        auto list = std::make_shared<grid_list>();
        for (int i = 0; i < 2; ++i) {
            auto grid = std::make_shared<grid_record>();
            grid->image_position = old_place;
            list->push_back(grid);
        }
        flow.spec_maps(list);
        // Taken away only after the set-up, so the transformation and the other position are still
        // there and the refusal comes from this one missing place.
        bench.rig.coordinates->remove_position_for(missing, core::stage_setup_system_key);
        recorder signals(flow);

        EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { flow.experiment_image(picture(picture_system)); }),
                  "cannot transform to specified system");
        EXPECT_EQ(flow.experiment_image(), first);
        // Both grids must keep their old place, so the positions have to be worked out before any
        // grid is written.
        for (const auto& grid : *list) EXPECT_EQ(grid->image_position, old_place);
        EXPECT_TRUE(signals.take().empty());
    }
}

}  // namespace
