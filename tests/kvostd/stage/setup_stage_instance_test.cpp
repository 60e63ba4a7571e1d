// The stage name from a stage file: handed to a recording stage accessor,
// and to the simulated controller through the COM core's stage accessor.

#include "kvostd/stage/setup_stage_instance.h"

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/mt/time_source.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::stage::setup_stage_instance;
using kelvora::kvostd::stage::stage_accessor;

// Records setup_instance; answers every other operation with nothing.
class recording_stage final : public stage_accessor {
public:
    // One pair per call, in call order: the size tells how often the function reached the stage,
    // the pair tells with what.
    std::vector<std::pair<std::filesystem::path, std::string>> setups;

protected:
    double do_current_axis_zero_position_x() override { return 0.0; }
    double do_current_axis_zero_position_y() override { return 0.0; }
    double do_current_axis_zero_position_z() override { return 0.0; }
    double do_current_axis_zero_position(int) override { return 0.0; }
    double do_axis_range_x() override { return 0.0; }
    double do_axis_range_y() override { return 0.0; }
    double do_axis_range_z() override { return 0.0; }
    double do_axis_range(int) override { return 0.0; }
    double do_axis_min(int) override { return 0.0; }
    double do_axis_value_x() override { return 0.0; }
    double do_axis_value_y() override { return 0.0; }
    double do_axis_value_z() override { return 0.0; }
    double do_axis_value(int) override { return 0.0; }
    void do_move_axis(int, double, bool, std::function<void(double)>) override {}
    void do_goto_position(const position&, bool, bool, std::function<void(position)>) override {}
    void do_move_x_minus() override {}
    void do_move_x_plus() override {}
    void do_move_y_plus() override {}
    void do_move_y_minus() override {}
    void do_move_z_plus() override {}
    void do_move_z_minus() override {}
    void do_stop() override {}
    int do_speed_percent() override { return 0; }
    void do_speed_percent(int) override {}
    bool do_has_last_position_reached() override { return false; }
    bool do_is_referenced() override { return false; }
    void do_reference_search() override {}
    int do_state() override { return 0; }
    void do_set_axis_zero(int) override {}
    void do_set_zero() override {}
    bool do_has_instance() override { return false; }
    // Keeps both arguments as given, an empty name included, so the test can tell a call with no
    // name from no call at all.
    void do_setup_instance(const std::filesystem::path& file, const std::string& name) override {
        setups.emplace_back(file, name);
    }
    void do_special_operation_view(int, special_operation_result&) override {}
    void do_special_operation_controller(int, int, special_operation_result&) override {}
};

// Binary mode keeps line feeds and the zero bytes of the UTF-16 text as given. The stream closes
// on return, so the file is complete before it is read.
void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// The text in UTF-16, little endian, behind a byte-order mark (ASCII text only).
std::string utf16_with_bom(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        // The low byte comes first, then a zero high byte: 'Q' (0x51) becomes 51 00. It is
        // appended as a char, because a string literal holding only a zero would count as empty
        // and add nothing.
        bytes += '\0';
    }
    return bytes;
}

const std::string qpx_document = "<?xml version=\"1.0\"?>\n<Stage Name=\"QPX\"><Axis Id=\"0\"/></Stage>\n";

// A file that is missing, is not XML or has no name on its root still leads to one call, with the
// path and an empty name. The name is expected in UTF-8 whatever the encoding of the file.
TEST(setup_stage_instance, hands_the_path_and_the_root_name_to_the_stage_once) {
    struct file_case {
        const char* name;
        std::string file_name;
        bool written;
        std::string bytes;
        std::string expected_name;
    };
    ozu_test::temp_dir folder;
    const std::vector<file_case> cases{
        {"a named root", "named.stagex", true, qpx_document, "QPX"},
        {"the same in UTF-16", "utf16.stagex", true, utf16_with_bom(qpx_document), "QPX"},
        {"a root without a name", "nameless.stagex", true, "<Stage><Axis/></Stage>", ""},
        {"not XML", "text.stagex", true, "QPX 530 stage, see manual\n", ""},
        {"no file", "missing.stagex", false, "", ""},
        {"a name in UTF-8 under a path that is not ASCII", "B\xC3\xBChne \xE3\x82\xB9.stagex", true,
         "<Stage Name=\"B\xC3\xBChne\"/>", "B\xC3\xBChne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.file_name;
        if (c.written) write_bytes(file, c.bytes);
        // A new recorder for each case, so that the count below covers this call alone.
        recording_stage stage;
        setup_stage_instance(stage, file);
        // Stops here on a wrong count, since the next lines index the first entry.
        ASSERT_EQ(stage.setups.size(), 1u);
        // Compares the stored path text. Comparing the paths themselves goes element by element
        // and would let a doubled separator pass.
        EXPECT_EQ(stage.setups[0].first.native(), file.native());
        EXPECT_EQ(stage.setups[0].second, c.expected_name);
    }
}

TEST(setup_stage_instance, the_simulated_controller_takes_the_instance_named_in_the_file) {
    auto time = std::make_shared<kelvora::kvostd::mt::instant_time_source>();
    // Installed before the controller and the core are built. Locals are destroyed in reverse
    // order, so both are gone before this guard ends.
    kelvora::kvostd::mt::scoped_time_source installed{time};
    ozu_test::sim_controller controller;
    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    com.connect();
    // The setting starts with another value, so the last check can pass only if the call below
    // changed it.
    EXPECT_EQ(controller.server->setting("Stage", "InstanceName").toString(), QString("simulated stage"));

    ozu_test::temp_dir folder;
    // The file name shares nothing with the root's name, so "QPX" can come only from the content.
    const auto file = folder / "my_ozu_default_ovo.stagex";
    write_bytes(file, qpx_document);
    setup_stage_instance(com.stage(), file);
    EXPECT_TRUE(com.stage().has_instance());
    EXPECT_EQ(controller.server->setting("Stage", "InstanceName").toString(), QString("QPX"));
}

}  // namespace
