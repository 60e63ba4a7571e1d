#include "kvostdlib/util/KVOKVDConfig.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Where byte `at` of the header `text` stands: the section of the last
// section line before it, and the key of its own line when that line is a
// key line up to there. Either is empty when there is none.
std::pair<std::string, std::string> PlaceInHeader(std::string_view text, std::size_t at) {
    std::string section;
    std::size_t cursor = 0;
    for (;;) {
        const std::size_t end = text.find('\n', cursor);
        if (end == std::string_view::npos || end >= at) break;
        std::string_view line = text.substr(cursor, end - cursor);
        const std::size_t last = line.find_last_not_of(" \t\v\f\r");
        line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') section = line.substr(1, line.size() - 2);
        cursor = end + 1;
    }
    const std::string_view start = text.substr(cursor, at - cursor);
    const std::size_t equals = start.find('=');
    const bool key_line = !start.empty() && start.front() != '[' && equals != std::string_view::npos && equals > 0;
    return {section, key_line ? std::string(start.substr(0, equals)) : std::string()};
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
    // The text would end there, and every section after it would be lost
    // without a word: such a header is damaged, not short.
    const std::string_view raw(bytes.data(), bytes.size());
    if (const std::size_t zero = raw.find('\0'); zero != std::string_view::npos) {
        const auto [section, key] = PlaceInHeader(raw, zero);
        CKVOFileBadContentException e;
        e << tag_filename(string::ToUtf8(GetFileName()));
        if (!section.empty()) e << tag_section(section);
        if (!key.empty()) e << tag_key(key);
        e << tag_offset(zero) << tag_reason("the header holds a NUL byte");
        BOOST_THROW_EXCEPTION(e);
    }
    ini_content_.Parse(string::ToUtf8(text), cancel);

    stream.seekg(*end, std::ios::beg);
    return true;
}

void CKVOKVDConfig::Clear() {
    const std::atomic<bool> no_cancel{false};
    ini_content_.Parse(std::string(), no_cancel);
}

}  // namespace kelvora::kvostdlib::util
