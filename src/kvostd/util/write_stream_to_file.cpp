/*
 * Both overloads take the stream's text with str() and pass it to one helper, which turns the
 * error code of replace_file into a logged line and a bool.
 */
#include "kvostd/util/write_stream_to_file.h"

#include <string>

#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"

namespace kelvora::kvostd::util {

namespace {

bool write_text_to_file(const std::filesystem::path& path, const std::string& text) {
    const std::error_code error = replace_file(path, text);
    if (!error) return true;
    log(log_level::error, "write_stream_to_file", "write_stream_to_file() " + could_not_write_to(path, error));
    return false;
}

}  // namespace

bool write_stream_to_file(const std::filesystem::path& path, const std::ostringstream& stream) {
    return write_text_to_file(path, stream.str());
}

// str() ignores the read position, so a stream that was partly read is still written in full.
bool write_stream_to_file(const std::filesystem::path& path, const std::stringstream& stream) {
    return write_text_to_file(path, stream.str());
}

}  // namespace kelvora::kvostd::util
