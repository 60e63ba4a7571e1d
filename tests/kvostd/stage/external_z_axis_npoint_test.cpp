// The external Z axis over the real scan-head core, the COM core's
// connection and the simulated controller, whose call log shows what was
// sent to the calibration signals.

#include "kvostd/stage/external_z_axis_npoint.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/replace_file.h"
#include "simulator/controller.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::scan_head_core;
using kelvora::kvostd::stage::external_z_axis_npoint;
using kelvora::kvostd::util::log_level;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;

// Serves both as the text init is expected to write and as the input for later tests. Numbers
// carry 17 significant digits, so 5e-05 appears as 5.0000000000000002e-05 and reads back as the
// identical double.
const char* const default_document =
    "<?xml version=\"1.0\"?>\n"
    "<properties>\n"
    "\t<out_max>\n"
    "\t\t<value>5.0000000000000002e-05</value>\n"
    "\t\t<unit>m</unit>\n"
    "\t</out_max>\n"
    "\t<out_offset>\n"
    "\t\t<value>0</value>\n"
    "\t\t<unit>m</unit>\n"
    "\t</out_offset>\n"
    "\t<out_inverted>true</out_inverted>\n"
    "\t<in_max>\n"
    "\t\t<value>5.1928500000000003e-05</value>\n"
    "\t\t<unit>m</unit>\n"
    "\t</in_max>\n"
    "\t<in_offset>\n"
    "\t\t<value>0</value>\n"
    "\t\t<unit>m</unit>\n"
    "\t</in_offset>\n"
    "\t<in_inverted>true</in_inverted>\n"
    "</properties>\n";

const char* const configuration_failed = "Could not configure external_z_axis_npoint input and output";

// The calls that reached the scan head, one line each: "put" and "get" for
// properties, the bare member for methods, then the arguments.
std::vector<std::string> scan_head_calls(const ozu_test::sim_controller& controller) {
    // Keeps the calls in the order calls_to returns them, so comparing the lines with an expected
    // list checks their sequence and number as well as their arguments.
    std::vector<std::string> lines;
    for (const auto& c : controller.calls_to("ScanHead")) {
        QStringList arguments;
        for (const auto& a : c.arguments) arguments << a.toString();
        const QString kind = c.kind == sim::call_kind::put ? "put " : c.kind == sim::call_kind::get ? "get " : "";
        lines.push_back((kind + c.member + "(" + arguments.join(", ") + ")").toStdString());
    }
    return lines;
}

// The output on signal 12 comes first, the input on signal 10 second. Within each half the values
// are written and then read back: five and five for the output, whose inversion is a property, and
// four and four for the input, which has no inversion call.
const std::vector<std::string> accepted_configuration{
    "SetCalibrationSignalName(12, npoint out)",
    "SetCalibrationSignalUnit(12, m)",
    "SetCalibrationSignalMax(12, 5e-05)",
    "SetCalibrationSignalOffset(12, 0)",
    "put InvertedUserOutput2(true)",
    "GetCalibrationSignalName(12)",
    "GetCalibrationSignalUnit(12)",
    "GetCalibrationSignalMax(12)",
    "GetCalibrationSignalOffset(12)",
    "get InvertedUserOutput2()",
    "SetCalibrationSignalName(10, npoint sensor in)",
    "SetCalibrationSignalUnit(10, m)",
    "SetCalibrationSignalMax(10, 5.19285e-05)",
    "SetCalibrationSignalOffset(10, 0)",
    "GetCalibrationSignalName(10)",
    "GetCalibrationSignalUnit(10)",
    "GetCalibrationSignalMax(10)",
    "GetCalibrationSignalOffset(10)",
};

// Members are constructed in the order they are declared, whatever the constructor's list says.
// The time source and the controller therefore exist before com, com before scan_head, and
// scan_head before the axis that refers to it; destruction runs the other way. Moving a member can
// leave a reference to something not yet built.
struct z_axis_setup {
    explicit z_axis_setup(bool connect = true) : com([](const std::string&) {}), scan_head(com) {
        if (connect) com.connect();
        // Drops what was logged up to this point, connecting included, so scan_head_calls shows
        // just what the test itself causes.
        controller.server->calls().clear();
    }

    // Names the configuration file but does not create it. A test that calls init without write
    // first therefore starts from a missing file.
    std::filesystem::path file() const { return folder / "external_z_axis_npoint"; }
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

    // The error lines of the axis's logger while body ran.
    std::vector<std::string> errors_while(const std::function<void()>& body) const {
        std::vector<std::string> texts;
        for (const auto& r : ozu_test::records_logged_while("external_z_axis_npoint", log_level::error, body))
            texts.push_back(r.message);
        return texts;
    }

    std::shared_ptr<mt::instant_time_source> time = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source installed{time};
    ozu_test::temp_dir folder;
    ozu_test::sim_controller controller;
    com_core com;
    scan_head_core scan_head;
    external_z_axis_npoint axis{scan_head};
};

// The default document with one stretch of text replaced.
std::string document_with(const std::string& from, const std::string& to) {
    // The first match alone is replaced. "<value>0</value>" stands under both out_offset and
    // in_offset, so a caller has to include the tag in front of it to reach the second.
    std::string text = default_document;
    const auto at = text.find(from);
    // A search text that no longer fits the document stops the test here; otherwise it would go on
    // with the unchanged defaults.
    if (at == std::string::npos) throw std::logic_error("not in the default document: " + from);
    return text.replace(at, from.size(), to);
}

TEST(external_z_axis_npoint, first_init_writes_the_defaults_and_the_next_init_configures_the_controller) {
    z_axis_setup setup;
    EXPECT_FALSE(setup.axis.valid());

    // A missing file is logged as a failed parse and answered by writing the defaults. This init
    // ends there: nothing is sent to the controller and the axis stays invalid until a later init
    // or apply reads the file.
    const auto missing_file = setup.errors_while([&] { setup.axis.init(setup.file()); });
    EXPECT_EQ(missing_file, std::vector<std::string>{"Failed to parse xml " + setup.file().string()});
    EXPECT_EQ(ozu_test::read_file(setup.file()), default_document);
    EXPECT_FALSE(setup.axis.valid());
    EXPECT_TRUE(scan_head_calls(setup.controller).empty());

    const auto accepted = setup.errors_while([&] { setup.axis.init(setup.file()); });
    EXPECT_TRUE(accepted.empty());
    EXPECT_TRUE(setup.axis.valid());
    // Checks the read-backs too, since the axis becomes valid on the strength of what the
    // controller returns, not because the writes were accepted.
    EXPECT_EQ(scan_head_calls(setup.controller), accepted_configuration);
    EXPECT_EQ(setup.controller.server->calibration().signal(12).name, "npoint out");
    EXPECT_EQ(setup.controller.server->calibration().signal(10).max, 5.19285e-5);
    EXPECT_EQ(ozu_test::read_file(setup.file()), default_document);
}

TEST(external_z_axis_npoint, a_controller_that_does_not_give_back_every_value_makes_the_axis_invalid) {
    struct refusal_case {
        const char* what;
        bool connected;
        std::function<void(ozu_test::sim_controller&)> arrange;
    };
    // The controller accepts the calls in the first three cases but returns something else. Single
    // precision is enough for that: 5e-05 kept as a float is no longer the same double, so the
    // comparison behind valid() does not forgive such a difference.
    const std::vector<refusal_case> cases{
        {"max kept in single precision", true,
         [](ozu_test::sim_controller& c) {
             auto faults = c.server->calibration().faults();
             faults.single_precision_signals = true;
             c.server->calibration().set_faults(faults);
         }},
        {"input offset accepted without effect", true,
         [](ozu_test::sim_controller& c) {
             // The document asks for an offset of 0. The signal is first moved to 1e-6, so that
             // ignoring the write leaves a value that differs; a signal already at 0 would hide
             // the ignored call.
             c.server->calibration().set_signal_offset(10, 1e-6);
             c.server->faults().ignore_calls("ScanHead", "SetCalibrationSignalOffset");
         }},
        {"inversion accepted without effect", true,
         [](ozu_test::sim_controller& c) { c.server->faults().ignore_calls("ScanHead", "InvertedUserOutput2"); }},
        {"not connected", false, [](ozu_test::sim_controller&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        z_axis_setup setup(c.connected);
        setup.write(default_document);
        // The fault is set up after connecting and before init, so it affects the configuration
        // and not the connection.
        c.arrange(setup.controller);

        const auto errors = setup.errors_while([&] {
            EXPECT_NO_THROW(setup.axis.init(setup.file()));
            EXPECT_NO_THROW(setup.axis.apply());
        });
        EXPECT_FALSE(setup.axis.valid());
        // One error from init and one from apply. A refusal is reported once per attempt, however
        // many values differ, and neither call throws.
        EXPECT_EQ(errors, (std::vector<std::string>{configuration_failed, configuration_failed}));
        if (c.connected) {
            // All four steps run, twice: a refused output does not stop the input.
            std::vector<std::string> twice = accepted_configuration;
            // The list is the same as for an accepted configuration, so a value that reads back
            // wrongly does not cut short the remaining read-backs either.
            twice.insert(twice.end(), accepted_configuration.begin(), accepted_configuration.end());
            EXPECT_EQ(scan_head_calls(setup.controller), twice);
        } else {
            EXPECT_TRUE(scan_head_calls(setup.controller).empty());
        }
    }
}

TEST(external_z_axis_npoint, a_file_without_its_root_is_replaced_by_init_and_left_alone_by_apply) {
    for (const std::string broken : {"<properties><out_max>", "<settings/>", ""}) {
        SCOPED_TRACE(broken);
        z_axis_setup setup;
        setup.write(broken);
        // A document that parses but has another root is reported by the missing tag, without a
        // path. Text that does not parse, the empty file included, is reported with the path.
        const std::string expected_error = broken == "<settings/>" ? "Failed to parse xml missing tag properties"
                                                                   : "Failed to parse xml " + setup.file().string();

        // A valid state from an earlier apply must not survive a broken file.
        setup.write(default_document);
        setup.axis.init(setup.file());
        ASSERT_TRUE(setup.axis.valid());
        setup.write(broken);
        // Forgets the calls of the successful init above, so that the check for an empty list
        // further down speaks for the broken file alone.
        setup.controller.server->calls().clear();

        // apply reads and reports but does not repair: one error, no write and no backup message.
        // Replacing the file is left to init.
        EXPECT_EQ(setup.errors_while([&] { setup.axis.apply(); }), std::vector<std::string>{expected_error});
        EXPECT_FALSE(setup.axis.valid());
        EXPECT_EQ(ozu_test::read_file(setup.file()), broken);

        // The unreadable file is kept, byte for byte, before the defaults
        // take its place.
        setup.axis.out_max().set_value(4e-5, true);
        const std::filesystem::path backup = setup.folder / "external_z_axis_npoint.bak";
        // The parse error comes first, then the note about the backup, so the log tells where the
        // old content went.
        EXPECT_EQ(setup.errors_while([&] { setup.axis.init(setup.file()); }),
                  (std::vector<std::string>{expected_error, "init() unreadable file: " + setup.file().string() +
                                                                " kept as: " + backup.string()}));
        EXPECT_EQ(ozu_test::read_file(backup), broken);
        EXPECT_FALSE(setup.axis.valid());
        // What init writes is the present state of the axis, not a fixed text: out_max was set to
        // 4e-5 just before and appears as 4.0000000000000003e-05.
        EXPECT_EQ(ozu_test::read_file(setup.file()), document_with("5.0000000000000002e-05", "4.0000000000000003e-05"));
        // As with a missing file, the init that rewrites the document does not configure the
        // controller; the apply below does.
        EXPECT_TRUE(scan_head_calls(setup.controller).empty());

        // The rewritten file is found by the next apply.
        setup.axis.apply();
        EXPECT_TRUE(setup.axis.valid());
        EXPECT_EQ(setup.controller.server->calibration().signal(12).max, 4e-5);
    }
}

// An unreadable file that cannot be kept (a full disk) is worth more than
// the defaults: it stays as it is.
TEST(external_z_axis_npoint, an_unreadable_file_that_cannot_be_kept_is_left_as_it_is) {
    z_axis_setup setup;
    setup.write("<properties><out_max>");
    std::vector<std::string> errors;
    {
        // The failure is confined to this one init by the block, so the checks that follow run
        // with normal file access.
        const kelvora::kvostd::util::scoped_file_write_failure full_disk(0);
        errors = setup.errors_while([&] { setup.axis.init(setup.file()); });
    }
    // Asserted because the next line reads the second entry; the first is the parse error.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "init() unreadable file: " + setup.file().string() +
                             " could not be kept (No space left on device) and is left as it is");
    EXPECT_EQ(ozu_test::read_file(setup.file()), "<properties><out_max>");
    // The failed attempt must not leave a partial backup behind, which could be mistaken for the
    // kept file.
    EXPECT_FALSE(std::filesystem::exists(setup.folder / "external_z_axis_npoint.bak"));
    EXPECT_FALSE(setup.axis.valid());
}

TEST(external_z_axis_npoint, a_missing_value_ends_init_after_the_values_before_it_were_taken) {
    z_axis_setup setup;
    // The unit changes along with the value to show that the two are taken separately: 2.5e-05
    // with "um" stays 2.5e-05 and is not scaled.
    std::string text = document_with("<value>5.0000000000000002e-05</value>\n\t\t<unit>m</unit>",
                                     "<value>2.5e-05</value>\n\t\t<unit>um</unit>");
    // If the text is not found, find returns npos and replace throws std::out_of_range, so a wrong
    // search text ends the test instead of passing unnoticed.
    auto replace = [&](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace("<out_inverted>true</out_inverted>", "<out_inverted>Yes</out_inverted>");
    replace("<in_offset>\n\t\t<value>0</value>\n\t\t<unit>m</unit>",
            "<in_offset>\n\t\t<value>-1.5e-06</value>\n\t\t<unit>nm</unit>");
    // in_inverted is the last value in the document, so taking it out leaves the earlier ones to
    // be read before the gap is met.
    replace("\t<in_inverted>true</in_inverted>\n", "");
    // Set to the opposite of what "Yes" reads as, so the true found afterwards can only come from
    // the file.
    setup.axis.out_inverted().set_value(false, false);
    setup.write(text);

    // Unlike an unreadable file, which is logged and replaced, a document with its root but
    // without one of the values makes init throw.
    EXPECT_EQ(ozu_test::thrown_text([&] { setup.axis.init(setup.file()); }),
              "failed to parse xml missing tag in_inverted");
    EXPECT_TRUE(setup.axis.valid());
    EXPECT_EQ(setup.axis.out_max().get_value(), 2.5e-5);
    EXPECT_EQ(setup.axis.out_max().get_unit(), "um");
    EXPECT_TRUE(setup.axis.out_inverted().get_value());
    EXPECT_EQ(setup.axis.in_offset().get_value(), -1.5e-6);
    EXPECT_EQ(setup.axis.in_offset().get_unit(), "nm");
    // The controller is configured after the last value has been read, so a gap in the file leaves
    // it untouched. The file is not rewritten either, as the next check shows.
    EXPECT_TRUE(scan_head_calls(setup.controller).empty());
    EXPECT_EQ(ozu_test::read_file(setup.file()), text);
}

TEST(external_z_axis_npoint, booleans_read_true_for_the_texts_the_xml_library_takes_as_true) {
    struct switch_case {
        const char* text;
        bool value;
    };
    // Texts outside the accepted set, such as "on" or an empty element, read as false and raise no
    // error.
    for (const auto& c :
         {switch_case{"true", true}, switch_case{"1", true}, switch_case{"yes", true}, switch_case{"T", true},
          switch_case{"false", false}, switch_case{"0", false}, switch_case{"", false}, switch_case{"on", false}}) {
        SCOPED_TRACE(c.text);
        z_axis_setup setup;
        setup.write(document_with("<out_inverted>true</out_inverted>",
                                  std::string("<out_inverted>") + c.text + "</out_inverted>"));
        // The axis starts with out_inverted true, and the signal fires on a change alone. A text
        // that reads as true therefore gives 0 notifications and one that reads as false gives 1.
        int notified = 0;
        auto connection = setup.axis.out_inverted().value_changed().connect([&](const bool&) { ++notified; });
        setup.axis.init(setup.file());
        // The slot refers to the local counter, which is destroyed before setup. Disconnecting
        // ends the link while both still exist.
        connection.disconnect();
        EXPECT_EQ(setup.axis.out_inverted().get_value(), c.value);
        EXPECT_TRUE(setup.axis.valid());
        EXPECT_EQ(notified, c.value ? 0 : 1);
    }
}

TEST(external_z_axis_npoint, a_save_that_fails_is_logged_and_init_returns) {
    z_axis_setup setup;
    // The parent folder does not exist and init does not create it, so both the read and the
    // following save fail.
    const auto path = setup.folder / "missing" / "external_z_axis_npoint";
    const auto errors = setup.errors_while([&] { EXPECT_NO_THROW(setup.axis.init(path)); });
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to parse xml " + path.string(),
                                                "init() could not write " + path.string()}));
    EXPECT_FALSE(setup.axis.valid());
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(external_z_axis_npoint, the_file_round_trips_under_a_decimal_comma_locale) {
    z_axis_setup setup;
    OZU_WITH_DECIMAL_COMMA_LOCALE(locale);
    // Set before init, which finds no file and writes the present state, so this value is the one
    // that has to pass through the decimal-comma locale.
    setup.axis.in_offset().set_value(-2.5e-7, true);
    setup.axis.init(setup.file());
    EXPECT_EQ(
        ozu_test::read_file(setup.file()),
        document_with("<in_offset>\n\t\t<value>0</value>", "<in_offset>\n\t\t<value>-2.4999999999999999e-07</value>"));

    // A second axis starts from the defaults, where in_offset is 0, so -2.5e-7 can only have come
    // from the file. The offset in the controller is also its doing, since the first axis wrote
    // the file without configuring anything.
    external_z_axis_npoint other(setup.scan_head);
    other.init(setup.file());
    EXPECT_TRUE(other.valid());
    EXPECT_EQ(other.in_offset().get_value(), -2.5e-7);
    EXPECT_EQ(other.in_max().get_value(), 5.19285e-5);
    EXPECT_EQ(setup.controller.server->calibration().signal(10).offset, -2.5e-7);
}

}  // namespace
