/*
 * Checks how named measurements are kept in an experiment's in-memory list and how one measurement
 * is written to, and read back from, a folder under its own name. The first tests stay in memory
 * and cover lookup by name, the current measurement and the shared info list. The later ones work
 * in temporary directories: a name becomes a folder path, and to_xml and from_xml then work on
 * that folder, with name validation ahead of both. Failures show up as exceptions, as null results
 * or as log records, so several tests run a call inside a log-capturing helper and check both
 * sides.
 */
#include "application/my_ozu_measurement.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/measurement_folder.h"
#include "application/my_ozu_experiment.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::spectroscopy::spectroscopy_measurement_info;
using kelvora::kvostd::util::log_level;
using namespace kelvora::my_ozu::application;

// Flattens the list in storage order, so one comparison checks the order as well as the members.
std::vector<std::string> names_of(const my_ozu_experiment& experiment) {
    std::vector<std::string> names;
    for (const auto& m : experiment.measurements_) names.push_back(m->name_);
    return names;
}

TEST(MyOzuExperimentTest, AddsFindsAndMakesCurrentByExactName) {
    my_ozu_experiment experiment;
    // Selecting a name that is not in the list changes nothing, so the current measurement stays
    // null here.
    experiment.set_current_measurement("a");
    EXPECT_EQ(experiment.current_measurement(), nullptr);

    const auto a = experiment.add_measurement("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->empty());
    // Adding does not select; the current measurement stays null until set_current_measurement
    // names one that exists.
    EXPECT_EQ(experiment.current_measurement(), nullptr);
    const auto b = experiment.add_measurement("B");
    experiment.set_current_measurement("a");
    EXPECT_EQ(experiment.current_measurement(), a);

    // A second add under a taken name returns null and leaves the list and the selection as they
    // were.
    EXPECT_EQ(experiment.add_measurement("a"), nullptr);
    EXPECT_EQ(names_of(experiment), (std::vector<std::string>{"a", "B"}));
    EXPECT_EQ(experiment.current_measurement(), a);
    // Lookup is case-sensitive: the list holds "B", so "b" is not found.
    EXPECT_FALSE(experiment.has_measurement("b"));
    EXPECT_EQ(experiment.find_measurement("B"), b);

    experiment.set_current_measurement("unknown");
    EXPECT_TRUE(experiment.is_current_measurement("a"));
    EXPECT_FALSE(experiment.is_current_measurement("B"));

    // Loading appends as it finds, duplicates included; the first one wins.
    const auto second_a = std::make_shared<my_ozu_measurement>("a");
    // append_measurement has no duplicate check, unlike add_measurement, so the count goes from 2
    // to 3.
    experiment.append_measurement(second_a);
    EXPECT_EQ(experiment.measurement_count(), 3u);
    EXPECT_EQ(experiment.find_measurement("a"), a);
}

TEST(MyOzuMeasurementTest, HandsOutItsOwnListAndNullPastTheEnd) {
    my_ozu_measurement measurement("m");
    // The list is shared with the measurement, so the push below is seen through empty() and
    // measurement_info().
    const auto list = measurement.measurement_info_list();
    const auto info = std::make_shared<spectroscopy_measurement_info>();
    list->push_back(info);
    EXPECT_FALSE(measurement.empty());
    EXPECT_EQ(measurement.measurement_info(0), info);
    EXPECT_EQ(measurement.measurement_info(1), nullptr);
    // The largest 64-bit index would slip through a bounds check that adds 1 to it first, since
    // the sum wraps to 0.
    EXPECT_EQ(measurement.measurement_info(~std::uint64_t{0}), nullptr);
}

TEST(MeasurementFolderTest, NamesDecodeFromUtf8AndBack) {
    ozu_test::temp_dir experiment;
    const std::string name = "Messung-\xC3\xA4\xC3\x9F";
    const fs::path folder = prepare_measurement_folder_path(experiment.path(), name);
    EXPECT_EQ(folder.parent_path(), experiment.path());
    // native() exposes the stored bytes; comparing them with a std::string relies on a platform
    // whose paths use char.
    EXPECT_EQ(folder.filename().native(), name);
    EXPECT_EQ(kelvora::kvostd::util::path_to_utf8(folder.filename()), name);
    // Preparing the path only computes it; to_xml is what creates the folder.
    EXPECT_FALSE(fs::exists(folder));

    try {
        // The byte 0xff cannot occur in well-formed UTF-8, so the decoding has to fail.
        prepare_measurement_folder_path(experiment.path(), "\xff");
        ADD_FAILURE() << "no error";
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string(e.what()), "bad conversion");
    }
}

TEST(MeasurementFolderTest, RefusesNamesThatLeaveTheExperimentFolder) {
    ozu_test::temp_dir root;
    const fs::path experiment_folder = root / "experiment";
    fs::create_directory(experiment_folder);
    // "a/.." is the subtle entry: it resolves back to the experiment folder itself. The NUL entry
    // needs its explicit length of 3, because a plain literal would end after "a", which is a
    // valid name.
    const std::vector<std::string> unsafe = {"",  ".",   "..",  "../x", "x/../../y", "/x", "\\x", "C:x",
                                             "..\\x", "a/..", std::string("a\0b", 3)};
    for (const auto& name : unsafe) {
        EXPECT_FALSE(is_valid_measurement_name(name)) << name;
        my_ozu_experiment experiment;
        try {
            experiment.add_measurement(name);
            ADD_FAILURE() << "no error for " << name;
        } catch (const std::invalid_argument& e) {
            // what() ends at a NUL inside the name.
            EXPECT_STREQ(e.what(), ("Invalid measurement name '" + name + "'.").c_str());
        }
        EXPECT_EQ(experiment.measurement_count(), 0u);
        // The constructor accepts the bad name; it is to_xml that refuses it, before anything is
        // written.
        my_ozu_measurement measurement(name);
        EXPECT_THROW(measurement.to_xml(experiment_folder), std::invalid_argument) << name;
        std::shared_ptr<my_ozu_measurement> loaded;
        // A null result alone would not tell a refused name from a folder that could not be read;
        // the single record does.
        const auto logged = ozu_test::records_logged_while("my_ozu_measurement", log_level::error, [&] {
            loaded = my_ozu_measurement::from_xml(experiment_folder, name);
        });
        EXPECT_EQ(loaded, nullptr);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].message, "my_ozu_measurement::from_xml() invalid measurement name " + name);
    }
    // Nothing appeared beside or inside the experiment folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator{}), 1);
    EXPECT_TRUE(fs::is_empty(experiment_folder));

    // "..." is no parent reference, and "ab:c" has two letters before the colon, unlike the drive
    // form "C:x".
    for (const std::string name : {"a/b", "a..b", "...", "ab:c", "a\\b"}) EXPECT_TRUE(is_valid_measurement_name(name)) << name;
    my_ozu_measurement nested("a/b");
    nested.to_xml(experiment_folder);
    EXPECT_TRUE(fs::exists(experiment_folder / "a" / "b" / "spec_maps"));
    ASSERT_NE(my_ozu_measurement::from_xml(experiment_folder, "a/b"), nullptr);
}

TEST(MyOzuMeasurementTest, WritesIntoItsFolderAndReadsBack) {
    ozu_test::temp_dir experiment;
    my_ozu_measurement written("m1");
    written.measurement_info_list()->push_back(std::make_shared<spectroscopy_measurement_info>());
    written.to_xml(experiment.path());
    EXPECT_TRUE(fs::is_regular_file(experiment / "m1" / "spec_maps"));
    EXPECT_TRUE(fs::is_regular_file(experiment / "m1" / "measurement"));

    const auto read = my_ozu_measurement::from_xml(experiment.path(), "m1");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->name_, "m1");
    ASSERT_EQ(read->measurement_info_list()->size(), 1u);
    // Reading builds new objects, so the entries are compared by value and not by pointer.
    EXPECT_EQ(*read->measurement_info(0), *written.measurement_info(0));
}

TEST(MyOzuMeasurementTest, MissingFoldersAndFilesAreLoggedOrThrown) {
    ozu_test::temp_dir experiment;
    const std::string folder_message =
        "application::prepare_measurement_folder_path() cannot prepare path, it must be a folder";
    const fs::path missing = experiment / "missing";
    // Writing and reading both prepare the path first, so a missing experiment folder gives the
    // same exception text either way.
    for (const bool writing : {true, false}) {
        std::string what;
        const auto logged = ozu_test::everything_logged_while([&] {
            try {
                if (writing)
                    my_ozu_measurement("m").to_xml(missing);
                else
                    my_ozu_measurement::from_xml(missing, "m");
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
        });
        EXPECT_EQ(what, folder_message);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged[0].logger_name, "kvostd");
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(logged[0].message.rfind("Exception - ", 0), 0u);
    }
    // to_xml creates the measurement's folder but not the experiment folder above it.
    EXPECT_FALSE(fs::exists(missing));

    // A measurement folder without "spec_maps": the reader's line, then ours.
    fs::create_directory(experiment / "m");
    // Starts non-null, so the null check below shows that from_xml really returned null.
    std::shared_ptr<my_ozu_measurement> read = std::make_shared<my_ozu_measurement>("x");
    const auto logged = ozu_test::everything_logged_while([&] { read = my_ozu_measurement::from_xml(experiment.path(), "m"); });
    EXPECT_EQ(read, nullptr);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].logger_name, "spectroscopy_measurement_info");
    EXPECT_EQ(logged[0].level, log_level::error);
    EXPECT_EQ(logged[1].logger_name, "my_ozu_measurement");
    EXPECT_EQ(logged[1].level, log_level::error);
    EXPECT_EQ(logged[1].message, "from_xml() spectroscopy_measurement_info_list_sptr is nullptr; measurement_folder = " +
                                     (experiment / "m").string());

    // Malformed information files pass the reader's exception on.
    my_ozu_measurement("m").to_xml(experiment.path());
    { std::ofstream(experiment / "m" / "spec_maps") << "<broken"; }
    // A spec_maps that does not parse throws, whereas the missing one above gave null.
    EXPECT_THROW(my_ozu_measurement::from_xml(experiment.path(), "m"), std::runtime_error);
}

}  // namespace
