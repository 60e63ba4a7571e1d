#pragma once

// Writes the whole text of a string stream to a file, for the CSV exports.
//
// The file is replaced by exactly the stream's bytes (line ends stay as the
// stream holds them), whole or not at all (replace_file.h): a failed export
// leaves the previous file as it was. Exports run on worker threads whose callers expect no
// exception, so a file that cannot be opened or written is reported by the
// result instead: false, with the error line
//     "write_stream_to_file() could not write to <path>: <reason>"
// logged under "write_stream_to_file". Missing folders are not created.

#include <filesystem>
#include <sstream>

namespace kelvora::kvostd::util {

bool write_stream_to_file(const std::filesystem::path& path, const std::ostringstream& stream);
bool write_stream_to_file(const std::filesystem::path& path, const std::stringstream& stream);

}  // namespace kelvora::kvostd::util
