#pragma once

// The whole content of a file, byte for byte, for comparing what code wrote.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ozu_test {

// std::nullopt when the file cannot be opened (for a test that a file was
// not written at all).
inline std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "" when the file cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    return read_file_if_present(path).value_or("");
}

}  // namespace ozu_test
