// The shared session fixture itself: each variant ends where the window
// tests expect it, with its data below the temporary folders.

#include "view/session_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"

namespace {

using fixture_kind = ozu_test::session_fixture::kind;
using fixture_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using fixture_meta = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

// Both variants run through one table, and each must have its data folder removed once its fixture
// is destroyed. An ASSERT that fails ends the whole test, so the cases after it are not run.
TEST(session_fixture, each_variant_ends_in_its_state_over_temporary_folders) {
    const struct {
        const char* name;
        fixture_kind kind;
        fixture_state state;
        fixture_meta meta;
        std::size_t grids;
        // A null instrument means that OZU_INSTRUMENT must be unset, as for the new session; the
        // offline one needs the text "absent".
        const char* instrument;
    } cases[] = {
        {"offline", fixture_kind::offline, fixture_state::offline_analysis, fixture_meta::read_only, 2, "absent"},
        {"new", fixture_kind::new_session, fixture_state::welcome, fixture_meta::editable, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner scope, because the path is still needed after the fixture is
        // gone.
        std::filesystem::path data_home;
        {
            ozu_test::session_fixture fixture(c.kind);
            data_home = fixture.data_home();
            EXPECT_EQ(fixture.state(), c.state);
            EXPECT_EQ(fixture.setup().meta_state(), c.meta);
            EXPECT_EQ(std::getenv("XDG_DATA_HOME"), data_home.string());
            const char* instrument = std::getenv("OZU_INSTRUMENT");
            // Both sides turn null into the text "unset", since a std::string must not be built
            // from a null pointer.
            EXPECT_EQ(instrument ? std::string(instrument) : std::string("unset"),
                      c.instrument ? std::string(c.instrument) : std::string("unset"));
            EXPECT_EQ(fixture.session().current_measurement_name(), "default");
            EXPECT_TRUE(std::filesystem::is_directory(fixture.experiment_folder() / "default"));
            const auto grids = fixture.automated().spec_maps();
            ASSERT_TRUE(grids);
            // A wrong count has to stop the test here: the offline checks below index grids 0 and
            // 1 directly.
            ASSERT_EQ(grids->size(), c.grids);
            if (c.kind == fixture_kind::offline) {
                // The grid keeps its placement; the position list comes back from its kvd file.
                using kelvora::kvostd::spectroscopy::get_grid_placement;
                using kelvora::kvostd::spectroscopy::get_position_list;
                const auto grid = get_grid_placement((*grids)[0]);
                EXPECT_EQ(grid.x_point_count, 4u);
                EXPECT_EQ(grid.y_point_count, 4u);
                // The end lies 50e-6 past the start. Subtracting two doubles can be off in the
                // last digits, which EXPECT_DOUBLE_EQ allows for.
                EXPECT_DOUBLE_EQ(grid.end.x - grid.start.x, 50e-6);
                ASSERT_TRUE(kelvora::kvostd::spectroscopy::holds_position_list((*grids)[1]));
                EXPECT_EQ(get_position_list((*grids)[1]).size(), 3u);
                for (const auto& file : fixture.imported_files())
                    EXPECT_TRUE(std::filesystem::exists(fixture.experiment_folder() / "default" / file.filename()));
            }
        }
        EXPECT_FALSE(std::filesystem::exists(data_home));
        // With the fixture destroyed, the variable must no longer name its folder. It may be unset
        // by then, so an empty string replaces the null pointer.
        EXPECT_NE(std::getenv("XDG_DATA_HOME") ? std::string(std::getenv("XDG_DATA_HOME")) : std::string(),
                  data_home.string());
    }
}

}  // namespace
