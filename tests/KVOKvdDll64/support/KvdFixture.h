#pragma once

// Builds kvd files byte by byte for tests: header text, the marker and
// sample bytes, with nothing added or checked, so that a test can also make
// files the library would never write (LF line ends, a short block, no
// marker). Samples are assembled little-endian from their values.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/read_file.h"

namespace kvokvd_test {

// Header lines joined with CR LF, each line ended by one.
inline std::string CrLfLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Samples of `bytes` bytes each (1, 2 or 4), two's complement, little-endian.
inline std::string Samples(int bytes, std::initializer_list<std::int64_t> values) {
    std::string block;
    for (const std::int64_t value : values) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int i = 0; i < bytes; ++i) block += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return block;
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write test file " + path.string());
}

// `header` as given, then "#!" and `samples`; the header text carries its
// own line end before the marker, if any.
inline void WriteKvdFile(const std::filesystem::path& path, std::string_view header, std::string_view samples) {
    WriteBytes(path, std::string(header) + "#!" + std::string(samples));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::optional<std::string> bytes = ozu_test::read_file_if_present(path);
    if (!bytes) throw std::runtime_error("cannot read test file " + path.string());
    return *bytes;
}

}  // namespace kvokvd_test
