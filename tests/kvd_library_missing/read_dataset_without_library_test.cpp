// A test program of its own, built into a folder without the kvd library:
// the automated spectroscopy workflow's read of a kvd file then reports the
// missing library and leaves the data set as it was. The library loads once
// per process, so no other test may share this program.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::util::log_level;
using phase = kelvora::kvostd::spectroscopy::data_set::phase;
using signal = kelvora::kvostd::spectroscopy::data_set::signal;

TEST(read_dataset_without_kvd_library, reports_the_library_and_the_working_directory_and_changes_nothing) {
    ozu_test::automated_spec_rig rig;
    auto flow = rig.make_workflow();
    auto& set = flow->data_set();
    set.resize(2);
    set.set_raw_line(1, phase::backward, signal::z_position, {7, 8, 9}, false);
    const auto kept = set.buffer(phase::backward, signal::z_position).compute_physical_line(1);

    int resized = 0;
    int resets = 0;
    int errors = 0;
    auto on_resized = flow->signals_pi().on_data_set_resized.connect([&] { ++resized; });
    auto on_reset = set.reset_.connect([&] { ++resets; });
    auto on_error = flow->signals_pi().on_error.connect([&](std::exception_ptr) { ++errors; });
    ozu_test::progress_texts progress;

    const auto records = ozu_test::everything_logged_while([&] {
        flow->read_dataset(rig.dir / "grid.kvd");
        ASSERT_TRUE(ozu_test::posted_tasks_done(flow->impl()));
    });

    std::error_code ignored;
    const auto cwd = kelvora::kvostd::util::path_to_utf8(std::filesystem::current_path(ignored));
    EXPECT_EQ(ozu_test::messages(records, "automated_spec_workflow_impl", log_level::error),
              (std::vector<std::string>{"DLL not available", "Current path is: " + cwd}));
    EXPECT_TRUE(progress.saw("Loading KVD Reading Access"));
    ASSERT_FALSE(progress.texts().empty());
    EXPECT_EQ(progress.texts().back(), "");
    EXPECT_EQ(set.line_count(), 2u);
    EXPECT_EQ(set.buffer(phase::backward, signal::z_position).compute_physical_line(1), kept);
    EXPECT_FALSE(set.loading());
    EXPECT_EQ(resized, 0);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(errors, 0);
}

}  // namespace
