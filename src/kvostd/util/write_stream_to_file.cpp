#include "kvostd/util/write_stream_to_file.h"

#include <fstream>
#include <string>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::util {

namespace {

bool write_text_to_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (file) return true;
    }
    log(log_level::error, "write_stream_to_file", "write_stream_to_file() could not write to " + path.string());
    return false;
}

}  // namespace

bool write_stream_to_file(const std::filesystem::path& path, const std::ostringstream& stream) {
    return write_text_to_file(path, stream.str());
}

bool write_stream_to_file(const std::filesystem::path& path, const std::stringstream& stream) {
    return write_text_to_file(path, stream.str());
}

}  // namespace kelvora::kvostd::util
