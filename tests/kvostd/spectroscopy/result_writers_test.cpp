// The two result-file collectors: writer_data_scalar and
// writer_data_aggregation.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/writer_data_aggregation.h"
#include "kvostd/spectroscopy/writer_data_scalar.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "support/decimal_comma_locale.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::spectroscopy::data_provider_aggregation;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::spectroscopy::writer_data_aggregation;
using kelvora::kvostd::spectroscopy::writer_data_scalar;
using kelvora::kvostd::util::unit;
using phase = data_set::phase;
using signal = data_set::signal;

// The writers take their path as a wide string, so each test path passes through here.
std::wstring wide(const std::filesystem::path& path) {
    return kelvora::kvostd::util::utf8_to_wide(path.string());
}

// The scalar provider's signals, driven by hand, with both writers and the
// aggregation provider behind it.
struct chain {
    // A signal emitted on the scalar provider reaches the scalar writer directly, and the
    // aggregation writer by way of the aggregation provider.
    chain() {
        aggregation->set_source(*scalar);
        scalar_writer.set_source(*scalar);
        aggregation_writer.set_source(*aggregation);
    }

    // Emits a finished value. Each such value adds one row to the scalar file and one average to
    // the aggregation file.
    void update(std::size_t line, double value, const std::string& name = "Slope", phase p = phase::forward,
                unit u = {unit::newton_per_meter}) {
        scalar->value_updated_.emit(line, value, u, p, signal::deflection, name, nullptr);
    }
    // Emits a value of a calculation that is still running. Unlike update, it adds a row or an
    // average only until finish is called, and again after a reset.
    void line_value(std::size_t line, double value, const std::string& name = "Slope", phase p = phase::forward) {
        scalar->line_value_.emit(line, value, unit{unit::newton_per_meter}, p, signal::deflection, name, nullptr);
    }
    void finish(const std::string& name = "Slope", phase p = phase::forward) {
        scalar->calculation_finished_.emit(p, signal::deflection, name, nullptr);
    }

    // The providers are held by pointer so that a test can destroy them while the writers, which
    // are plain members, live on.
    std::unique_ptr<data_provider_scalar> scalar = std::make_unique<data_provider_scalar>();
    std::unique_ptr<data_provider_aggregation> aggregation = std::make_unique<data_provider_aggregation>();
    writer_data_scalar scalar_writer;
    writer_data_aggregation aggregation_writer;
};

// The expected file for a single row. The value is passed as text because its exact digits are
// part of the check. The signal is fixed at 0, which is what deflection is written as.
std::string scalar_file(std::size_t line, const char* value, int unit_type, int p, const char* name) {
    return "<?xml version=\"1.0\"?>\n<data_scalar>\n\t<data_to_write_>\n\t\t<element>\n\t\t\t<line_>" +
           std::to_string(line) + "</line_>\n\t\t\t<value_>" + value + "</value_>\n\t\t\t<unit_>\n\t\t\t\t<type_>" +
           std::to_string(unit_type) + "</type_>\n\t\t\t</unit_>\n\t\t\t<p_>" + std::to_string(p) +
           "</p_>\n\t\t\t<s_>0</s_>\n\t\t\t<calc_name_>" + name +
           "</calc_name_>\n\t\t</element>\n\t</data_to_write_>\n</data_scalar>\n";
}

TEST(ResultWriters, FilesHaveTheirExactBytesAlsoUnderADecimalCommaLocale) {
    // Without any value a writer still produces a well-formed file whose container element is
    // empty.
    const std::string empty_scalar = "<?xml version=\"1.0\"?>\n<data_scalar>\n\t<data_to_write_ />\n</data_scalar>\n";
    const std::string empty_aggregation = "<?xml version=\"1.0\"?>\n<aggregation_results />\n";
    // Both averages reference the same record, read when the file is
    // written: they show the mean and spread of {2, 4}.
    const std::string calculator =
        "\t\t<calculator>\n\t\t\t<calc_name_>Slope</calc_name_>\n\t\t\t<p_>1</p_>\n\t\t\t<s_>0</s_>\n"
        "\t\t\t<data_>\n\t\t\t\t<mean_>3</mean_>\n\t\t\t\t<std_deviation_>1.4142135623730951</std_deviation_>\n"
        "\t\t\t</data_>\n\t\t\t<unit_>\n\t\t\t\t<type_>4</type_>\n\t\t\t</unit_>\n\t\t</calculator>\n";
    // Two updates give two entries, though both describe one record. The spread divides by n - 1:
    // for {2, 4} the mean is 3, the squares add up to 1 + 1 = 2, and the root of 2 / 1 is
    // 1.4142135623730951.
    const std::string two_averages = "<?xml version=\"1.0\"?>\n<aggregation_results>\n\t<Average>\n" + calculator +
                                     calculator + "\t</Average>\n</aggregation_results>\n";

    // Runs once under the default locale and once under one with a decimal comma. The directory
    // and the chains are created inside, so the second run starts without files or values from the
    // first.
    const auto run = [&] {
        ozu_test::temp_dir dir;
        chain c;
        c.scalar_writer.write(wide(dir / "scalar_data_0"));
        c.aggregation_writer.write(wide(dir / "aggregation_data_0"));
        EXPECT_EQ(ozu_test::read_file_if_present(dir / "scalar_data_0"), empty_scalar);
        EXPECT_EQ(ozu_test::read_file_if_present(dir / "aggregation_data_0"), empty_aggregation);

        chain scalar;
        // 0.1 has no exact binary form, and with 17 significant digits it reads
        // 0.10000000000000001. That many digits are enough to get the same double back when the
        // file is read.
        scalar.scalar->value_updated_.emit(12, 0.1, unit{unit::newton_per_meter}, phase::backward, signal::deflection,
                                           "Slope", nullptr);
        scalar.scalar_writer.write(wide(dir / "scalar_data_1"));
        EXPECT_EQ(ozu_test::read_file_if_present(dir / "scalar_data_1"),
                  scalar_file(12, "0.10000000000000001", 4, 1, "Slope"));

        chain aggregation;
        aggregation.update(0, 2.0, "Slope", phase::backward);
        aggregation.update(1, 4.0, "Slope", phase::backward);
        aggregation.aggregation_writer.write(wide(dir / "aggregation_data_1"));
        EXPECT_EQ(ozu_test::read_file_if_present(dir / "aggregation_data_1"), two_averages);
    };

    run();
    // Created only after the first run, so the bytes are checked even on a machine without such a
    // locale. The object stays alive until the test ends and so covers the second run.
    ozu_test::decimal_comma_locale comma;
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
    run();
}

// "<calculator name> <value>" of every scalar row, or "<calculator name>
// <mean>" of every written average.
std::vector<std::string> written_rows(const std::filesystem::path& path, bool aggregation) {
    // A file that cannot be loaded fails the test but does not stop it. The document is then
    // empty, pugixml hands out null nodes for the missing children, and the list of rows stays
    // empty.
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(path.c_str())) << path;
    std::vector<std::string> rows;
    if (aggregation) {
        for (const auto& group : document.child("aggregation_results").children()) {
            // Loops over children of any name, so an unexpected element beside the averages is
            // noticed too.
            EXPECT_STREQ(group.name(), "Average");
            for (const auto& e : group.children("calculator"))
                rows.push_back(std::string(e.child_value("calc_name_")) + " " + e.child("data_").child_value("mean_"));
        }
    } else {
        for (const auto& e : document.child("data_scalar").child("data_to_write_").children("element"))
            rows.push_back(std::string(e.child_value("calc_name_")) + " " + e.child_value("value_"));
    }
    return rows;
}

TEST(ResultWriters, LineValuesAreCollectedUntilTheCalculationFinishesAndAgainAfterAReset) {
    using rows = std::vector<std::string>;
    struct writer_case {
        const char* what;
        bool aggregation;
        // What each step leaves in the file. Every average shows the mean of
        // the values its record holds when the file is written, also of
        // line values its calculator has not recomputed yet, and never one
        // of values a reset dropped.
        rows loading, after_finish, after_reset;
    };
    // Worked through for Slope: the first file holds 1 and 3, mean 2. The line value 4 arrives
    // after the finish and gets neither a row nor an average of its own, but it does enter the
    // record. With the update 5 the mean becomes (1 + 3 + 4 + 5) / 4 = 3.25, shown by all three
    // Slope averages.
    const writer_case cases[] = {
        {"scalar",
         false,
         {"Slope 1", "Minimum 2", "Slope 3"},
         {"Slope 1", "Minimum 2", "Slope 3", "Slope 5"},
         {"Slope 6"}},
        {"aggregation",
         true,
         {"Slope 2", "Minimum 2", "Slope 2"},
         {"Slope 3.25", "Minimum 2", "Slope 3.25", "Slope 3.25"},
         {"Slope 6"}},
    };
    for (const auto& w : cases) {
        SCOPED_TRACE(w.what);
        ozu_test::temp_dir dir;
        chain c;
        // Writes one file per step under its own name and reads it back, through whichever writer
        // the case is about.
        const auto file = [&](const char* name) {
            const auto path = dir / name;
            if (w.aggregation)
                c.aggregation_writer.write(wide(path));
            else
                c.scalar_writer.write(wide(path));
            return written_rows(path, w.aggregation);
        };

        c.update(0, 1.0);
        c.update(0, 2.0, "Minimum");
        // The calculation has not finished, so this value counts as a row of its own.
        c.line_value(1, 3.0);
        EXPECT_EQ(file("loading"), w.loading);

        // From here on, line values of this calculation add no rows, while updates still do.
        c.finish();
        c.line_value(2, 4.0);
        c.update(3, 5.0);
        // Writing does not change what was collected.
        EXPECT_EQ(file("after_finish"), w.after_finish);
        EXPECT_EQ(file("after_finish_again"), w.after_finish);

        // The reset drops the collected rows and also lifts the effect of the finish, so the line
        // value 6 below is collected again. It stands alone in its record, hence the mean of 6.
        c.scalar->values_reset_.emit();
        EXPECT_EQ(file("after_reset_empty"), rows{});
        c.line_value(4, 6.0);
        EXPECT_EQ(file("after_reset"), w.after_reset);
    }
}

TEST(ResultWriters, AnAverageOfNoValueHasNoMeanAndOneOfFewerThanTwoNoSpread) {
    struct average_case {
        const char* what;
        std::function<void(chain&)> collect;
        // "<mean> <standard deviation>" of every written average.
        std::vector<std::string> written;
    };
    // Shared starting point of the cases: two averages over one record with the values 2 and 4.
    const auto grid_of_two = [](chain& c) {
        c.update(0, 2.0);
        c.update(1, 4.0);
    };
    const std::vector<average_case> cases = {
        {"two values", grid_of_two, {"3 1.4142135623730951", "3 1.4142135623730951"}},
        // The calculator keeps the earlier grid's spread; the file must not.
        {"one value after a grid of two",
         [&](chain& c) {
             grid_of_two(c);
             c.scalar->values_reset_.emit();
             // With a single value the divisor n - 1 is zero, so the spread is written as nan
             // while the mean is 5. The two averages from before the reset are gone.
             c.update(0, 5.0);
         },
         {"5 nan"}},
        // The curves of a recalculation without a value: the averages
        // collected before have none left.
        {"no value left after a recalculation",
         [&](chain& c) {
             grid_of_two(c);
             // Starting a calculation again empties the record but keeps the two averages that
             // refer to it. The NaN that follows counts neither as a value nor as a further
             // average, so both entries remain and show nan for mean and spread.
             c.scalar->calculation_started_.emit(phase::forward, signal::deflection, "Slope", nullptr);
             c.line_value(0, std::numeric_limits<double>::quiet_NaN());
             c.finish();
         },
         {"nan nan", "nan nan"}},
    };
    for (const auto& a : cases) {
        SCOPED_TRACE(a.what);
        ozu_test::temp_dir dir;
        chain c;
        a.collect(c);
        c.aggregation_writer.write(wide(dir / "aggregation_data_0"));
        pugi::xml_document document;
        // Stops the test here if the file cannot be read, since the comparison below would then
        // only repeat that failure.
        ASSERT_TRUE(document.load_file((dir / "aggregation_data_0").c_str()));
        std::vector<std::string> written;
        for (const auto& e : document.child("aggregation_results").child("Average").children("calculator"))
            written.push_back(std::string(e.child("data_").child_value("mean_")) + " " +
                              e.child("data_").child_value("std_deviation_"));
        EXPECT_EQ(written, a.written);
    }
}

TEST(ResultWriters, AScalarFileWhoseFolderIsMissingOrAFileThrows) {
    ozu_test::temp_dir dir;
    // The stream is a temporary, so the file is closed and on disk by the end of this statement.
    std::ofstream(dir / "plain_file") << "x";
    chain c;
    c.update(0, 1.0);
    struct failure {
        std::filesystem::path path;
        std::string message;
    };
    for (const auto& f :
         {failure{dir / "missing" / "scalar_data_1",
                  "ERROR parent of path " + (dir / "missing" / "scalar_data_1").string() + " does not exist"},
          failure{dir / "plain_file" / "scalar_data_1",
                  "ERROR parent of path " + (dir / "plain_file" / "scalar_data_1").string() + " is not a directory"}}) {
        SCOPED_TRACE(f.path);
        // Caught by hand instead of with EXPECT_THROW because the text must match too: a missing
        // parent and a parent that is a file are reported differently.
        try {
            c.scalar_writer.write(wide(f.path));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), f.message);
        }
        // For the second path a plain file stands where a folder is needed. exists treats that as
        // not found and returns false instead of throwing.
        EXPECT_FALSE(std::filesystem::exists(f.path));
    }
}

// The two writers differ here: the scalar writer throws when its folder is missing, while this one
// logs a single error and returns normally. A caller cannot learn of the failure from an
// exception.
TEST(ResultWriters, AnAggregationFileThatCannotBeWrittenIsLoggedAndWriteReturns) {
    using kelvora::kvostd::util::log_level;
    ozu_test::temp_dir dir;
    const auto path = dir / "missing" / "aggregation_data_1";
    chain c;
    c.update(0, 1.0);

    const auto records = ozu_test::records_logged_while(
        "writer_data_aggregation", log_level::error, [&] { EXPECT_NO_THROW(c.aggregation_writer.write(wide(path))); });

    // The writer does not create the missing folder either.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Must end the test when the count differs, because the next check reads records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "writer_data_aggregation::write() could not write to " + path.string() + ": No such file or directory");
}

TEST(ResultWriters, CollectedAveragesOutliveTheProviders) {
    ozu_test::temp_dir dir;
    chain c;
    c.update(0, 2.0);
    c.update(1, 4.0, "Minimum", phase::backward);
    // The aggregation provider goes before the scalar provider it listens to. Both writers then
    // have to write from what they hold themselves, including the records that the averages refer
    // to.
    c.aggregation.reset();
    c.scalar.reset();

    c.aggregation_writer.write(wide(dir / "aggregation"));
    c.scalar_writer.write(wide(dir / "scalar"));

    EXPECT_EQ(written_rows(dir / "aggregation", true), (std::vector<std::string>{"Slope 2", "Minimum 4"}));
    EXPECT_EQ(written_rows(dir / "scalar", false), (std::vector<std::string>{"Slope 2", "Minimum 4"}));
}

TEST(ResultWriters, ARebuiltProviderLeavesTheCollectedRecordsReadable) {
    ozu_test::temp_dir dir;
    chain c;
    c.update(0, 2.0);
    // Connecting the provider a second time makes it start over, while the average collected
    // before still refers to its earlier record. That record must stay readable and keep its value
    // 2.
    c.aggregation->set_source(*c.scalar);

    c.aggregation_writer.write(wide(dir / "aggregation"));

    EXPECT_EQ(written_rows(dir / "aggregation", true), (std::vector<std::string>{"Slope 2"}));
}

}  // namespace
