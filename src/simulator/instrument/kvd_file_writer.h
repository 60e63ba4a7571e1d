#pragma once

// Writes one kvd measurement file through the kvd library's exports, as the
// controller software stores a spectroscopy run.
//
// The library is the one OZU reads with (loaded from beside the program),
// and every call runs under its process-wide lock together with its error
// test: the library's last-error flag is shared with OZU's readers.
// A library error, or a missing library, raises std::runtime_error with the
// library's text; the file is then not written (the library saves whole
// files only) and its handle is closed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvora::simulator::instrument {

struct kvd_channel {
    int index = 0;
    std::string name;
    std::string unit;  // of the signal axis
    double min = 0.0;
    double range = 0.0;
    int points = 0;                                // samples per line
    std::vector<std::vector<std::int32_t>> lines;  // raw samples, each `points` long
};

struct kvd_group {
    std::string name;
    int channel_count = 0;
    std::vector<kvd_channel> channels;  // those that hold lines
};

// A meta-info entry: an item with a value, or a group of entries.
struct kvd_meta_entry {
    std::string name;
    std::string value;
    bool is_group = false;
    std::vector<kvd_meta_entry> children;
};

struct kvd_content {
    std::vector<kvd_group> groups;
    std::vector<kvd_meta_entry> meta_info;  // below the tree's root
};

void write_kvd_file(const std::filesystem::path& path, const kvd_content& content);

}  // namespace kelvora::simulator::instrument
