/*
 * Runs force curves on the simulated controller and checks what a client sees during a run, what
 * is filed afterwards and what an evaluation makes of the curves. The usual path is `make`,
 * `approach`, then `grid` or a position list, then a run on the manual clock. Samples come back as
 * raw 32-bit integers, are scaled to newtons and metres, and in two tests pass through
 * `calculator_to_tss` to a Hertz fit. The elasticity calculator is shared by the tests, so its
 * settings outlive a single fixture.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculator_to_tss.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "simulator/instrument/sim_controller.h"
#include "simulator/instrument/spectroscopy_run.h"
#include "support/force_curve_data_set.h"
#include "support/temp_dir.h"

namespace sim = kelvora::simulator::instrument;
namespace io = kelvora::kvostd::io;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
using ozu_test::sim_controller;

namespace {

constexpr double soft = 200e3;  // Pa, left of x = -5 um
constexpr double stiff = 2e6;   // Pa

// A flat sample: 2 MPa, with 200 kPa left of x = -5 um (between the first
// and the second column of a 3 x 3 map of 20 um around the origin).
sim::sample two_halves(double adhesion) {
    sim::sample s(sim::material{stiff, 0.5, adhesion, 0.5});
    sim::sample_region left;
    left.shape = sim::region_shape::rectangle;
    // The centre lies one half width left of the border, so the right edge falls exactly on x = -5
    // um and the rectangle reaches 2 mm further left, far beyond the map.
    left.centre_x = -5e-6 - 1e-3;
    left.half_width = 1e-3;
    left.half_height = 1e-3;
    left.stuff = sim::material{soft, 0.5, adhesion, 0.4};
    s.add_region(left);
    return s;
}

// Gives the kvd files of a folder in name order. A folder that does not exist counts as empty, so
// a test can ask before anything has been filed.
std::vector<std::filesystem::path> kvd_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".kvd") files.push_back(e.path());
    }
    // Directory iteration has no defined order. With zero-padded indices the name order is the
    // index order, which lets tests address files[1] or files[2].
    std::sort(files.begin(), files.end());
    return files;
}

// One channel of one line of a kvd file, in physical units.
std::vector<double> physical_line(const io::kvo_kvd_dll_wrapper& file, int group, int channel, int line) {
    const auto raw = file.get_line_raw(group, channel, line, 0);
    const double min = file.get_signal_axis_min(group, channel);
    const double range = file.get_signal_axis_range(group, channel);
    std::vector<double> out(raw.size());
    // The last argument holds the two ends of the axis, not its start and length, hence `min +
    // range`. The lowest 32-bit value maps to `min` and the highest to `min + range`.
    spectroscopy::data_buffer::raw_to_physical(raw.data(), raw.data() + raw.size(), out.data(), {min, min + range});
    return out;
}

// Turns the list that `GetLine2` returns into plain integers, so that whole curves can be compared
// with one expectation.
std::vector<int> ints(const QVariant& list) {
    std::vector<int> v;
    for (const QVariant& x : list.toList()) v.push_back(x.toInt());
    return v;
}

class instrument_sim_spectroscopy : public ::testing::Test {
protected:
    // Builds a controller ready for a run: sample, cantilever, gallery folder and ramp settings.
    // It neither approaches nor defines any points; each test adds what it needs.
    std::unique_ptr<sim_controller> make(std::uint64_t seed = 1, double adhesion = 0.0) {
        auto sim = std::make_unique<sim_controller>(seed, two_halves(adhesion));
        // 0.2 N/m and 50 nm/V are the stiffness and sensitivity that the noise test multiplies,
        // and the 1 um at the end is the radius that the map test gives to the Hertz model. These
        // values have to change together.
        sim->world.set_cantilever({0.2, 17e3, 30.0, 50e-9, 1e-6});
        sim->call("Application", "SetGalleryHistoryDirectoryPath", {QString::fromStdString(gallery.string())});
        sim->call("Application", "SetGalleryHistoryFilenameMask", {QStringLiteral("force")});
        sim->put("ScanHead", "CurrentSpringConst", 0.2);
        // This is the sensitivity of the cantilever above in the property's own scale: 10 * 50e-9
        // = 5e-7. The file hands back the same 5e-7, not the value per volt.
        sim->put("ScanHead", "CurrentDeflection", 5e-7);  // ten times m/V
        sim->put("ScanHead", "DeflectionUnitMode", 2);
        sim->put("Spec", "FwdModulationRange", 2e-6);
        sim->put("Spec", "BwdModulationRange", 2e-6);
        sim->put("Spec", "FwdModulationStopMode", 1);
        // The ramp ends at 20 nN. The map test reads this value and its unit back from the file
        // and fits over the same force range.
        sim->put("Spec", "FwdModulationStopValue", 20e-9);
        sim->put("Spec", "FwdModDatapoints", 2048);
        sim->put("Spec", "BwdModDatapoints", 2048);
        // Forward and backward ramps take one second together, which the tests with fixed clock
        // steps rely on.
        sim->put("Spec", "FwdModulationTime", 0.5);
        sim->put("Spec", "BwdModulationTime", 0.5);
        // At 100 um/s the 10 um between neighbouring columns of `grid` take 0.1 s.
        sim->put("Spec", "XYMoveSpeed", 100e-6);
        return sim;
    }

    // Brings the tip from 20 um above the surface into contact. The final ASSERT needs a function
    // returning void and leaves this helper, not the test that called it.
    static void approach(sim_controller& sim) {
        sim.world.place_head_above_surface(20e-6);
        sim.put("Approach", "ApproachSpeed", 10.0);
        sim.call("Approach", "StartApproach");
        // The condition is asked before the clock moves, so this works because `IsMoving` is
        // already true when `StartApproach` returns.
        sim.advance_until([&] { return !sim.get("Approach", "IsMoving").toBool(); }, 0.01);
        ASSERT_TRUE(sim.world.tip_in_contact());
    }

    static void grid(sim_controller& sim) {
        sim.call("Spec", "SetSpecMapMode", {true});
        sim.call("Spec", "UpdateSpecMap", {0, -10e-6, 10e-6, -10e-6, 10e-6, 0.0, 3, 3, 0});
    }

    // Starts a run and steps the clock by 0.1 s until the controller stops measuring. The time it
    // took is dropped, so a run that never ended would show in the caller's checks and not here.
    static void run_to_end(sim_controller& sim) {
        sim.call("Spec", "Start");
        sim.advance_until([&] { return !sim.call("Spec", "IsMeasuring").toBool(); }, 0.1);
    }

    ozu_test::temp_dir dir;
    // Built from `dir`, which therefore has to be declared first.
    std::filesystem::path gallery = dir / "gallery";
};

// Follows a 3 x 3 map while it runs, compares the live data with the file integer by integer, then
// fits the filed curves. Line and file are polled between clock steps, as a client would do it.
TEST_F(instrument_sim_spectroscopy, MapRunIsReadLiveAndFiledAndEachCurveGivesItsRegionsModulus) {
    auto sim = make();
    approach(*sim);
    grid(*sim);
    sim->call("Spec", "Start");

    std::vector<int> lines_seen{sim->call("Spec", "Currentline").toInt()};
    bool line4_empty_before = true;
    bool file_when_ended = false;
    // Up to 1000 steps of 50 ms give the run 50 s, while nine points need a little over a second
    // each. The small step also makes sure that no line number is missed.
    for (int step = 0; step < 1000; ++step) {
        // Read before the check for the end, so that the -1 of the finished run is still recorded
        // ahead of the break.
        const int line = sim->call("Spec", "Currentline").toInt();
        if (line != lines_seen.back()) lines_seen.push_back(line);
        if (line >= 0 && line <= 4 && !sim->call("Spec", "GetLine2", {0, 0, 4, 0, 2}).toList().isEmpty()) {
            line4_empty_before = false;
        }
        if (!sim->call("Spec", "IsMeasuring").toBool()) {
            // Counted without another clock step: the file has to exist at the moment
            // `IsMeasuring` turns false.
            file_when_ended = kvd_files(gallery).size() == 1;
            break;
        }
        sim->clock.advance(0.05);
    }
    EXPECT_EQ(lines_seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, -1}));
    EXPECT_TRUE(line4_empty_before);
    ASSERT_TRUE(file_when_ended);
    const auto path = kvd_files(gallery).front();
    EXPECT_EQ(path.filename(), "force_0000.kvd");

    io::kvo_kvd_dll_wrapper file(path);
    // Groups 0 and 1 are the forward and backward ramps; channels 0 and 7 are force and z
    // position, as the units checked below show.
    for (int group : {0, 1}) {
        for (int channel : {0, 7}) {
            SCOPED_TRACE(std::to_string(group) + "/" + std::to_string(channel));
            EXPECT_EQ(file.get_lines(group, channel), 9u);
            EXPECT_EQ(file.get_points_per_line(group, channel, 4), 2048u);
            const auto filed = file.get_line_raw(group, channel, 4, 0);
            // Both sides are the stored integers, so the match is exact and no scaling error can
            // hide in a tolerance.
            EXPECT_EQ(ints(sim->call("Spec", "GetLine2", {group, channel, 4, 0, 2})),
                      std::vector<int>(filed.begin(), filed.end()));
            // The axis must also match exactly, because equal integers on different axes would be
            // different forces.
            EXPECT_EQ(sim->call("Spec", "Min", {group, channel, 2}).toDouble(),
                      file.get_signal_axis_min(group, channel));
            EXPECT_EQ(sim->call("Spec", "Range", {group, channel, 2}).toDouble(),
                      file.get_signal_axis_range(group, channel));
        }
    }
    EXPECT_EQ(file.get_signal_axis_unit(0, 0), "N");
    EXPECT_EQ(file.get_signal_axis_unit(0, 7), "m");

    io::kvd_meta_info meta(path);
    meta.read_tree();
    const double k = meta.parse_spring_constant();
    EXPECT_DOUBLE_EQ(k, 0.2);
    EXPECT_DOUBLE_EQ(meta.parse_deflection_sensitivity(), 5e-7);
    const auto map = meta.parse_spec_map_info();
    EXPECT_TRUE(map.is_grid);
    EXPECT_DOUBLE_EQ(map.x_first, -10e-6);
    EXPECT_DOUBLE_EQ(map.y_second, 10e-6);
    EXPECT_EQ(map.x_point_count, 3);
    EXPECT_EQ(map.y_point_count, 3);
    const auto parameters = meta.parse_spec_parameters();
    EXPECT_EQ(parameters.fw_mod_datapoints, 2048);
    EXPECT_DOUBLE_EQ(parameters.fw_mod_stop_value, 20e-9);
    EXPECT_EQ(parameters.fw_mod_stop_value_unit, "N");
    EXPECT_DOUBLE_EQ(parameters.fw_mod_range, 2e-6);

    // This object is shared beyond the test, so everything the fit depends on is set here and the
    // cache is emptied before and after.
    auto& elasticity = spectroscopy::calculator_elasticity::shared_properties();
    elasticity.enabled_.set_value(true, false);
    elasticity.model_.set_value("Hertz", false);
    elasticity.hertz_.poisson_ratio_.set_value(0.5, false);
    elasticity.hertz_.geometry_.set_value(1e-6, false);
    elasticity.clear_cache();
    // The same 20 nN at which the ramps stop, so the fit covers the whole contact part.
    elasticity.set_force_range(20e-9);
    spectroscopy::calculator_to_tss to_tss;
    to_tss.spring_constant().set_value(k, false);
    for (int line = 0; line < 9; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        // The position goes in first and the force second. `separation()` and `force()` then
        // belong to the latest call, so each curve is fitted before the next one is converted.
        to_tss.tilt_correction(physical_line(file, 0, 7, line), physical_line(file, 0, 0, line), line,
                               spectroscopy::data_set::phase::forward);
        // The number differs for each curve, 900 to 908 here and 950 to 952 in the spring constant
        // test, which keeps the fits apart.
        const auto fit = elasticity.fit(to_tss.separation(), to_tss.force(), 900 + line);
        const double expected = line % 3 == 0 ? soft : stiff;
        EXPECT_NEAR(fit.e_modul, expected, 0.05 * expected);
    }
    // Switched off again so that later tests do not inherit an enabled calculator.
    elasticity.enabled_.set_value(false, false);
    elasticity.clear_cache();
    file.close_file();
}

// Where the tip can reach the surface, curves touch down and pull off where
// they should; out of reach they hold only the baseline and its noise.
TEST_F(instrument_sim_spectroscopy, CurvesTouchDownPullOffOrStayOnTheBaseline) {
    // One situation of the tip. `adhesion` is the pull-off force in N and feeds `make`;
    // `program_default` skips `make` altogether.
    struct contact_case {
        const char* name;
        double adhesion;
        bool withdrawn;
        bool program_default;  // ramp 1 um, 50 nN, 2048 points on the default world
    };
    const contact_case cases[] = {
        {"adhesion 2 nN", 2e-9, false, false},
        {"withdrawn 150 um", 0.0, true, false},
        {"program default on the default world", 0.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<sim_controller> sim;
        if (c.program_default) {
            // Built without `make`, so the world keeps its default sample, cantilever and baseline
            // drift. Only the gallery and the forward ramp are set; the rest stays as the
            // controller starts.
            sim = std::make_unique<sim_controller>(1);
            sim->call("Application", "SetGalleryHistoryDirectoryPath", {QString::fromStdString(gallery.string())});
            sim->put("Spec", "FwdModulationRange", 1e-6);
            sim->put("Spec", "FwdModulationStopValue", 50e-9);
            sim->put("Spec", "FwdModulationStopMode", 1);
            sim->put("Spec", "FwdModDatapoints", 2048);
        } else {
            sim = make(1, c.adhesion);
            // Drift would shift the baseline during the run, and the checks below allow no more
            // than 0.1 nN at pull-off and 20 pN for the whole band.
            sim->world.set_baseline_drift(false);
        }
        approach(*sim);
        if (c.withdrawn) {
            sim->put("Approach", "WithdrawSteps", 100);
            sim->call("Approach", "StartWithdraw");
            sim->advance_until([&] { return !sim->get("Approach", "IsMoving").toBool(); });
            // 100 steps of 1.5 um starting in contact. With this gap the 2 um ramp cannot reach
            // the surface; the ASSERT makes sure the case tests what it claims.
            ASSERT_NEAR(sim->world.tip_gap(), 150e-6, 1e-9);
        }
        // The program's grid: 3 x 3 over 40 um, wherever the tip is.
        sim->call("Spec", "SetSpecMapMode", {true});
        sim->call("Spec", "UpdateSpecMap", {0, -20e-6, 20e-6, -20e-6, 20e-6, 0.0, 3, 3, 0});
        run_to_end(*sim);

        // This force axis is read once, from the forward group, and used for both ramps below, so
        // it relies on the backward group having the same axis.
        const double min0 = sim->call("Spec", "Min", {0, 0, 2}).toDouble();
        const double range0 = sim->call("Spec", "Range", {0, 0, 2}).toDouble();
        for (int line = 0; line < 9; ++line) {
            // Fetches the force curve of the current line from one group and scales it to newtons.
            const auto convert = [&](int group) {
                const auto raw = ints(sim->call("Spec", "GetLine2", {group, 0, line, 0, 2}));
                std::vector<std::int32_t> r(raw.begin(), raw.end());
                std::vector<double> f(r.size());
                spectroscopy::data_buffer::raw_to_physical(r.data(), r.data() + r.size(), f.data(),
                                                           {min0, min0 + range0});
                return f;
            };
            const auto forward = convert(0);
            const auto backward = convert(1);
            // Guards the dereferenced iterators below, which an empty curve would not allow.
            ASSERT_EQ(forward.size(), 2048u);
            if (c.adhesion > 0.0) {
                // The tip holds on while it is pulled back, so the lowest force of the backward
                // ramp is the adhesion with a negative sign: -2 nN, give or take 0.1 nN.
                EXPECT_NEAR(*std::min_element(backward.begin(), backward.end()), -c.adhesion, 0.1e-9);
            }
            if (c.withdrawn) {
                // A band of 20 pN holds every sample: no touch-down anywhere.
                const auto [lo, hi] = std::minmax_element(forward.begin(), forward.end());
                EXPECT_LT(*hi - *lo, 20e-12) << "line " << line;
            }
            if (c.program_default) {
                // Touch-down: the first sample above 1 nN comes after the first half.
                const auto first = std::find_if(forward.begin(), forward.end(), [](double f) { return f > 1e-9; });
                // Without any touch-down `first` would be the end and the distance 2048, which
                // would pass the next check.
                ASSERT_NE(first, forward.end()) << "line " << line;
                EXPECT_GT(first - forward.begin(), 1024) << "line " << line;
            }
        }
    }
}

// The controller records forces with the spring constant it believes, not
// with the cantilever's true one, and files that one for the evaluation: the
// indentation (z less force / k) stays true, so a Hertz modulus comes out
// scaled by believed over true. Choosing a list entry makes the controller
// believe the entry's nominal spring constant until a calibration writes
// another; the program chooses the list's first entry when it starts.
TEST_F(instrument_sim_spectroscopy, ModulusScalesWithTheSpringConstantTheControllerBelieves) {
    const double modulus = 1e6;
    // The true lever: 0.08 N/m with a tip radius of 20 nm. The controller is told about another
    // stiffness in one case only, and the world keeps this one throughout.
    const sim::cantilever_properties cantilever{0.08, 17e3, 30.0, 50e-9, 20e-9};
    // How the controller comes to its spring constant. The numeric value also separates the fits
    // further down.
    enum class belief { never_set, entry_chosen, entry_chosen_then_calibrated };
    struct belief_case {
        const char* name;
        belief how;
    };
    const belief_case cases[] = {
        {"never set: the true one", belief::never_set},
        {"the list's first entry chosen: its nominal one", belief::entry_chosen},
        {"chosen, then the true one written as a thermal tune applies it", belief::entry_chosen_then_calibrated},
    };
    // Declared outside the loop so that it covers all three cases; the radius is the true one,
    // which leaves the spring constant as the only source of a wrong modulus.
    ozu_test::elasticity_enabled elasticity(true, cantilever.tip_radius);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = std::make_unique<sim_controller>(1, sim::sample(sim::material{modulus, 0.5, 1e-9, 0.5}));
        sim->world.set_cantilever(cantilever);
        const auto entries = sim->server->calibration().cantilevers();
        ASSERT_FALSE(entries.empty());
        const double nominal = entries.front().properties[2];
        // If the nominal value equalled the true one, the second case could not be told from the
        // other two.
        ASSERT_NE(nominal, cantilever.spring_constant);
        if (c.how != belief::never_set) sim->put("ScanHead", "CantileverByGUID", entries.front().guid);
        // This has to follow the choice of the entry, because choosing writes the nominal value
        // over whatever was set before.
        if (c.how == belief::entry_chosen_then_calibrated)
            sim->put("ScanHead", "CurrentSpringConst", cantilever.spring_constant);
        // Read back from the controller rather than assumed, since this value drives both the
        // conversion and the expected modulus.
        const double believed = sim->get("ScanHead", "CurrentSpringConst").toDouble();
        EXPECT_EQ(believed, c.how == belief::entry_chosen ? nominal : cantilever.spring_constant);

        // The program's default ramp: 1 um, up to 50 nN, 2048 points.
        sim->put("Spec", "FwdModulationRange", 1e-6);
        sim->put("Spec", "FwdModulationStopMode", 1);
        sim->put("Spec", "FwdModulationStopValue", 50e-9);
        sim->put("Spec", "FwdModDatapoints", 2048);
        // The curves are taken from the server below, so no file is needed.
        sim->put("Spec", "AutoCapture", false);
        approach(*sim);
        sim->call("Spec", "AddPosition", {0.0, 0.0, 0.0});
        run_to_end(*sim);

        // Gives the curves in physical units straight from the run: group 0, channel 7 for the
        // position and channel 0 for the force.
        auto& run = sim->server->spectroscopy();
        spectroscopy::calculator_to_tss to_tss;
        // The conversion has to use the constant with which the forces were recorded. Only then
        // does force / k give back the true deflection, and with it the true indentation.
        to_tss.spring_constant().set_value(believed, false);
        to_tss.tilt_correction(run.physical_line(0, 7, 0), run.physical_line(0, 0, 0), 0,
                               spectroscopy::data_set::phase::forward);
        auto& calculator = spectroscopy::calculator_elasticity::shared_properties();
        calculator.set_force_range(50e-9);
        const auto fit = calculator.fit(to_tss.separation(), to_tss.force(), 950 + static_cast<int>(c.how));
        // With an unchanged indentation the modulus follows the force. If the controller believed
        // 0.16 N/m for the 0.08 N/m lever, 1 MPa would come out as 2 MPa.
        const double expected = modulus * believed / cantilever.spring_constant;
        EXPECT_NEAR(fit.e_modul, expected, 2e-3 * expected);
    }
}

// Goes through the ways a run ends up in a file, or not, and counts the files after each. The
// steps build on each other: every expected index depends on the files that are already there.
TEST_F(instrument_sim_spectroscopy, FilesFollowCaptureStopAndTheRisingIndex) {
    auto sim = make();
    approach(*sim);
    grid(*sim);
    // One point takes 100 ms of move (the first 141 ms) and one second of ramps.
    sim->call("Spec", "Start");
    sim->advance_until([&] { return sim->call("Spec", "Currentline").toInt() == 4; }, 0.05);
    sim->call("Spec", "Stop");
    EXPECT_FALSE(sim->call("Spec", "IsMeasuring").toBool());
    EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), -1);
    auto files = kvd_files(gallery);
    ASSERT_EQ(files.size(), 1u);
    {
        io::kvo_kvd_dll_wrapper file(files[0]);
        EXPECT_EQ(file.get_lines(0, 0), 4u);
        EXPECT_EQ(file.get_lines(1, 7), 4u);
        file.close_file();
    }

    sim->put("Spec", "AutoCapture", false);
    run_to_end(*sim);
    // Still the one file of the stopped run: without AutoCapture nothing was added.
    EXPECT_EQ(kvd_files(gallery).size(), 1u);

    // A capture started by hand stores the run without AutoCapture.
    sim->call("Spec", "StartCapture");
    run_to_end(*sim);
    // The run before this line made force_0001 through the manual capture; the next one makes
    // force_0002 through AutoCapture.
    sim->put("Spec", "AutoCapture", true);
    run_to_end(*sim);
    files = kvd_files(gallery);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].filename(), "force_0001.kvd");
    EXPECT_EQ(files[2].filename(), "force_0002.kvd");

    // An index that would overwrite a file moves on to a free one.
    sim->call("Application", "SetGalleryHistoryFilenameIndex", {1});
    // The index asks for 0001, which is taken, as is 0002, so the run is stored as 0003.
    run_to_end(*sim);
    files = kvd_files(gallery);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3].filename(), "force_0003.kvd");
}

// Measures two listed positions without any map, then checks the mode in the file and the way back
// from the file to the coordinates.
TEST_F(instrument_sim_spectroscopy, PositionListRunIsFiledInPositionMode) {
    auto sim = make();
    approach(*sim);
    sim->call("Spec", "AddPosition", {-10e-6, 2e-6, 0.0});
    // Unlike the first position this one has a height other than zero, so a lost z value would be
    // noticed below.
    sim->call("Spec", "AddPosition2", {10e-6, -3e-6, 1e-7, true});
    EXPECT_EQ(sim->get("Spec", "PositionListCount").toInt(), 2);
    run_to_end(*sim);
    const auto files = kvd_files(gallery);
    ASSERT_EQ(files.size(), 1u);
    {
        io::kvd_meta_info meta(files[0]);
        const auto& keys = meta.read_tree();
        EXPECT_EQ(keys.at("SpecMode"), "Position");
        EXPECT_FALSE(meta.parse_spec_map_info().is_grid);
    }

    // The measurement folder's reader rebuilds the positions from the file.
    auto info = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    // The name alone is stored; the folder is passed separately to `to_xml` and `from_xml`.
    info->kvd_file = files[0].filename();
    auto list = std::make_shared<spectroscopy::spectroscopy_measurement_info_list>();
    list->push_back(info);
    spectroscopy::to_xml(list, gallery);
    const auto back = spectroscopy::from_xml(gallery);
    // Covers a missing list as well as a wrong length, since `front()` is used right after.
    ASSERT_TRUE(back && back->size() == 1);
    ASSERT_TRUE(spectroscopy::holds_position_list(back->front()));
    const auto positions = spectroscopy::get_position_list(back->front());
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_DOUBLE_EQ(positions[0].x, -10e-6);
    EXPECT_DOUBLE_EQ(positions[1].y, -3e-6);
    EXPECT_DOUBLE_EQ(positions[1].z, 1e-7);

    sim->call("Spec", "ClearPositionList");
    EXPECT_EQ(sim->get("Spec", "PositionListCount").toInt(), 0);
}

// Checks that the noise is repeatable. Each call of `line_of` builds a new controller and performs
// the whole run, so the seed is the only thing that differs between the curves.
TEST_F(instrument_sim_spectroscopy, OneSeedGivesTheSameSamplesAnotherSeedOthers) {
    auto line_of = [this](std::uint64_t seed) {
        auto sim = make(seed);
        approach(*sim);
        grid(*sim);
        sim->put("Spec", "AutoCapture", false);
        run_to_end(*sim);
        return ints(sim->call("Spec", "GetLine2", {1, 0, 2, 0, 2}));
    };
    const auto first = line_of(7);
    // Two empty curves would also be equal, so the length is settled first.
    ASSERT_EQ(first.size(), 2048u);
    EXPECT_EQ(first, line_of(7));
    EXPECT_NE(first, line_of(8));
}

TEST_F(instrument_sim_spectroscopy, NoiseFollowsTheDetectorSetting) {
    // Returns the standard deviation of the force, in N, before the tip touches. It returns a
    // value, so it can use EXPECT but not ASSERT.
    auto spread_at = [this](double detector_volts) {
        auto sim = make();
        // Drift would add to the spread, which is meant to show the detector noise.
        sim->world.set_baseline_drift(false);
        sim->world.set_detector_noise(detector_volts);
        EXPECT_EQ(sim->world.detector_noise(), detector_volts);
        approach(*sim);
        sim->call("Spec", "AddPosition", {0.0, 0.0, 0.0});
        sim->put("Spec", "AutoCapture", false);
        run_to_end(*sim);
        const double min = sim->call("Spec", "Min", {0, 0, 2}).toDouble();
        const double range = sim->call("Spec", "Range", {0, 0, 2}).toDouble();
        // The free part of the forward curve: its first 40 %.
        const auto raw = ints(sim->call("Spec", "GetLine2", {0, 0, 0, 0, 2}));
        double sum = 0.0;
        double sum2 = 0.0;
        const int n = 800;
        for (int i = 0; i < n; ++i) {
            // The same scaling as `raw_to_physical`, written out: -2147483648 gives `min` and
            // 2147483647 gives `min + range`.
            const double f = (raw[static_cast<std::size_t>(i)] + 2147483648.0) * range / 4294967295.0 + min;
            sum += f;
            sum2 += f * f;
        }
        // Mean of the squares less the square of the mean, that is, the variance around the
        // baseline wherever it lies.
        return std::sqrt(sum2 / n - (sum / n) * (sum / n));
    };
    // Force noise of the detector alone: volts * sensitivity * k.
    const double raised = spread_at(10e-3);
    // 10 mV * 50 nm/V * 0.2 N/m is 100 pN, and 10 % of that is allowed. The estimate from 800
    // independent samples scatters by about 2.5 %.
    EXPECT_NEAR(raised, 10e-3 * 50e-9 * 0.2, 0.1 * 10e-3 * 50e-9 * 0.2);
    // At 0.1 mV the detector contributes 1 pN. The bound of about 10 pN leaves room for noise that
    // does not come from the detector.
    EXPECT_LT(spread_at(1e-4), 0.1 * raised);
}

TEST_F(instrument_sim_spectroscopy, SettingsRoundTripAndTheRunShowsItsPhases) {
    auto sim = make();
    // Read-only values are computed from the settings.
    sim->put("Spec", "FwdPauseDatapoints", 100);
    sim->put("Spec", "FwdPauseTime", 0.2);
    // 100 points in 0.2 s are 500 per second. The backward pause has not been given any points,
    // and its rate reads 0.
    EXPECT_DOUBLE_EQ(sim->get("Spec", "FwdPauseSamplingRate").toDouble(), 500.0);
    EXPECT_DOUBLE_EQ(sim->get("Spec", "BwdPauseSamplingRate").toDouble(), 0.0);
    EXPECT_EQ(sim->get("Spec", "FwdModLineErrorNo").toInt(), 0);
    EXPECT_EQ(sim->get("Spec", "BwdModLineErrorNo").toInt(), 0);
    // Every writable property reads back what was written.
    for (const auto& m : sim::table_of(QStringLiteral("Spec")).members()) {
        if (m.kind != sim::member_kind::property || m.read_only) continue;
        SCOPED_TRACE(m.name.toStdString());
        // The value follows the declared type, and whatever is neither double nor int is treated
        // as a bool. 0.125 is exact in binary, so the comparison below can be exact.
        const QVariant v = m.type == QMetaType::Double ? QVariant(0.125)
                           : m.type == QMetaType::Int  ? QVariant(3)
                                                       : QVariant(true);
        sim->put("Spec", m.name, v);
        EXPECT_EQ(sim->get("Spec", m.name), v);
    }
    // The loop has overwritten all writable settings with test values, so the timing checks need a
    // fresh controller.
    sim = make();
    sim->put("Spec", "FwdPauseDatapoints", 100);
    sim->put("Spec", "FwdPauseTime", 0.2);
    sim->put("Spec", "BwdPauseDatapoints", 50);
    sim->put("Spec", "BwdPauseTime", 0.1);

    sim->call("Spec", "SetSpecMapMode", {true});
    sim->call("Spec", "UpdateSpecMap", {1, 0.0, 4e-6, 0.0, 2e-6, 30.0, 2, 1, 0});
    // Writing index 1 adds a second map next to map 0, and the getters below take that index.
    EXPECT_EQ(sim->call("Spec", "GetSpecMapCount").toInt(), 2);
    EXPECT_DOUBLE_EQ(sim->call("Spec", "GetSpecMap_EndX", {1}).toDouble(), 4e-6);
    EXPECT_DOUBLE_EQ(sim->call("Spec", "GetSpecMap_Rotation", {1}).toDouble(), 30.0);
    EXPECT_EQ(sim->call("Spec", "GetSpecMap_PointCountX", {1}).toInt(), 2);
    // Map 0 becomes two points, at x = 0 and x = 10 um. The run below uses these and not the map
    // at index 1.
    sim->call("Spec", "UpdateSpecMap", {0, 0.0, 10e-6, 0.0, 0.0, 0.0, 2, 1, 0});

    // A point: move 0 (the first point is at the origin), forward 0.5 s,
    // forward pause 0.2 s, backward 0.5 s, backward pause 0.1 s.
    EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), -1);
    sim->call("Spec", "Start");
    struct phase_case {
        double at;  // s since the start
        const char* flag;
        int line;
    };
    const phase_case phases[] = {
        {0.25, "IsFwdModulation", 0}, {0.6, "IsFwdPause", 0}, {1.0, "IsBwdModulation", 0},
        {1.25, "IsBwdPause", 0},      {1.35, "IsMoving", 1},  {1.5, "IsFwdModulation", 1},
    };
    const char* flags[] = {"IsMoving", "IsFwdModulation", "IsFwdPause", "IsBwdModulation", "IsBwdPause"};
    double now = 0.0;
    for (const auto& p : phases) {
        // The clock takes increments, so the distance from the last checked moment is added.
        sim->clock.advance(p.at - now);
        now = p.at;
        SCOPED_TRACE(p.flag);
        EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), p.line);
        // Exactly one of the five flags may be set at a time; the other four are checked to be
        // false.
        for (const char* f : flags) EXPECT_EQ(sim->call("Spec", f).toBool(), std::string(f) == p.flag) << f;
    }
    // Groups 2 and 3 hold the pauses of the finished point.
    EXPECT_EQ(sim->call("Spec", "LinePoints", {2, 0, 0}).toInt(), 100);
    EXPECT_EQ(sim->call("Spec", "LinePoints", {3, 7, 0}).toInt(), 50);
    // Channel 3 holds no data, which reads as zero points and not as a failed call.
    EXPECT_EQ(sim->call("Spec", "LinePoints", {0, 3, 0}).toInt(), 0);
    // `GetLine` gives one text with semicolons between the values, where `GetLine2` gives a list.
    const QStringList text = sim->call("Spec", "GetLine", {0, 7, 0, 0, 2}).toString().split(';');
    ASSERT_EQ(text.size(), 2048);
    EXPECT_NEAR(text.front().toDouble(), 0.0, 1e-12);

    // Setters are stored and read back.
    sim->call("Spec", "SetMin", {0, 0, 2, -1.5});
    EXPECT_EQ(sim->call("Spec", "Min", {0, 0, 2}).toDouble(), -1.5);
    sim->call("Spec", "SetLineRange", {0, 0, 3, 2.5});
    EXPECT_EQ(sim->call("Spec", "LineRange", {0, 0, 3}).toDouble(), 2.5);
}

// A pause takes effect between points. The test pauses within point 0, repeats that point, then
// lets the run go on to its end.
TEST_F(instrument_sim_spectroscopy, PauseHoldsAfterThePointAndResumeGoesOn) {
    auto sim = make();
    approach(*sim);
    grid(*sim);
    sim->put("Spec", "AutoCapture", false);
    sim->call("Spec", "Start");
    sim->clock.advance(0.5);
    sim->call("Spec", "Pause");
    // After 0.5 s the tip is in the forward ramp of point 0, so the request is noted but not yet
    // in force.
    EXPECT_FALSE(sim->call("Spec", "IsPaused").toBool());
    sim->clock.advance(5.0);
    EXPECT_TRUE(sim->call("Spec", "IsPaused").toBool());
    EXPECT_TRUE(sim->call("Spec", "IsMeasuring").toBool());
    // While paused, the current line is the one to be measured next, not the one just finished.
    EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), 1);
    EXPECT_FALSE(sim->call("Spec", "GetLine2", {0, 0, 0, 0, 2}).toList().isEmpty());
    EXPECT_TRUE(sim->call("Spec", "GetLine2", {0, 0, 1, 0, 2}).toList().isEmpty());

    const auto first = ints(sim->call("Spec", "GetLine2", {0, 0, 0, 0, 2}));
    sim->call("Spec", "ResumeLastPoint");
    EXPECT_FALSE(sim->call("Spec", "IsPaused").toBool());
    EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), 0);
    sim->call("Spec", "Pause");
    // The tip is already at point 0, so there is no move and 1.1 s cover the one second of ramps.
    sim->clock.advance(1.1);
    EXPECT_TRUE(sim->call("Spec", "IsPaused").toBool());
    // The noise differs between the two passes, so equal curves would mean that the old data was
    // kept.
    EXPECT_NE(ints(sim->call("Spec", "GetLine2", {0, 0, 0, 0, 2})), first);  // measured again

    sim->call("Spec", "ResumeNextPoint");
    EXPECT_EQ(sim->call("Spec", "Currentline").toInt(), 1);
    sim->advance_until([&] { return !sim->call("Spec", "IsMeasuring").toBool(); }, 0.1);
    EXPECT_FALSE(sim->call("Spec", "GetLine2", {0, 0, 8, 0, 2}).toList().isEmpty());
    EXPECT_EQ(sim->get("System", "SystemState").toInt(), 1);
}

}  // namespace
