/*
 * Runs write_columns_csv on small sets of columns and compares the complete file text. One case
 * table serves two tests, with and without a decimal-comma locale, and a third test covers an
 * earlier file and a missing folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/write_columns_csv.h"
#include "support/decimal_comma_locale.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::spectroscopy::write_columns_csv;

// Keeps "no file" apart from "empty file": no columns give nullopt, two empty columns give "". The
// text is read while dir is still alive.
std::optional<std::string> written(const std::vector<std::vector<double>>& columns) {
    ozu_test::temp_dir dir;
    const auto path = dir / "columns.csv";
    write_columns_csv(path.string(), columns);
    if (!std::filesystem::exists(path)) return std::nullopt;
    return ozu_test::read_file(path);
}

struct csv_case {
    const char* name;
    std::vector<std::vector<double>> columns;
    std::optional<std::string> expected;  // nullopt: no file
};

const std::vector<csv_case>& csv_cases() {
    // The longest column sets the number of rows, and shorter ones are filled with NaN, so {}
    // beside {7} gives "NaN,7". With six significant digits 1234567 becomes 1.23457e+06.
    static const std::vector<csv_case> cases = {
        {"shorter column padded", {{1.5, 2, 1e-7}, {4, 5}}, "1.5,4\n2,5\n1e-07,NaN\n"},
        {"six significant digits",
         {{123456789.0, -0.000123456789, 1234567}},
         "1.23457e+08\n-0.000123457\n1.23457e+06\n"},
        {"first column shorter", {{}, {7}}, "NaN,7\n"},
        {"no columns", {}, std::nullopt},
        {"only empty columns", {{}, {}}, ""},
    };
    return cases;
}

void expect_every_case() {
    for (const auto& c : csv_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.columns), c.expected);
    }
}

TEST(WriteColumnsCsv, RowsOfColumnsPaddedWithNaN) {
    expect_every_case();
}

TEST(WriteColumnsCsv, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    expect_every_case();
}

TEST(WriteColumnsCsv, ReplacesAnEarlierFileAndPassesOverOneItCannotWrite) {
    ozu_test::temp_dir dir;
    const auto path = dir / "columns.csv";
    // Longer than the new text, so a write that did not truncate would leave a visible tail.
    std::ofstream(path) << "a much longer earlier content\n";
    write_columns_csv(path.string(), {{1}});
    EXPECT_EQ(ozu_test::read_file(path), "1\n");

    const auto unreachable = dir / "missing folder" / "columns.csv";
    EXPECT_NO_THROW(write_columns_csv(unreachable.string(), {{1}}));
    EXPECT_FALSE(std::filesystem::exists(unreachable));
}

}  // namespace
