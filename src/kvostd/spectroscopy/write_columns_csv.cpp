/*
 * Lays the columns out as rows of text in memory and hands the finished text to the file writer in
 * one call.
 */
#include "kvostd/spectroscopy/write_columns_csv.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <locale>
#include <sstream>

#include "kvostd/util/write_stream_to_file.h"

namespace kelvora::kvostd::spectroscopy {

void write_columns_csv(const std::string& path, const std::vector<std::vector<double>>& columns) {
    if (columns.empty()) return;

    // Columns of 3 and 1 values give three rows, the last two padded in the second column; columns
    // that are all empty give an empty text, still handed on.
    std::size_t rows = 0;
    for (const auto& column : columns) rows = std::max(rows, column.size());

    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c != 0) text << ',';
            if (i < columns[c].size())
                text << columns[c][i];
            else
                text << "NaN";
        }
        text << '\n';
    }

    util::write_stream_to_file(std::filesystem::path(path), text);
}

}  // namespace kelvora::kvostd::spectroscopy
