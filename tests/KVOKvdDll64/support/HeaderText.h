#pragma once

// Small helpers for tests of the header section readers and writers: a
// header store filled from INI text, one section's keys as "key=value"
// lines, and byte strings of a sample block.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOConfig.h"

namespace kvokvd_test {

// Fills `config` from INI text (LF or CR LF line ends).
inline void ParseHeader(kelvora::kvostdlib::util::CKVOConfig& config, const std::string& ini) {
    const std::atomic<bool> no_cancel{false};
    config.GetIniContent().Parse(ini, no_cancel);
}

// The keys of a section in file order, "key=value" each; empty when the
// section does not exist.
inline std::vector<std::string> SectionLines(const kelvora::kvostdlib::util::CKVOConfig& config,
                                             const std::string& section) {
    std::vector<std::string> lines;
    const auto* found = config.GetIniContent().FindSection(section);
    if (found == nullptr) return lines;
    for (const auto& entry : found->values.GetEntriesInOrder()) lines.push_back(entry.key + "=" + entry.value);
    return lines;
}

// The names of all sections in order, taken from the rendered text: a
// section line is the first line of the text or follows an empty line.
inline std::vector<std::string> SectionNames(const kelvora::kvostdlib::util::CKVOConfig& config) {
    std::vector<std::string> names;
    const std::string text = config.GetIniContent().Render();
    bool section_may_start = true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (section_may_start && line.size() >= 2 && line.front() == '[' && line.back() == ']')
            names.push_back(line.substr(1, line.size() - 2));
        section_may_start = line.empty();
        at = end + 2;
    }
    return names;
}

inline std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

}  // namespace kvokvd_test
