#pragma once

// Writes columns of numbers as a CSV file, for the curve and histogram
// exports.
//
// Row i holds the i-th value of every column, separated by "," and ended by
// "\n"; a column shorter than the longest one is padded with "NaN". Numbers
// have six significant digits in fixed or scientific notation as "%g"
// chooses ("1.5", "1e-07"), always with a decimal point whatever the
// process locale. There is no header row.
//
// Without columns no file is created. Otherwise the file at the UTF-8 path
// is replaced; a file that cannot be written is logged by the file writer
// and otherwise ignored: exports run on workers whose callers learn nothing
// of the outcome.

#include <string>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

void write_columns_csv(const std::string& path, const std::vector<std::vector<double>>& columns);

}  // namespace kelvora::kvostd::spectroscopy
