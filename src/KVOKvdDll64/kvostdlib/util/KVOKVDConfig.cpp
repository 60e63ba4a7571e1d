#include "kvostdlib/util/KVOKVDConfig.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/HeaderDecoding.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora::kvostdlib::util {

namespace {

// Ends the text header; fixed by the file format.
constexpr std::array<char, 2> kMarker = {'#', '!'};

// Chunk size of the marker scan: the scan never holds more of the file.
constexpr std::streamoff kScanChunk = 1000;

// Offset of the first byte after the first marker of the file, or nothing.
// Leaves the stream position unspecified.
std::optional<std::streamoff> FindHeaderEnd(std::istream& stream) {
    std::array<char, kScanChunk> chunk;
    chunk.fill(' ');
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (!stream || size < 0) return std::nullopt;

    // The previous chunk ended with the marker's first byte.
    bool split = false;
    for (;;) {
        const std::streamoff current = stream.tellg();
        const std::streamoff rest = size - current;
        // One byte left still completes a marker split at the chunk boundary;
        // otherwise fewer than two bytes cannot hold one.
        if (current < 0 || rest < (split ? 1 : 2)) return std::nullopt;
        const std::streamoff count = std::min(rest, kScanChunk);
        stream.read(chunk.data(), static_cast<std::streamsize>(count));
        if (stream.gcount() != count) return std::nullopt;

        // The split test goes first: a marker that starts in the previous
        // chunk comes before any marker inside this one.
        if (split && chunk[0] == kMarker[1]) return current + 1;
        const auto end = chunk.begin() + count;
        const auto found = std::search(chunk.begin(), end, kMarker.begin(), kMarker.end());
        if (found != end) return current + (found - chunk.begin()) + 2;
        split = *(end - 1) == kMarker[0];
        if (!stream.good()) return std::nullopt;
    }
}

}  // namespace

bool CKVOKVDConfig::ReadHeader(std::istream& stream, const std::atomic<bool>& cancel) {
    const std::optional<std::streamoff> end = FindHeaderEnd(stream);
    if (!end) return false;
    stream.seekg(0, std::ios::beg);
    const std::streamoff header_size = *end - 2;
    if (header_size == 0) return false;
    // The decoder counts bytes in 32 bits; a larger "header" is not a kvd
    // header and must not be cut short silently.
    if (header_size > std::numeric_limits<std::int32_t>::max()) {
        BOOST_THROW_EXCEPTION(CKVOFileBadContentException()
                              << tag_filename(string::ToUtf8(GetFileName()))
                              << tag_reason("a header of " + std::to_string(header_size) + " bytes is larger than " +
                                            std::to_string(std::numeric_limits<std::int32_t>::max()) + " bytes"));
    }

    std::vector<char> bytes(static_cast<std::size_t>(header_size));
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (stream.gcount() != header_size) return false;
    std::u16string text;
    string::AppendAnalyzed(text, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ini_content_.Parse(string::ToUtf8(text), cancel);

    stream.seekg(*end, std::ios::beg);
    return true;
}

void CKVOKVDConfig::Clear() {
    const std::atomic<bool> no_cancel{false};
    ini_content_.Parse(std::string(), no_cancel);
}

}  // namespace kelvora::kvostdlib::util
