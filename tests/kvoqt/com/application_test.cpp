// The application accessor against the simulated controller.

#include "kvoqt/com/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim_connection.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvoqt::com::application;
namespace fs = std::filesystem;
namespace sim = kelvora::simulator::instrument;

// "Prüfung_µ.par" in `dir`, written as code points so that the expectation
// does not depend on how this source file is encoded.
QString expected_text(const fs::path& dir) {
    // QString::fromStdString reads the folder as UTF-8. The second code point is the micro sign
    // U+00B5, not the Greek letter mu that looks the same, so the file name literal in the test
    // must use the micro sign too.
    return QString::fromStdString(dir.string()) + QStringLiteral("/Pr") + QChar(0x00FC) + QStringLiteral("fung_") +
           QChar(0x00B5) + QStringLiteral(".par");
}

// Each row sends the same path through a different member and compares the recorded call with text
// built independently. Reading the names back afterwards covers the opposite conversion.
TEST(application, paths_reach_the_controller_as_the_same_characters_and_come_back_unchanged) {
    ozu_test::temp_dir dir;
    const fs::path file = dir / fs::path(u8"Prüfung_µ.par");
    // The file has to exist, because the load rows expect true and the simulated controller
    // answers false for a missing file.
    std::ofstream(file) << "parameters\n";
    const QString text = expected_text(dir.path());

    struct path_case {
        QString member;
        std::function<void(application&)> send;
    };
    // The lambdas hold the file by reference and check the load results themselves, so the loop
    // below needs to look at nothing but the recorded call.
    const std::vector<path_case> cases{
        {"SetGalleryHistoryDirectoryPath", [&](application& a) { a.gallery_history_directory_path(file); }},
        {"LoadParameter", [&](application& a) { EXPECT_TRUE(a.load_parameter(file)); }},
        {"LoadCalibration", [&](application& a) { EXPECT_TRUE(a.load_calibration(file)); }},
        {"LoadChartArrangement", [&](application& a) { EXPECT_TRUE(a.load_chart_arrangement(file)); }},
    };
    ozu_test::sim_connection sim;
    application accessor(&sim.client);
    sim.client.start();
    for (const auto& c : cases) {
        // Emptying the record before each row is what lets the size check below mean one call per
        // accessor method.
        sim.server->calls().clear();
        c.send(accessor);
        const auto calls = sim.calls_to("Application");
        ASSERT_EQ(calls.size(), 1u) << c.member.toStdString();
        EXPECT_EQ(calls[0].member, c.member);
        EXPECT_EQ(calls[0].argument_types, QStringList{"QString"}) << c.member.toStdString();
        ASSERT_EQ(calls[0].arguments.size(), 1);
        EXPECT_EQ(calls[0].arguments[0].toString(), text) << c.member.toStdString();
        EXPECT_FALSE(calls[0].error.has_value()) << c.member.toStdString();
    }
    // These reads depend on the state the loop left in the controller: the history folder that was
    // set and the last parameter and arrangement files loaded. They compare as paths, so a wrong
    // conversion of the two non-ASCII characters on the way back would show here.
    EXPECT_EQ(accessor.gallery_history_directory_path(), file);
    EXPECT_EQ(accessor.current_parameter_filename(), file);
    EXPECT_EQ(accessor.current_chart_arrangement_filename(), file);
    sim.client.stop();
}

// Goes through the three loads twice, first connected and then after the client has stopped, to
// separate the controller's answers from the accessor's own fallback.
TEST(application, loads_pass_the_controllers_verdict_and_disconnected_give_false_without_access) {
    ozu_test::temp_dir dir;
    const fs::path present = dir / "present.par";
    std::ofstream(present) << "parameters\n";
    const fs::path missing = dir / "missing.par";

    using load = bool (application::*)(const fs::path&);
    // The three loads share one signature, so a member pointer can stand beside the controller's
    // member name, which is also the key for scripting answers.
    const std::vector<std::pair<QString, load>> loads{
        {"LoadParameter", &application::load_parameter},
        {"LoadCalibration", &application::load_calibration},
        {"LoadChartArrangement", &application::load_chart_arrangement},
    };
    ozu_test::sim_connection sim;
    application accessor(&sim.client);
    sim.client.start();
    for (const auto& [member, run] : loads) {
        EXPECT_TRUE((accessor.*run)(present)) << member.toStdString();
        EXPECT_FALSE((accessor.*run)(missing)) << member.toStdString();
        // The accessor checks nothing itself: the answers are the controller's.
        sim.server->faults().script_answers("Application", member, {false, true});
        // The scripted answers are used up in order and are the reverse of the real ones: false
        // for the file that exists, then true for the one that does not. An accessor that looked
        // at the disk itself would fail one of the two checks.
        EXPECT_FALSE((accessor.*run)(present)) << member.toStdString();
        EXPECT_TRUE((accessor.*run)(missing)) << member.toStdString();
    }
    sim.client.stop();

    // Cleared after the stop, so that the check for an empty record at the end covers just the
    // disconnected calls.
    sim.server->calls().clear();
    for (const auto& [member, run] : loads) EXPECT_FALSE((accessor.*run)(present)) << member.toStdString();
    EXPECT_TRUE(accessor.gallery_history_directory_path().empty());
    EXPECT_TRUE(accessor.current_parameter_filename().empty());
    EXPECT_TRUE(accessor.current_chart_arrangement_filename().empty());
    // The simulated controller answers true when connected, as the next test shows, so false here
    // is the accessor's fallback.
    EXPECT_FALSE(accessor.simulation());
    accessor.gallery_history_directory_path(present);
    accessor.gallery_history_filename_mask("run_");
    accessor.gallery_history_filename_index(4);
    // The setters above return nothing, so the record is the one place where a call that slipped
    // through would show.
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

TEST(application, names_mask_index_and_simulation_pass_through) {
    ozu_test::sim_connection sim;
    application accessor(&sim.client);
    sim.client.start();

    // Nothing loaded yet: the controller reports empty names.
    EXPECT_TRUE(accessor.current_parameter_filename().empty());
    // A null QString, not merely an empty one, must also come back as an empty path.
    sim.server->faults().script_answers("Application", "CurrentChartArrangementFilename", {QString()});
    EXPECT_TRUE(accessor.current_chart_arrangement_filename().empty());

    EXPECT_TRUE(accessor.simulation());
    // The unscripted answer was true; scripting the opposite shows that the value is passed on and
    // is not a constant.
    sim.server->faults().script_answers("Application", "Simulation", {false});
    EXPECT_FALSE(accessor.simulation());

    sim.server->calls().clear();
    // The two bytes C2 B5 are the UTF-8 form of one character, so these 11 bytes must arrive as 10
    // characters. Read as Latin-1 they would arrive as 11.
    accessor.gallery_history_filename_mask("gallery_\xC2\xB5_");
    accessor.gallery_history_filename_index(17);
    const auto calls = sim.calls_to("Application");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].member, "SetGalleryHistoryFilenameMask");
    EXPECT_EQ(calls[0].argument_types, QStringList{"QString"});
    EXPECT_EQ(calls[0].arguments[0].toString(), QStringLiteral("gallery_") + QChar(0x00B5) + QStringLiteral("_"));
    EXPECT_EQ(calls[1].member, "SetGalleryHistoryFilenameIndex");
    EXPECT_EQ(calls[1].argument_types, QStringList{"int"});
    EXPECT_EQ(calls[1].arguments[0], QVariant(17));
    for (const auto& c : calls) EXPECT_FALSE(c.error.has_value());
    sim.client.stop();
}

// The client is not started here, so the answer cannot depend on a connection.
TEST(application, is_never_unavailable) {
    ozu_test::sim_connection sim;
    const application accessor(&sim.client);
    EXPECT_FALSE(accessor.is_unavailable());
}

}  // namespace
